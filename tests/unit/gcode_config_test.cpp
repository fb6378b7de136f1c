// Interpreter configuration: the file syntax and the stored values, and the
// reads and writes QEL_GInitCfg makes.
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "gcode/gcode.h"
#include "gcode/number.h"
#include "gcode_fixture.h"

namespace qeltest {
namespace {

using qel::gcode::Config;
using qel::gcode::ParseConfig;

struct ConfigCase {
  const char *text;
  double (*field)(const Config &);
  double expected;
};

double FastVel(const Config &c) { return c.fast_vel; }
double WorkVel(const Config &c) { return c.work_vel; }
double FastAcc(const Config &c) { return c.fast_acc; }
double HomeType(const Config &c) { return c.home_type; }
double HomeStopPos(const Config &c) { return c.home_stop_pos; }
double XMap(const Config &c) { return c.axis_map[0]; }
double MainScale(const Config &c) { return c.dist_scale[5]; }
double Coolant1(const Config &c) { return c.Coolant1(); }
double Coolant2(const Config &c) { return c.Coolant2(); }

const ConfigCase kConfigCases[] = {
    {"FASTVEL = 12.5", FastVel, 12.5},          // keys ignore case
    {"fastVel = 3\nfastVel=12.5", FastVel, 3},  // one token: a key that matches nothing
    {"fastVel = 3\nfastVel 12.5", FastVel, 0},  // no '=': the value is 0
    {"fastVel 100 workVel = 5", WorkVel, 0},    // ... and the rest of the line is skipped
    {"workVel = 20 ; slow", WorkVel, 20},       // comment after a value
    {"workVel = 20;slow", WorkVel, 20},         // longest number prefix of the token
    {"; workVel = 20", WorkVel, 0},             // comment line
    {" \t;workVel = 20", WorkVel, 0},           // first non-blank is ';'
    {"fastVel = 5 fastAcc = 100", FastVel, 5},  // two entries on one line
    {"fastVel = 5 fastAcc = 100", FastAcc, 100},
    {"fastVel = 5\tfastAcc\t=\t100", FastAcc, 100},  // tabs are blanks
    {"homeType = 2.9", HomeType, 2},                 // truncation toward zero
    {"homestpos = -3.7", HomeStopPos, -3},
    {"homestpos = 1e12", HomeStopPos, std::numeric_limits<int32_t>::max()},  // saturates
    {"homeType = 70000", HomeType, 70000 - 65536},                           // low 16 bits of the integer
    {"XaxisMap = -1", XMap, -1},
    {"MaindistScale = 2.5e2", MainScale, 250},  // exponent
    {"fastVel = 1,5", FastVel, 1},              // the decimal separator is the point, always
    {"fastVel = .5", FastVel, 0.5},
    {"fastVel = -.5x", FastVel, -0.5},
    {"fastVel = +7", FastVel, 7},
    {"fastVel = abc", FastVel, 0},                         // no number: 0
    {"fastVel = 1\nfastVel = 2", FastVel, 2},              // later entry wins
    {"fastVel = 1\nfastVel =", FastVel, 0},                // '=' at the end of the text
    {"fastVel = 1\nfastVel = \nworkVel = 2", FastVel, 0},  // '=' at the end of the line
    {"fastVel = 1\nfastVel = \nworkVel = 2", WorkVel, 2},
    {"fastVel = 1\nfastVel = ;x", FastVel, 0},  // '=' then comment
    {"fastVel = 1\nfastVel", FastVel, 0},       // key at the end of the text
    {"fastVel = 1\rworkVel = 2", WorkVel, 2},   // CR ends a line
    {"fastVel = 1\r\n\r\nworkVel = 2", WorkVel, 2},
    {"fastVel = 1e400", FastVel, std::numeric_limits<double>::infinity()},
    {"fastVel = 1e-400", FastVel, 0},
    {"Coolant1 = 3\nCoolant1 = 4", Coolant1, 7},  // coolant values are ORed
    {"Coolant2 = -1", Coolant2, 0xFF},            // disables M07's output
    {"Coolant1 = 15", Coolant1, 15},
    {"Coolant2 = 2.9", Coolant2, 2},
};

TEST(GcodeConfig, LinesAndStoredValues) {
  for (const ConfigCase &c : kConfigCases) {
    Config config;
    EXPECT_TRUE(ParseConfig(c.text, &config)) << c.text;
    EXPECT_EQ(c.field(config), c.expected) << c.text;
  }
}

TEST(GcodeConfig, IntegerConversionIsDefinedForEveryDouble) {
  using qel::gcode::Trunc16;
  using qel::gcode::Trunc32;
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const struct {
    double in;
    int32_t out;
  } cases[] = {
      {-2.7, -2},
      {2.7, 2},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 0},  // a zero timeScale: the card gets 0
      {-std::numeric_limits<double>::infinity(), 0},
      {3e9, kMax},
      {-3e9, kMin},
      {2147483647.9, kMax},
      {-2147483648.9, kMin},
  };
  for (const auto &c : cases) EXPECT_EQ(Trunc32(c.in), c.out) << c.in;
  EXPECT_EQ(Trunc16(65537), 1);
  EXPECT_EQ(Trunc16(-1), -1);
  EXPECT_EQ(qel::gcode::Negate32(kMin), kMax);
}

TEST(GcodeConfig, ZeroByteEndsTheText) {
  Config config;
  ASSERT_TRUE(ParseConfig(std::string_view("fastVel = 1\0workVel = 2", 24), &config));
  EXPECT_EQ(config.fast_vel, 1);
  EXPECT_EQ(config.work_vel, 0);
}

TEST(GcodeConfig, CoolantAboveFifteenStopsAtThatEntry) {
  Config config;
  EXPECT_FALSE(ParseConfig("fastVel = 1\nCoolant1 = 16\nworkVel = 2", &config));
  EXPECT_EQ(config.fast_vel, 1);
  EXPECT_EQ(config.work_vel, 0);
}

TEST(GcodeConfig, AtMost128Entries) {
  std::string text;
  for (int i = 0; i < 127; ++i) text += "smooth = 1\n";
  Config config;
  EXPECT_TRUE(ParseConfig(text + "fastVel = 4\n", &config));
  EXPECT_EQ(config.fast_vel, 4);
  Config refused;
  EXPECT_FALSE(ParseConfig(text + "fastVel = 4\nbogus\n", &refused));  // 129 keys, even unknown ones
  EXPECT_EQ(refused.fast_vel, 0);                                      // nothing applied
}

// The reader that QEL_GInitCfg and qelrun --check share: each entry with the
// line it stands on, whatever ends the lines (CR LF, CR or LF).
TEST(GcodeConfigEntries, KeepTheirLinesAndTokens) {
  const std::string_view text =
      "; comment\r\n"
      "fastVel = 5 workVel=2\r"
      "\n"
      "homeType\tignored = 3\n"
      "\r\r"
      "smooth =\n"
      "  timeScale = 1e3;x ; note\r\n"
      "vellim = 7";
  const struct {
    const char *key, *value;
    std::int32_t line;
    bool has_equals;
  } want[] = {
      {"fastVel", "5", 2, true}, {"workVel=2", "", 2, false},     {"homeType", "", 3, false},
      {"smooth", "", 6, true},   {"timeScale", "1e3;x", 7, true}, {"vellim", "7", 8, true},
  };
  const std::vector<qel::gcode::ConfigEntry> got = qel::gcode::ReadConfigEntries(text);
  ASSERT_EQ(got.size(), std::size(want));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(got[i].key, want[i].key);
    EXPECT_EQ(got[i].value, want[i].value);
    EXPECT_EQ(got[i].line, want[i].line);
    EXPECT_EQ(got[i].has_equals, want[i].has_equals);
  }
}

TEST(GcodeConfigEntries, ABoundStopsAfterItsLastEntry) {
  std::vector<qel::gcode::ConfigEntry> got;
  EXPECT_TRUE(qel::gcode::ReadConfigEntries("a = 1\nb = 2\n; c = 3", 2, &got));
  EXPECT_EQ(got.size(), 2u);
  EXPECT_FALSE(qel::gcode::ReadConfigEntries("a = 1\nb = 2\nc = 3", 2, &got));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].key, "b");
}

class GcodeConfigCard : public GcodeTest {};

TEST_F(GcodeConfigCard, ReadsAxisCountThenMakesTheStartAndAxisWrites) {
  const std::size_t before = Sent().size();
  ASSERT_TRUE(
      Configure("XdistScale = 1000\ntimeScale = 1000\nvellim = 50\naccellim = 2\nfastVel = 3\n"
                "mcsaccel = 4\nsteptime = 7\nencpctr = 8\nsmooth = 9\naioctr = 10\nexitfilt = 11\n"
                "stopfilt = -1\n"));
  EXPECT_EQ(QEL_GGetError(), 0);
  std::vector<std::string> expected = {
      "W16 565@0 65535", "W32 399@0 0", "W16 352@0 65535",
      "W16 685@0 65535", "W32 452@0 0", "W16 405@0 65535",
  };
  for (int axis = 0; axis < 4; ++axis) {
    const std::string a = "@" + std::to_string(axis) + " ";
    const bool x = axis == 0;  // only X has a distance scale
    for (const std::string &line :
         {"W16 494" + a + "65535", "W16 157" + a + "65535", "W16 619" + a + "7",
          "W32 160" + a + (x ? "131" : "0"), "W32 158" + a + (x ? "3276800" : "0"),
          "W32 16" + a + (x ? "196608" : "0"), "W32 18" + a + (x ? "262" : "0"),
          "W32 20" + a + (x ? "262" : "0"), "W16 539" + a + "8", "W16 132" + a + "9", "W16 134" + a + "0",
          "W16 680" + a + "10", "W16 550" + a + "65535", "W16 138" + a + "11", "W16 136" + a + "65535",
          "W16 128" + a + "65535"})
      expected.push_back(line);
  }
  EXPECT_EQ(Trace(0, before + 1), expected);  // the first frame is the read of the axis count
  EXPECT_EQ(DescribeFrame(Sent()[before]).substr(0, 3), "CMD");
}

TEST_F(GcodeConfigCard, EmptyFileAndZeroTimeScaleWriteZeroes) {
  ASSERT_TRUE(Configure(""));
  for (int axis = 0; axis < 4; ++axis) {
    for (int p : {160, 158, 16, 18, 20}) EXPECT_EQ(emu.param(0, p, axis), 0) << p;
    EXPECT_EQ(emu.param(0, 128, axis), 0xFFFF);
  }
  ASSERT_TRUE(Configure("XdistScale = 1000\nvellim = 50\n"));  // timeScale 0: infinite, sent as 0
  EXPECT_EQ(emu.param(0, 158, 0), 0);
}

TEST_F(GcodeConfigCard, AxesBeyondTheSixthGetNoScale) {
  emu.add_card(1, 8);
  QELHandle eight = Open(1);
  const std::string path =
      WriteFile("c.cfg", "timeScale = 1\nvellim = 1\nMaindistScale = 2\nXdistScale = 3\n");
  ASSERT_EQ(QEL_GInitCfg(eight, path.c_str()), 1);
  EXPECT_EQ(emu.param(1, 158, 0), 3 * 65536);
  EXPECT_EQ(emu.param(1, 158, 5), 2 * 65536);
  EXPECT_EQ(emu.param(1, 158, 6), 0);
  EXPECT_EQ(emu.param(1, 128, 7), 0xFFFF);
}

TEST_F(GcodeConfigCard, FailureRows) {
  int32_t index = -1;
  // A bad coolant value: 0 with error 0, unconfigured.
  EXPECT_FALSE(Configure("Coolant1 = 16"));
  EXPECT_EQ(QEL_GGetError(), 0);
  EXPECT_EQ(QEL_GFun(h, "M05", &index), 0);
  EXPECT_EQ(QEL_GGetError(), 8);
  // A file that cannot be opened: error 7, the earlier state stays.
  ASSERT_TRUE(Configure(kBaseConfig));
  EXPECT_EQ(QEL_GInitCfg(h, (dir_ / "missing.cfg").c_str()), 0);
  EXPECT_EQ(QEL_GGetError(), 7);
  EXPECT_EQ(QEL_GInitCfg(h, nullptr), 0);
  EXPECT_EQ(QEL_GGetError(), 7);
  EXPECT_EQ(QEL_GFun(h, "M05", &index), 1);  // still configured
  // An unknown handle fails the axis-count read.
  int dummy = 0;
  EXPECT_EQ(QEL_GInitCfg(reinterpret_cast<QELHandle>(&dummy), WriteFile("c.cfg", kBaseConfig).c_str()), 0);
  EXPECT_EQ(QEL_GGetError(), 0);
  EXPECT_EQ(QEL_GFun(h, "M05", &index), 0);
  EXPECT_EQ(QEL_GGetError(), 8);
}

TEST_F(GcodeConfigCard, FailedLastAxisWriteStopsTheAxes) {
  // The card now reports six axes, but the handle knows four: the writes on
  // axis 4 are refused, so its parameter-128 write fails.
  emu.set_param(0, 634, 0, 6);
  const std::size_t before = Sent().size();
  EXPECT_FALSE(Configure("steptime = 5\n"));
  EXPECT_EQ(QEL_GGetError(), 0);
  EXPECT_EQ(emu.param(0, 619, 3), 5);
  EXPECT_EQ(Trace(0, before + 1).size(), 6u + 4 * 16);  // nothing sent for axes 4 and 5
  int32_t index = -1;
  EXPECT_EQ(QEL_GFun(h, "M05", &index), 0);
  EXPECT_EQ(QEL_GGetError(), 8);
}

}  // namespace
}  // namespace qeltest
