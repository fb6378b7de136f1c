// The checking pass and the word parser: programs and the block tables,
// error codes and counts they give, without a card.
#include <atomic>
#include <cstring>
#include <string>

#include "gcode/explain.h"
#include "gcode/gcode.h"
#include "gcode/parser.h"
#include "gtest/gtest.h"

namespace {

using qel::gcode::CheckProgram;
using qel::gcode::CheckResult;

struct CheckCase {
  const char *program;
  int32_t error;
  int32_t accepted;
  int32_t entries;
  int32_t missing_jump;
};

const CheckCase kCheckCases[] = {
    // program                                  error accepted entries missing_jump
    {"", 0, 0, 0, -1},
    {" \r\n\t\n", 0, 0, 0, -1},
    {"G01 X10 Y20\nX30", 0, 2, 2, -1},  // X30 continues the modal G01
    {"G04 P1\nX30", 0, 1, 1, -1},       // G04 is not modal: the text ends there
    {"G91\nM1 X5", 0, 2, 2, -1},        // M1 is no code: continues G91
    {"M03\nG17 X5", 0, 1, 1, -1},
    {"%\nG01 X1", 0, 0, 0, -1},
    {"(remark)\nG01 X1", 0, 0, 0, -1},
    {"N10 G01 X1\nN10 G01 X2", 6, 0, 1, -1},  // equal line numbers
    {"N10 G01 X1\nN5 G01 X2", 6, 0, 1, -1},
    {"G01 X1\nN20\nG01 X2", 0, 2, 3, -1},  // line-number-only entry, not counted
    {"G01 X1\nN20", 0, 1, 1, -1},          // number at the end of the text: not recorded
    {"g1 x5", 0, 1, 1, -1},
    {"n10 G01 X1", 0, 0, 0, -1},  // the line-number letter is upper case only
    {"G01 X10Y20", 5, 0, 1, -1},
    {"G01 X1\nG01 X10 X20", 5, 1, 2, -1},  // a letter twice
    {"G01 X10 Y20 Z30 A1 B2 F1 S100", 0, 1, 1, -1},
    {"G01 X", 0, 1, 1, -1},  // a letter alone reads 0
    {"G01 X+1.5 Y-.5 Z7.", 0, 1, 1, -1},
    {"G01 X1.2.3", 5, 0, 1, -1},
    {"G01 X1e3", 5, 0, 1, -1},
    {"G01 X-", 5, 0, 1, -1},  // settled: no digit is a malformed number
    {"G01 X.", 5, 0, 1, -1},
    {"G01 X1,5", 5, 0, 1, -1},  // never a comma decimal
    {"M03 M08", 0, 2, 2, -1},
    {"G90 G01 X10", 0, 2, 2, -1},
    {"G01\nX10", 5, 0, 1, -1},     // settled: words never come from the next line
    {"G01 X1\nG90", 0, 2, 2, -1},  // a code token at the very end of the text
    {"G90\nG17 X5", 0, 1, 1, -1},  // settled: a modal code that does not move ends the text
    {"G91\n%", 0, 1, 1, -1},
    {"G91 (remark)", 0, 1, 1, -1},
    {"G60\nG17", 0, 1, 1, -1},
    {"N-5 G01 X1", 5, 0, 0, -1},  // settled: malformed line numbers refuse the line
    {"G01 X1\nNx G01 X2", 5, 1, 1, -1},
    {"N G01 X1", 5, 0, 0, -1},
    {"N99999999999 G01 X1", 5, 0, 0, -1},
    {"N+7 G01 X1", 0, 1, 1, -1},
    {"N10G01 X1", 0, 0, 0, -1},    // N10G01 is the line number; X1 then has no code
    {"N10 G25 N10", 5, 0, 1, -1},  // a jump to its own line
    {"G25 N500", 0, 1, 1, 0},
    {"G01 X1\nG25 N500\nG25 N600", 0, 3, 3, 1},
    {"N10 G01 X1\nG25 N10", 0, 2, 2, -1},
    {"G25", 5, 0, 1, -1},
    {"G25 N10 Q1", 5, 0, 1, -1},
    {"G26 N10 Q3", 5, 0, 1, -1},  // no line 10 before it
    {"N10 G01 X1\nN20 G01 X2\nN30 G26 N10 Q3", 0, 3, 3, -1},
    {"N10 G01 X1\nG26 Q3 N10", 0, 2, 2, -1},  // either order
    {"N10 G01 X1\nG26 N10", 5, 1, 2, -1},
    {"N10 G26 N10 Q2", 5, 0, 1, -1},  // its own line is not before it
    {"G04", 5, 0, 1, -1},
    {"G04 X1", 5, 0, 1, -1},
    {"G04 P1 F1", 5, 0, 1, -1},
    {"G08 X1", 5, 0, 1, -1},
    {"G08\nG09", 0, 2, 2, -1},
    {"G08 (x)", 0, 1, 1, -1},  // a refused word reads as no words
    {"G02 X1 Y1 Z1 I1", 5, 0, 1, -1},
    {"G02", 5, 0, 1, -1},
    {"G03 X1 I1", 0, 1, 1, -1},
    {"G74", 0, 1, 1, -1},
    {"G74 X1 F1", 5, 0, 1, -1},
    {"G75", 5, 0, 1, -1},
    {"G75 X F1 S2 M8", 0, 1, 1, -1},
    {"G75 X P1", 5, 0, 1, -1},
    {"G60 X10", 0, 1, 1, -1},  // refused only when executed
    {"G01 X1 Q2", 0, 1, 1, -1},
    {"G8", 0, 0, 0, -1},  // not a code
    {"G000 X1", 0, 0, 0, -1},
    {"M1", 0, 0, 0, -1},
    {"M0", 0, 0, 0, -1},
};

TEST(GcodeCheck, ProgramsGiveTheirCountsAndErrors) {
  for (const CheckCase &c : kCheckCases) {
    const CheckResult r = CheckProgram(c.program);
    EXPECT_EQ(r.error, c.error) << c.program;
    EXPECT_EQ(r.accepted, c.accepted) << c.program;
    EXPECT_EQ(r.entries, c.entries) << c.program;
    EXPECT_EQ(r.missing_jump, c.missing_jump) << c.program;
  }
}

TEST(GcodeCheck, ErrorsNameTheirTextLine) {
  EXPECT_EQ(CheckProgram("G01 X1\r\nG01 X1\r\nG01 X10Y20").line, 3);
  EXPECT_EQ(CheckProgram("N10 G01 X1\rN10 G01 X1").line, 2);
  EXPECT_EQ(CheckProgram("G01 X1\n\nG25 N9").line, 3);
  EXPECT_EQ(CheckProgram("G01 X1").line, 0);
}

// Where the pass stops reading (the rest would never run), the refusal it
// found, and what executing would refuse, all without a card.
TEST(GcodeCheck, WhereThePassStopsAndWhatExecutingRefuses) {
  EXPECT_EQ(CheckProgram("G01 X1\n").end, 7u);
  EXPECT_EQ(CheckProgram("G04 P1\nN30 X5\n").end, 11u);      // X5: G04 is not modal
  EXPECT_EQ(CheckProgram("G90\n(remark)\nG01 X1").end, 4u);  // G90 does not take it either
  const CheckResult r = CheckProgram("G01 X1\nG01 X1 X2");
  EXPECT_EQ(r.error, 5);
  EXPECT_EQ(r.detail.pos, 14u);
  EXPECT_EQ(r.detail.why, "the word X is given twice");

  // G74 fails for want of a card and the check goes on to the next blocks.
  const auto e = qel::gcode::FindExecutionRefusal("G01 X1\nG74 X\nG04 P1\nG90 X10\nG01 X1 Q1");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->pos, 24u);
  EXPECT_EQ(e->why, "G90 does not take X (it takes F, S and M)");
  EXPECT_FALSE(qel::gcode::FindExecutionRefusal("G01 X1 M8 F2\nG02 X1 Y1 I1 S5\nG90 F1\nM30"));
  EXPECT_FALSE(qel::gcode::FindExecutionRefusal("G01 X1 Q1\nG01 X1 X2"));  // the checking pass refuses it
}

// The block table of a program: line number, code name and words of each entry.
std::string Table(const char *text) {
  using namespace qel::gcode;
  Program prog;
  prog.text = text;
  Machine machine;
  Run run{prog, machine, nullptr};
  int32_t error = 0;
  std::size_t error_pos = 0;
  CheckingPass(run, &error, &error_pos);
  std::string out;
  for (const Block &b : prog.blocks) {
    out += std::to_string(b.line);
    if (b.pos == kNoWords) {
      out += " -\n";
      continue;
    }
    out += std::string(" ") + b.code->name;
    std::size_t pos = b.pos;
    WordList words;
    if (b.code->name[0] != 'M') ReadWords(prog.text, pos, words);  // M codes read no words
    for (int k = 0; k < words.count; ++k) {
      char value[32];
      std::snprintf(value, sizeof value, "%g", words.words[static_cast<std::size_t>(k)].value);
      out += std::string(" ") + words.words[static_cast<std::size_t>(k)].letter + value;
    }
    out += "\n";
  }
  return out;
}

TEST(GcodeCheck, BlockTables) {
  EXPECT_EQ(Table("G01 X10 Y20\nX30"), "-1 G01 X10 Y20\n-1 G01 X30\n");
  EXPECT_EQ(Table("N10 G90 G01 X10\nN20\nM03 M08"), "10 G90\n-1 G01 X10\n20 -\n-1 M03\n-1 M08\n");
  EXPECT_EQ(Table("g1 x5 F.5"), "-1 G1 X5 F0.5\n");
  EXPECT_EQ(Table("G01 X\tY-2"), "-1 G01 X0 Y-2\n");
  const char *lf = "N1 G01 X1 Y2\nX3\nN2\nG04 P1\nM30\n";
  const char *crlf = "N1 G01 X1 Y2\r\nX3\r\nN2\r\nG04 P1\r\nM30\r\n";
  const char *cr_runs = "N1 G01 X1 Y2\r\r\nX3\n\n\nN2\rG04 P1\rM30";
  EXPECT_EQ(Table(lf), Table(crlf));
  EXPECT_EQ(Table(lf), Table(cr_runs));
}

TEST(GcodeCheck, WordParserRefusalKeepsThePosition) {
  using namespace qel::gcode;
  const std::string_view text = "X1 Y2 X3";
  std::size_t pos = 0;
  WordList words;
  EXPECT_EQ(ReadWords(text, pos, words), 0);
  EXPECT_EQ(pos, 0u);
  const std::string_view ok = "X1  Y2\nZ3";
  EXPECT_EQ(ReadWords(ok, pos, words), 2);
  EXPECT_EQ(ok[pos], '\n');  // words end with their line
}

TEST(GcodeCheck, StopRequestEndsThePass) {
  std::atomic<uint8_t> stop{1};
  const CheckResult r = CheckProgram("G01 X1\nG01 X2", &stop);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.entries, 0);
}

TEST(GcodeCheck, LargeProgramsCheckInOnePass) {
  std::string program;
  for (int i = 0; i < 5000; ++i) program += "N" + std::to_string(i) + " G01 X1\n";
  EXPECT_EQ(CheckProgram(program).entries, 5000);
  // A million blocks, every second one a jump: table growth and jump look-ups stay linear.
  std::string big;
  big.reserve(16'000'000);
  for (int i = 0; i < 1'000'000; ++i) {
    big += "N" + std::to_string(i);
    big += i % 2 == 0 ? " G01 X1\n" : " G25 N" + std::to_string(i - 1) + "\n";
  }
  const CheckResult r = CheckProgram(big);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.entries, 1'000'000);
  EXPECT_EQ(r.missing_jump, -1);
}

}  // namespace
