// qelflash's progress line: phase, bar, bytes, rate and time left.
#include "progress_line.h"

#include <gtest/gtest.h>

#include <limits>

#include "clock_text.h"

namespace {

struct LineCase {
  const char *phase;
  std::size_t done, total;
  double seconds;
  const char *line;
};

TEST(ProgressLine, ShowsPhaseBytesRateAndTimeLeft) {
  const LineCase cases[] = {
      // Nothing done yet: no rate, no estimate.
      {"erase", 0, 65536, 0.0,
       "erase    [....................]   0%     0.0/64.0 KiB      -- KiB/s      -- left"},
      // Half of 128 KiB in 32 s: 2 KiB/s, 32 s to go.
      {"program", 65536, 131072, 32.0,
       "program  [##########..........]  50%    64.0/128.0 KiB     2.0 KiB/s    0:32 left"},
      {"verify", 4096, 4096, 2.0,
       "verify   [####################] 100%     4.0/4.0 KiB     2.0 KiB/s    0:00 left"},
      // Hours when the rest takes that long; a done count past the total is held at it.
      {"read", 1024, 4u << 20, 10.0,
       "read     [....................]   0%     1.0/4096.0 KiB     0.1 KiB/s 11:22:30 left"},
      {"read", 9000, 8192, 1.0,
       "read     [####################] 100%     8.0/8.0 KiB     8.0 KiB/s    0:00 left"},
  };
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(qelflash::ProgressLine(c.phase, c.done, c.total, c.seconds), c.line);
  }
}

// The time left as qelflash's and qelrun's progress lines show it.
struct ClockCase {
  double seconds;
  const char *text;
};

class ClockText : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockText, ShowsMinutesThenHours) {
  EXPECT_EQ(qel::tools::ClockText(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, ClockText,
                         testing::Values(ClockCase{0, "0:00"}, ClockCase{59.4, "0:59"},
                                         ClockCase{59.5, "1:00"}, ClockCase{3599.4, "59:59"},
                                         ClockCase{3600, "1:00:00"}, ClockCase{36000 + 61, "10:01:01"},
                                         // Nothing to show: no time, or more than the line has room for.
                                         ClockCase{-5, "0:00"},
                                         ClockCase{std::numeric_limits<double>::quiet_NaN(), "0:00"},
                                         ClockCase{1e300, "9999:59:59"},
                                         ClockCase{std::numeric_limits<double>::infinity(), "9999:59:59"}));

}  // namespace
