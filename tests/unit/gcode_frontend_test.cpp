// The G-code front end: a table of translations (source, expected interpreter
// text and line map), a table of refusals with their lines, a translated
// program run on the card model with its segments checked against counts
// worked out by hand, and the reason and place of the interpreter's error 5.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gcode/frontend/translate.h"
#include "gcode_fixture.h"

namespace qeltest {
namespace {

using qel::gcode::frontend::Settings;
using qel::gcode::frontend::SettingsFromConfig;
using qel::gcode::frontend::Translate;
using qel::gcode::frontend::Translation;

// 1000 counts per millimetre on X, Y and Z; workVel 10 mm/s, so F600 (mm/min)
// is a feed ratio of 1.
constexpr const char *kMill =
    "XdistScale = 1000\nYdistScale = 1000\nZdistScale = 1000\ntimeScale = 1000\n"
    "workVel = 10\nfastVel = 50\nvellim = 100\n";

struct Case {
  const char *name;
  const char *program;
  const char *out;
  std::vector<std::int32_t> map;
};

const Case kCases[] = {
    {"comments, %, N, packed and lower case",
     "%\n(head (nested) part)\nn10 g0x1y2 ; go\n%\n",
     "G00 X1 Y2 F1\n",
     {3}},
    {"blank inside a word, + sign", "G0 Z 10 X+1.5\n", "G00 X1.5 Z10 F1\n", {1}},
    {"CR LF and CR line ends", "G0 X1\r\nG0 X2\rG0 X3\n", "G00 X1 F1\nG00 X2\nG00 X3\n", {1, 2, 3}},
    {"O line, feed anywhere, ratio", "O1234 (part)\nF1200\nG1 X6\n", "G01 X6 F2\n", {3}},
    {"rapids run at ratio 1, feeds get theirs back",
     "G1 X1 F1200\nG0 X2\nG1 X3\n",
     "G01 X1 F2\nG00 X2 F1\nG01 X3 F2\n",
     {1, 2, 3}},
    {"inch converted exactly", "G20\nG0 X1 Y0.0005\n", "G00 X25.4 Y0.013 F1\n", {2}},
    {"M3 S and T M6", "T1 M6\nM3 S1000\n", "M06\nG90 S1000\nM03\n", {1, 2, 2}},
    {"modal motion after G4 and after an M line",
     "G1 X1 F600\nG4 P2\nX5 Y0\nM8\nY1\n",
     "G01 X1 F1\nG04 P2\nG01 X5 Y0\nM08\nG01 Y1\n",
     {1, 2, 3, 4, 5}},
    {"several codes in one block, passing codes", "G0 G17 G40 G49 G80 G90 G94 G54 X1\n", "G00 X1 F1\n", {1}},
    {"incremental", "G91 G0 X1 Y1\nX1\n", "G91\nG00 X1 Y1 F1\nG00 X1\n", {1, 1, 2}},
    {"path blending", "G64\nG0 X1\nG61\n", "G62\nG00 X1 F1\nG60\n", {1, 2, 3}},
    // Arcs: the offsets are written from the end point (F600 is ratio 1, already in force).
    {"I J from the start point",
     "G0 X40 Y20\nG3 X20 Y40 I-20 J0 F600\n",
     "G00 X40 Y20 F1\nG03 X20 Y40 I0 J-20\n",
     {1, 2}},
    {"R arc, short way", "G0 X0 Y0\nG2 X10 Y0 R5 F600\n", "G00 X0 Y0 F1\nG02 X10 Y0 I-5 J0\n", {1, 2}},
    {"R arc, long way", "G0 X0 Y0\nG2 X10 Y10 R-10 F600\n", "G00 X0 Y0 F1\nG02 X10 Y10 I-10 J0\n", {1, 2}},
    {"full circle as two halves",
     "G0 X0 Y0\nG2 I-45 F600\n",
     "G00 X0 Y0 F1\nG02 X-90 Y0 I45 J0\nG02 X0 Y0 I-45 J0\n",
     {1, 2, 2}},
    {"constant Z and K dropped",
     "G0 X0 Y0 Z1\nG2 X10 Y0 Z1 I5 J0 K0 F600\n",
     "G00 X0 Y0 Z1 F1\nG02 X10 Y0 I-5 J0\n",
     {1, 2}},
    {"program end", "G0 X1\nM30\nG0 X2\n%\n", "G00 X1 F1\nM30\n", {1, 2}},
    {"code numbers with leading and trailing zeros", "G000.0 X1\nM03.00\n", "G00 X1 F1\nM03\n", {1, 2}},
};

TEST(GcodeFrontend, TranslatesOrdinaryMillingCode) {
  const Settings s = SettingsFromConfig(kMill);
  for (const Case &c : kCases) {
    const Translation t = Translate(c.program, s);
    EXPECT_TRUE(t.complete) << c.name << "\n" << qel::gcode::frontend::ReportText(t.report);
    EXPECT_EQ(t.text, c.out) << c.name;
    EXPECT_EQ(t.map, c.map) << c.name;
  }
}

TEST(GcodeFrontend, ReportsPassingCodesOnceAndTheLinesLeftAfterTheEnd) {
  const Translation t = Translate("G17 G40\nG17\nG0 X1\nM2\nG0 X2\n(x)\nG0 X3\n", SettingsFromConfig(kMill));
  const std::string report = qel::gcode::frontend::ReportText(t.report);
  EXPECT_NE(report.find("1: note: G17:"), std::string::npos) << report;
  EXPECT_EQ(report.find("2: note: G17"), std::string::npos) << report;
  EXPECT_NE(report.find("4: note: M2/M30: 2 lines after the program end not run"), std::string::npos)
      << report;
}

TEST(GcodeFrontend, HelicalArcsBecomeChordsWithinTheTolerance) {
  Settings s = SettingsFromConfig(kMill);
  const Translation t = Translate("G0 X10 Y0 Z0\nG3 X-10 Y0 Z-2 I-10 J0 F600\n", s);
  ASSERT_TRUE(t.complete);
  // A half turn of radius 10 within 0.005: steps of at most 2 acos(1 - 0.0005) rad.
  const int chords = t.summary.helix_chords;
  EXPECT_EQ(chords, static_cast<int>(std::ceil(3.14159265358979 / (2 * std::acos(1 - 0.005 / 10)))));
  EXPECT_NE(t.text.find("G01 X-10 Y0 Z-2\n"), std::string::npos);  // ends on the arc's end
  s.helix_tol = 0;
  const Translation refused = Translate("G0 X10 Y0 Z0\nG3 X-10 Y0 Z-2 I-10 J0 F600\n", s);
  EXPECT_EQ(refused.refused_line, 2);
  // A tolerance far below any machine's resolution would make one line
  // millions of blocks: it is refused at the arc, nothing is written for it.
  s.helix_tol = 1e-10;
  const Translation endless = Translate("G0 X10 Y0 Z0\nG3 X-10 Y0 Z-2 I-10 J0 F600\n", s);
  EXPECT_EQ(endless.refused_line, 2);
  EXPECT_EQ(endless.summary.helix_chords, 0);
  EXPECT_NE(qel::gcode::frontend::ReportText(endless.report).find("raise helixTol"), std::string::npos)
      << qel::gcode::frontend::ReportText(endless.report);
}

struct Refusal {
  const char *program;
  std::int32_t line;
  const char *code;
};

const Refusal kRefusals[] = {
    {"G0 X1\nG18\n", 2, "G18"},
    {"G0 X0 Y0\nG41 D1\n", 2, "G41"},
    {"G43 H1\n", 1, "G43"},
    {"G43\n", 1, "G43"},
    {"G0 Z5\nG81 X1 Y1 Z-1 R1\n", 2, "G81"},
    {"G28\n", 1, "G28"},
    {"G30\n", 1, "G30"},
    {"G53 G0 X1\n", 1, "G53"},
    {"G92 X0\n", 1, "G92"},
    {"G55\n", 1, "G55"},
    {"O100 sub\n", 1, "O100"},
    {"#1=5\n", 1, "#"},
    {"G0 X[1+2]\n", 1, "X["},
    {"G93 G1 X1 F1\n", 1, "G93"},
    {"G95 G1 X1 F1\n", 1, "G95"},
    {"G1 Z-.-2 F600\n", 1, "Z-.-2"},
    {"G0 X0 Y0\nG2 X10 Y0 I4 J0 F600\n", 2, "G2"},
    {"G2 X10 Y0 I5 J0 F600\n", 1, "G2"},
    {"G1 X1\n", 1, "F"},
    {"G1 X1 F0\n", 1, "F0"},
    {"G1 X1 F7000\n", 1, "F7000"},  // 116.7 mm/s, above vellim 100
    {"G0 X1 C5\n", 1, "C"},
    {"G0 X1\nM0\n", 2, "M0"},
    {"X1\n", 1, "X"},
    {"G0 X1\nG1 X2 P3 F600\n", 2, "P"},
    {"G0 X1 (open\n", 1, "("},
    // Code numbers are read from their digits and bounded, never wrapped into
    // an existing code (G429496729.6 x 10 is 2^32 + 0, G429496730.6 2^32 + 10).
    {"G429496729.6 X10 Y5\n", 1, "G429496729.6"},
    {"G429496730.6 X10\n", 1, "G429496730.6"},
    {"G0 X1\nM99999999999999999999\n", 2, "M99999999999999999999"},
    {"M2147483648\n", 1, "M2147483648"},
    {"G1000\n", 1, "G1000"},
    {"G-1\n", 1, "G-1"},
    {"M-3\n", 1, "M-3"},
    {"G1.05 X1 F600\n", 1, "G1.05"},
    {"G1.000001 X1 F600\n", 1, "G1.000001"},
    {"M3.5\n", 1, "M3.5"},
    {"G.\n", 1, "G."},
    {"G0 X1\nG4 P3601\n", 2, "G4"},  // above the longest dwell
    // A block with several faults is refused for the first in the order of
    // the checks: other axes' words, G codes, D and L, M codes, H, P and Q,
    // axis and arc words, S; then the steps in the order of execution.
    {"G41 U1\n", 1, "U"},
    {"M0 G17 G0 G1 X1\n", 1, "G1"},
    {"M0 D1\n", 1, "D"},
    {"G43 H1 M0\n", 1, "M0"},
    {"M6 H1 Q1\n", 1, "H"},
    {"Q1 X1\n", 1, "Q"},
    {"X1 I1\n", 1, "X"},
    {"G0 I1 S-1\n", 1, "I"},
    {"G4 S-1\n", 1, "S"},
    {"M3 S100 G4\n", 1, "G4"},
    // A value whose text cannot be written is refused (1e70 mm is 1e73 counts).
    {"G0 X1\nG0 X9999999999999999999999999999999999999999999999999999999999999999999999\n", 2, "X"},
};

// A program in the interpreter's own dialect is told how to run as it stands.
TEST(GcodeFrontend, SendsTheInterpretersOwnCodesToStrictMode) {
  const Settings s = SettingsFromConfig(kMill);
  for (const char *program : {"G90 G60\n", "G62\n", "G25 L10\n", "G9\n"}) {
    const Translation t = Translate(program, s);
    ASSERT_FALSE(t.complete) << program;
    EXPECT_NE(t.report.back().why.find("--strict"), std::string::npos)
        << program << ": " << t.report.back().why;
  }
}

TEST(GcodeFrontend, RefusesWhatTheCardCannotDoAtItsLine) {
  const Settings s = SettingsFromConfig(kMill);
  for (const Refusal &r : kRefusals) {
    const Translation t = Translate(r.program, s);
    EXPECT_FALSE(t.complete) << r.program;
    ASSERT_FALSE(t.report.empty()) << r.program;
    EXPECT_EQ(t.report.back().line, r.line) << r.program;
    EXPECT_EQ(t.report.back().code, r.code) << r.program << ": " << t.report.back().why;
    EXPECT_TRUE(t.report.back().refusal) << r.program;
  }
}

// Configurations whose values would vanish or leave the card's 32-bit range:
// the first value that needs them is refused at its line.
TEST(GcodeFrontend, RefusesWhatTheConfigurationCannotCarry) {
  struct ConfigRefusal {
    const char *change;  // appended to kMill: the later entry wins
    const char *program;
    std::int32_t line;
    const char *code;
  };
  const ConfigRefusal kBad[] = {
      {"XdistScale = -1000", "G0 Y1\nG0 X1\n", 2, "X"},
      {"XdistScale = 1e-300", "G0 X1\n", 1, "X"},
      {"YdistScale = 1e400", "G0 X0 Y0\nG2 X10 Y0 I5 J0 F600\n", 1, "Y"},
      {"timeScale = -1000", "G0 X1\nG1 X2 F600\n", 2, "F"},
      {"timeScale = 1e308", "G4 P0.5\n", 1, "G4"},
      {"timeScale = 1e9", "G4 P3\n", 1, "G4"},                          // 3e9 ticks
      {"XdistScale = 1e9\nvellim = 0", "G1 X1 F60000\n", 1, "F60000"},  // 1e12 counts/s
      {"MaindistScale = 1000", "G0 X1\nM3 S40000\n", 2, "S"},           // 40000 x 65536 > 2^31
  };
  for (const ConfigRefusal &c : kBad) {
    const Translation t = Translate(c.program, SettingsFromConfig(std::string(kMill) + c.change + "\n"));
    ASSERT_FALSE(t.complete) << c.change;
    EXPECT_EQ(t.report.back().line, c.line) << c.change << ": " << t.report.back().why;
    EXPECT_EQ(t.report.back().code, c.code) << c.change << ": " << t.report.back().why;
  }
}

// The program of the fault report: a value too long for the number buffer
// once gave stack bytes, different on every call.
TEST(GcodeFrontend, AValueTooLongToWriteIsRefusedTheSameEachTime) {
  const std::string program = "G0 X" + std::string(70, '9') + "\nG1 X2 F100\nM30\n";
  std::string first;
  for (int round = 0; round < 2; ++round) {
    char out[256];
    char report[512];
    int32_t map[8];
    int32_t lines = -1, refused = -1;
    std::memset(out, 0x5A, sizeof out);
    ASSERT_EQ(QEL_GTranslate(program.c_str(), nullptr, out, sizeof out, map, 8, report, sizeof report, &lines,
                             &refused),
              QEL_OK);
    EXPECT_EQ(refused, 1);
    EXPECT_STREQ(out, "");
    EXPECT_NE(std::string(report).find("1: refused: X: the value cannot be written"), std::string::npos)
        << report;
    if (round == 0) first = report;
    EXPECT_EQ(first, report);
  }
}

TEST(GcodeFrontend, ExportBoundsEveryBuffer) {
  char out[256];
  int32_t map[8];
  char report[512];
  int32_t lines = -1, refused = -1;
  ASSERT_EQ(QEL_GTranslate("G0 X1\nM3 S10\n", kMill, out, sizeof out, map, 8, report, sizeof report, &lines,
                           &refused),
            QEL_OK);
  EXPECT_STREQ(out, "G00 X1 F1\nG90 S10\nM03\n");
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(map[2], 2);
  char small[8];
  EXPECT_EQ(
      QEL_GTranslate("G0 X1\n", kMill, small, sizeof small, map, 8, report, sizeof report, &lines, &refused),
      QEL_ERANGE);
  EXPECT_STREQ(small, "G00 X1 ");
  EXPECT_EQ(QEL_GTranslate("G0 X1\n", kMill, out, sizeof out, nullptr, 0, nullptr, 0, &lines, &refused),
            QEL_ERANGE);  // the report has a note that does not fit
  EXPECT_EQ(QEL_GTranslate(nullptr, kMill, out, sizeof out, map, 8, report, sizeof report, &lines, &refused),
            QEL_EINVAL);
  EXPECT_EQ(QEL_GTranslate("G18\n", kMill, out, sizeof out, map, 8, report, sizeof report, &lines, &refused),
            QEL_OK);
  EXPECT_EQ(refused, 1);
  EXPECT_NE(std::string(report).find("1: refused: G18:"), std::string::npos) << report;
}

class GcodeFrontendRun : public GcodeTest {};

// An inch program with absolute and incremental moves, an I/J arc and an R
// arc, run on the card model.  The expected counts are worked out by hand:
// 1 in = 25.4 mm = 25400 counts; the R1 arc from (0.5, 1.5) to (0.5, 0.5)
// clockwise has its centre at (0.5 - sqrt(0.75), 1) in = (-9297.05, 25400).
TEST_F(GcodeFrontendRun, InchProgramReachesTheCardInExactCounts) {
  ASSERT_TRUE(Configure(kMill));
  const char *program =
      "%\n(inch, LinuxCNC style)\nG20 G17 G90 G94\nG0 X1 Y0.5\nG1 X2 F60\nG3 X1 Y1.5 I-1 J0\n"
      "G91 G1 X-0.5\nG90 G2 X0.5 Y0.5 R1\nM30\n%\n";
  char out[1024];
  int32_t map[32];
  char report[1024];
  int32_t lines = 0, refused = -1;
  ASSERT_EQ(QEL_GTranslate(program, kMill, out, sizeof out, map, 32, report, sizeof report, &lines, &refused),
            QEL_OK);
  ASSERT_EQ(refused, 0) << report;
  uint8_t ok = 0;
  int32_t index = -1;
  const std::vector<std::string> trace = RunTrace(out, &ok, &index);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(index, lines);
  std::vector<std::string> segments;
  for (std::string l : trace) {
    if (l.rfind("LINE", 0) != 0 && l.rfind("ARC", 0) != 0) continue;
    // Without the velocities: " vel=V end=E" up to the next field.
    if (const std::size_t at = l.find(" vel="); at != std::string::npos) {
      const std::size_t end = l.find(" end=", at);
      const std::size_t next = end == std::string::npos ? std::string::npos : l.find(' ', end + 1);
      l.erase(at, next == std::string::npos ? std::string::npos : next - at);
    }
    segments.push_back(l);
  }
  const std::vector<std::string> want = {
      "LINE pos=25400,12700",
      "LINE pos=50800",
      "ARC pos=25400,38100 centre=25400,12700 dir=1",
      "LINE pos=-12700",
      "ARC pos=12700,12700 centre=-9297,25400 dir=0",
  };
  EXPECT_EQ(segments, want);
  // F60 in/min = 25.4 mm/s = 2.54 x workVel: trunc(2.54 x 65536).
  EXPECT_NE(std::find(trace.begin(), trace.end(), "W32 368@0 166461"), trace.end());
}

TEST_F(GcodeFrontendRun, ErrorDetailNamesTheWordAndItsPlace) {
  ASSERT_TRUE(Configure(kMill));
  int32_t index = 0, error = 0, position = 0;
  char reason[256];
  RunTrace("G01 X1\nG01 X2 Q2\n", nullptr, &index);
  ASSERT_EQ(QEL_GGetErrorDetail(&error, reason, sizeof reason, &position), QEL_OK);
  EXPECT_EQ(error, 5);
  EXPECT_EQ(position, 14);  // the Q2
  EXPECT_NE(std::string(reason).find("G01 does not take Q"), std::string::npos) << reason;
  RunTrace("G01 X10Y20\n");
  ASSERT_EQ(QEL_GGetErrorDetail(&error, reason, sizeof reason, &position), QEL_OK);
  EXPECT_EQ(position, 4);
  EXPECT_NE(std::string(reason).find("'X10Y20' is not a number word"), std::string::npos) << reason;
  char tiny[4];
  EXPECT_EQ(QEL_GGetErrorDetail(&error, tiny, sizeof tiny, &position), QEL_ERANGE);
  EXPECT_EQ(QEL_GGetErrorDetail(&error, nullptr, 4, &position), QEL_EINVAL);
  RunTrace("G04 P0.001\n");
  ASSERT_EQ(QEL_GGetErrorDetail(&error, reason, sizeof reason, &position), QEL_OK);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(position, -1);
}

}  // namespace
}  // namespace qeltest
