// qelemu's command line: every range the usage text names is the range the
// parser takes, and the options that check more than a range refuse what
// they should.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelemu {
// The option's name, in test names and messages.
void PrintTo(const OptionRow *row, std::ostream *os) { *os << row->name; }
}  // namespace qelemu

namespace {

using qelemu::OptionRow;

// Parses qelemu --interface qel0 ARGS...; the message, empty on success.
std::string Parse(std::vector<std::string> args, qelemu::Options *o) {
  // The program name and the required --interface go first, so each test passes only the options
  // it checks. Without --interface the parse is refused, as the last check of
  // RefusesWhatIsNoOption shows.
  args.insert(args.begin(), {"qelemu", "--interface", "qel0"});
  std::vector<const char *> argv;
  // The pointers point into args, which lives until ParseOptions returns, so argv stays valid
  // while it is read.
  for (const std::string &a : args) argv.push_back(a.c_str());
  return qelemu::ParseOptions(static_cast<int>(argv.size()), argv.data(), o);
}

// Only kNumber and kFaultCount rows are collected. Each becomes one case of EmuNumberOption, in
// table order.
std::vector<const OptionRow *> NumberOptions() {
  std::vector<const OptionRow *> out;
  for (const OptionRow &row : qelemu::OptionTable())
    if (row.kind == OptionRow::kNumber || row.kind == OptionRow::kFaultCount) out.push_back(&row);
  return out;
}

class EmuNumberOption : public testing::TestWithParam<const OptionRow *> {};

// Each range-checked option must take both ends of its range and refuse one past each end and a
// non-number, all with one message. For a range of 0..15 the values 0 and 15 parse, while 16, -1
// and x give "bad value '16' for NAME (0..15)" and so on.
TEST_P(EmuNumberOption, TakesItsRangeAndNothingBeyond) {
  const OptionRow &row = *GetParam();
  std::int64_t lo = 0, hi = 0;
  // OptionRange writes the two ends through the pointers. The ASSERT stops the case if lo > hi,
  // since the checks below would then mean nothing.
  qelemu::OptionRange(row, &lo, &hi);
  ASSERT_LE(lo, hi);
  const std::string range = std::to_string(lo) + ".." + std::to_string(hi);
  for (std::int64_t v : {lo, hi}) {
    qelemu::Options o;
    EXPECT_EQ(Parse({row.name, std::to_string(v)}, &o), "") << v;
  }
  // hi + 1 and lo - 1 are computed in int64, so neither end may sit at the int64 limit.
  for (const std::string &v : {std::to_string(hi + 1), std::to_string(lo - 1), std::string("x")}) {
    qelemu::Options o;
    EXPECT_EQ(Parse({row.name, v}, &o), "bad value '" + v + "' for " + row.name + " (" + range + ")");
  }
  // The usage shows the range the parser takes, wherever its help names one.
  const std::string usage = qelemu::UsageText();
  // An option's usage line starts with a newline, two spaces, the name, a space and its argument
  // word.
  EXPECT_NE(usage.find(std::string("\n  ") + row.name + " " + row.arg), std::string::npos);
  // Only options whose help text holds {range} must show their range. That the placeholder itself
  // never reaches the usage is checked by the next test.
  if (std::string(row.help).find("{range}") != std::string::npos) {
    EXPECT_NE(usage.find(range), std::string::npos) << usage;
  }
}

// A case is named by its option without the first two characters and without dashes:
// --flash-sector-erase-ms becomes flashsectorerasems, a name of letters only, as gtest accepts.
INSTANTIATE_TEST_SUITE_P(Table, EmuNumberOption, testing::ValuesIn(NumberOptions()),
                         [](const testing::TestParamInfo<const OptionRow *> &row) {
                           std::string name;
                           // substr(2) drops the leading "--". It needs every row name to be at
                           // least two characters long.
                           for (char c : std::string(row.param->name).substr(2))
                             if (c != '-') name += c;
                           return name;
                         });

TEST(EmuOptions, UsageNamesEveryOptionOnceAndNoPlaceholder) {
  const std::string usage = qelemu::UsageText();
  EXPECT_EQ(usage.find("{range}"), std::string::npos);
  for (const OptionRow &row : qelemu::OptionTable()) {
    // For options with an argument the head ends in a space, so the name cannot match a longer
    // option name that begins with it.
    const std::string head = std::string("\n  ") + row.name + (row.arg != nullptr ? " " : "");
    const std::size_t at = usage.find(head);
    ASSERT_NE(at, std::string::npos) << row.name;
    // Searching again from one past the first hit finds a second head if the option is listed
    // twice.
    EXPECT_EQ(usage.find(head, at + 1), std::string::npos) << row.name;
  }
}

TEST(EmuOptions, ValuesReachTheirFields) {
  qelemu::Options o;
  // --card may be repeated and takes hex: 0x3F is 63. The --capture value 3/15:1,-2 reads as card
  // 3, axis 15, values 1 and -2.
  ASSERT_EQ(Parse({"--card", "3", "--card", "0x3F", "--axes", "16", "--flash-sector-erase-ms", "2",
                   "--foreign", "64", "--status", "0x8000", "--capture", "3/15:1,-2"},
                  &o),
            "");
  // The cards keep the order in which they were given.
  EXPECT_EQ(o.cards, (std::vector<int>{3, 63}));
  EXPECT_EQ(o.axes, 16);
  // The erase time is given in ms and stored in microseconds: 2 becomes 2000.
  EXPECT_EQ(o.flash.sector_erase_us, 2000u);
  EXPECT_EQ(o.faults.foreign_frames, 64);
  EXPECT_EQ(o.faults.status_word, 0x8000);
  EXPECT_EQ(o.faults.status_count, 1);  // --status alone: one reply
  ASSERT_EQ(o.captures.size(), 1u);
  EXPECT_EQ(o.captures[0].card, 3);
  EXPECT_EQ(o.captures[0].axis, 15);
  EXPECT_EQ(o.captures[0].values, (std::vector<std::int32_t>{1, -2}));
}

TEST(EmuOptions, RefusesWhatIsNoOption) {
  const struct {
    std::vector<std::string> args;
    const char *why;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--axes"}, "option --axes needs a value"},
      {{"--clock", "fast"}, "--clock is real or virtual, not 'fast'"},
      {{"--capture", "16:1"}, "bad axis '16' for --capture (0..15)"},
      {{"--capture", "64/0:1"}, "bad card '64' for --capture (0..63)"},
      {{"--capture", "0"}, "--capture needs [CARD/]AXIS:V1,V2,..., not '0'"},
      {{"--axes", "2", "--capture", "3:1"}, "--capture: axis 3 is not on the cards"},
      {{"--card", "1", "--capture", "2/0:1"}, "--capture: card 2 is not served"},
      {{"--interface", ""}, "bad interface name ''"},
      {{"--flash-file", ""}, "--flash-file needs a file name"},
  };
  // c.args[0] names a failing case, so every case has at least one argument.
  for (const auto &c : cases) {
    qelemu::Options o;
    EXPECT_EQ(Parse(c.args, &o), c.why) << c.args[0];
  }
  qelemu::Options o;
  const char *none[] = {"qelemu"};
  // ParseOptions is called directly here, because Parse would add the --interface whose absence is
  // being tested.
  EXPECT_EQ(qelemu::ParseOptions(1, none, &o), "--interface IF is required");
}

TEST(EmuOptions, HelpStopsTheReading) {
  qelemu::Options o;
  // -h ends the parse with no message, so the unknown option after it is never read.
  EXPECT_EQ(Parse({"-h", "--bogus"}, &o), "");
  EXPECT_TRUE(o.help);
}

}  // namespace
