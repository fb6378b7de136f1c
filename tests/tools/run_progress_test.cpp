// qelrun's progress line: the program line from the segments done, the
// position in machine units, the feed override and the time left.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "progress.h"

namespace qel::tools {
namespace {

// Segments from lines 3, 5 and 9; X, Y, Z on card axes 0, 1, 2 at 1000, 500
// and 100 counts per unit; the summary's estimate 60 s.
RunPlan Plan() {
  RunPlan plan;
  plan.segment_lines = {3, 5, 9};
  plan.card_axis = {0, 1, 2};
  plan.dist_scale = {1000, 500, 100};
  plan.seconds = 60;
  return plan;
}

QELPathStatus Status(std::uint64_t done, std::int32_t state, std::int32_t feed,
                     std::initializer_list<std::int64_t> positions) {
  QELPathStatus s{};
  for (std::int64_t p : positions) s.position[s.axisCount++] = p;
  s.state = state;
  s.feedOverride = feed;
  s.segmentsDone = done;
  return s;
}

struct TextCase {
  const char *name;
  RunPlan plan;
  QELPathStatus now;
  const char *line;
};

TEST(RunProgress, ShowsLinePositionFeedAndTimeLeft) {
  RunPlan strict = Plan();
  strict.seconds = 0;
  RunPlan empty = Plan();
  empty.segment_lines.clear();
  RunPlan z_beyond = Plan();
  z_beyond.card_axis[2] = 5;
  // The run began with the card at 100 segments done.
  const TextCase cases[] = {
      {"first segment", Plan(), Status(100, QEL_PATH_RUNNING, 100, {0, 0, 0, 0}),
       "line 3  X 0.000 Y 0.000 Z 0.000  feed 100%  1:00 left"},
      {"second segment", Plan(), Status(101, QEL_PATH_RUNNING, 100, {12500, -1500, 100, 7}),
       "line 5  X 12.500 Y -3.000 Z 1.000  feed 100%  0:40 left"},
      // Twice as fast: half the time; held: the time at the programmed feed.
      {"override 200", Plan(), Status(100, QEL_PATH_RUNNING, 200, {0, 0, 0}),
       "line 3  X 0.000 Y 0.000 Z 0.000  feed 200%  0:30 left"},
      {"held", Plan(), Status(102, QEL_PATH_HOLDING, 0, {-1, 0, 0}),
       "line 9  X -0.001 Y 0.000 Z 0.000  feed 0% held  0:20 left"},
      // More done than the run queued (another program's segments): the last line.
      {"all done", Plan(), Status(107, QEL_PATH_IDLE, 100, {1, 2, 3}),
       "line 9  X 0.001 Y 0.004 Z 0.030  feed 100%  0:00 left"},
      // A card whose count went back (power cycled) counts from 0 again.
      {"count went back", Plan(), Status(5, QEL_PATH_RUNNING, 100, {0, 0, 0}),
       "line 3  X 0.000 Y 0.000 Z 0.000  feed 100%  1:00 left"},
      {"no estimate", strict, Status(101, QEL_PATH_RUNNING, 100, {0, 0, 0}),
       "line 5  X 0.000 Y 0.000 Z 0.000  feed 100%"},
      {"no segments", empty, Status(100, QEL_PATH_IDLE, 100, {0, 0, 0}),
       "line --  X 0.000 Y 0.000 Z 0.000  feed 100%"},
      {"axis the card lacks", z_beyond, Status(100, QEL_PATH_RUNNING, 100, {2000, 0, 0, 0}),
       "line 3  X 2.000 Y 0.000  feed 100%  1:00 left"},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgressText(c.plan, c.now, 100), c.line);
  }
}

TEST(RunProgress, FinishedOnceIdleWithEverySegmentDone) {
  EXPECT_TRUE(PathFinished(Plan(), Status(103, QEL_PATH_IDLE, 100, {}), 100));
  EXPECT_FALSE(PathFinished(Plan(), Status(103, QEL_PATH_RUNNING, 100, {}), 100));
  EXPECT_FALSE(PathFinished(Plan(), Status(103, QEL_PATH_HOLDING, 0, {}), 100));
  EXPECT_FALSE(PathFinished(Plan(), Status(102, QEL_PATH_IDLE, 100, {}), 100));  // between two segments
}

}  // namespace
}  // namespace qel::tools
