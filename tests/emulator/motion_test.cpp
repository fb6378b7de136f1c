// Tests of the kinematic card: segment times from the trapezoidal profile,
// FIFO items in order in card time, junctions, underruns, feed hold and
// override, positions and path state read back, the virtual clock.
//
// Expected times are worked out here from the motion rules, not taken from
// the model: a segment of length L from rest to rest at cruise velocity v and
// acceleration a takes L / v + v / a when L >= v^2 / a (it reaches v), and
// 2 sqrt(L / a) otherwise; with no acceleration limit, L / v.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "emu_test.h"

namespace {
using namespace emutest;
using qelemu::PathState;
using qelemu::Segment;
using qelemu::SegmentKind;

constexpr std::int64_t kOne = 65536;          // 16.16 fixed point
constexpr std::int64_t kAcc = kOne / 16;      // 0.0625 counts per ms^2
constexpr double kTimeSlack = 0.5;            // ms: a few interpolation periods
constexpr std::uint64_t kSettleMs = 600'000;  // bound on a settle

Segment line(std::vector<std::int32_t> pos, double vel, double end_vel) {
  Segment s;
  s.with_velocities = true;
  s.pos = std::move(pos);
  s.vel = static_cast<std::int32_t>(vel * kOne);
  s.end_vel = static_cast<std::int32_t>(end_vel * kOne);
  return s;
}
Segment arc(std::vector<std::int32_t> pos, std::int32_t c0, std::int32_t c1, bool ccw, double vel) {
  Segment s = line(std::move(pos), vel, 0);
  s.kind = SegmentKind::kArcLine;
  s.centre0 = c0;
  s.centre1 = c1;
  s.dir = ccw;
  return s;
}

std::int64_t signed48(std::uint64_t v) {
  constexpr std::uint64_t kMask = 0xFFFF'FFFF'FFFFull;
  v &= kMask;
  if (v & 0x8000'0000'0000ull) v |= ~kMask;
  return static_cast<std::int64_t>(v);
}

double rest_to_rest_ms(double length, double v, double a) {
  if (a <= 0) return length / v;
  return length >= v * v / a ? length / v + v / a : 2 * std::sqrt(length / a);
}

class Kinematic : public Card {
 protected:
  Kinematic() {
    emu.set_path_timing({.kinematic = true});
    emu.set_path_log([this](const std::string &l) { records.push_back(l); });
    emu.set_motion_log([this](const std::string &l) { motion_log.push_back(l); });
  }

  // The writes that set up a block, into FIFO 2 as the interpreter queues them.
  void setup(const std::vector<int> &axes, std::int64_t acc = kAcc, std::int64_t ratio = kOne,
             bool absolute = true) {
    for (std::size_t i = 0; i < axes.size(); ++i) {
      wire_write(9, {{371 + static_cast<int>(i), 0, 1, axes[i]}});
      wire_write(9, {{205, axes[i], 1, absolute ? 0xFFFF : 0}});
    }
    wire_write(9, {{366, 0, 2, acc}});
    wire_write(9, {{368, 0, 2, ratio}});
    wire_write(9, {{370, 0, 1, static_cast<std::int64_t>(axes.size())}});
  }
  void queue(const Segment &s) { EXPECT_EQ(status_of(request(kId, ++seq, 9, segment_payload(s), 0)), 0); }
  // A block on axes 0 and 1 (absolute), a dwell of 500 ms, then a block on
  // axis 2 (incremental): the writes of the second wait behind the dwell.
  void QueueTwoBlocksAroundADwell() {
    setup({0, 1});
    queue(line({1000, 2000}, 10, 0));
    queue_wait(2, 633, 0, 0xFFFF, 0, 500);
    setup({2}, kAcc, kOne, false);
    queue(line({-300}, 10, 0));
  }
  std::int64_t position(int axis) { return signed48(wire_read(qelemu::kParamActualPosition, axis, 3)); }
  std::string field(const std::string &line, const std::string &key) {
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
  }

  std::vector<std::string> records, motion_log;
};

TEST_F(Kinematic, SegmentTimesFollowTheTrapezoidalProfile) {
  struct Case {
    const char *what;
    std::int64_t acc, ratio, override_percent;
    Segment segment;
    double length, cruise;  // counts, counts per ms (after ratio and override)
  };
  const double quarter = 1000 * std::numbers::pi / 2;
  const Case cases[] = {
      {"long line reaches its velocity", kAcc, kOne, 100, line({10000, 0}, 10, 0), 10000, 10},
      {"short line never does", kAcc, kOne, 100, line({400, 0}, 10, 0), 400, 10},
      {"feed ratio one half", kAcc, kOne / 2, 100, line({10000, 0}, 10, 0), 10000, 5},
      {"feed override 200 %", kAcc, kOne, 200, line({10000, 0}, 10, 0), 10000, 20},
      {"no acceleration limit", 0, kOne, 100, line({10000, 0}, 10, 0), 10000, 10},
      {"diagonal", kAcc, kOne, 100, line({3000, 4000}, 10, 0), 5000, 10},
      {"quarter arc along its length", kAcc, kOne, 100, arc({-1000, 1000}, -1000, 0, true, 10), quarter, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    emu.reset_cards();
    wire_write(0, {{qelemu::kParamFeedOverride, 0, 1, c.override_percent}});
    setup({0, 1}, c.acc, c.ratio, false);  // from (0, 0), the arc's centre given from there
    queue(c.segment);
    ASSERT_TRUE(emu.settle(kSettleMs));
    const qelemu::MotionStatus m = emu.motion(kId);
    EXPECT_NEAR(m.time_ms, rest_to_rest_ms(c.length, c.cruise, static_cast<double>(c.acc) / kOne),
                kTimeSlack);
    EXPECT_EQ(m.underruns, 0u);
    EXPECT_EQ(m.state, PathState::kIdle);
    EXPECT_EQ(position(0), c.segment.pos[0]);
    EXPECT_EQ(position(1), c.segment.pos[1]);
  }
}

// Segments joined at their velocity: collinear ones run as one; at a right
// angle each axis changes velocity by the whole path velocity.
TEST_F(Kinematic, JunctionsKeepThePathVelocity) {
  struct Case {
    const char *what;
    std::vector<std::int32_t> end;  // of the second segment, the first ends at (5000, 0)
    double dv;
  };
  const Case cases[] = {{"collinear", {10000, 0}, 0}, {"right angle", {5000, 5000}, 10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    emu.reset_cards();
    setup({0, 1});
    queue(line({5000, 0}, 10, 10));
    setup({0, 1});
    queue(line(c.end, 10, 0));
    ASSERT_TRUE(emu.settle(kSettleMs));
    const qelemu::MotionStatus m = emu.motion(kId);
    EXPECT_NEAR(m.time_ms, rest_to_rest_ms(10000, 10, 1 / 16.0), kTimeSlack);
    EXPECT_NEAR(m.max_dv, c.dv, 0.05);
    if (c.dv == 0) {
      EXPECT_EQ(m.max_dv, 0);
    }
    EXPECT_EQ(m.underruns, 0u);
  }
}

// A dwell holds FIFO 2: the writes of the next block run after it, and the
// next segment is drawn on the axes they name, when it starts.
TEST_F(Kinematic, FifoItemsRunInOrderInCardTime) {
  QueueTwoBlocksAroundADwell();
  EXPECT_EQ(records.size(), 1u);  // the second has not started
  ASSERT_TRUE(emu.settle(kSettleMs));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(field(records[0], "axes"), "0,1");
  EXPECT_EQ(field(records[1], "axes"), "2");
  EXPECT_EQ(field(records[1], "abs"), "0");
  const double first = rest_to_rest_ms(std::hypot(1000, 2000), 10, 1 / 16.0);
  EXPECT_NEAR(std::stod(field(records[1], "t")), first + 500, 1.0);  // waits count whole ms
  EXPECT_EQ(field(records[1], "v"), "10");
  EXPECT_EQ(field(records[1], "acc"), "0.0625");
  EXPECT_EQ(position(0), 1000);
  EXPECT_EQ(position(1), 2000);
  EXPECT_EQ(position(2), -300);
}

// The card that runs each segment at constant speed writes its record when
// the segment starts too: after a dwell, the axis map and flags of the next
// block (still queued behind the dwell when its segment arrives) are the
// ones it names.
class ConstantSpeed : public Kinematic {
 protected:
  ConstantSpeed() { emu.set_path_timing({.segment_ms = 20}); }
};

TEST_F(ConstantSpeed, ARecordNamesTheAxesInForceWhenItsSegmentStarts) {
  QueueTwoBlocksAroundADwell();
  ASSERT_TRUE(emu.settle(kSettleMs));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(field(records[0], "axes"), "0,1");
  EXPECT_EQ(field(records[1], "axes"), "2");
  EXPECT_EQ(field(records[1], "abs"), "0");
}

// The card decelerates to a stop at the end of what it holds, and counts it.
TEST_F(Kinematic, UnderrunStopsAtTheEndOfWhatTheCardHolds) {
  setup({0});
  queue(line({10000}, 10, 10));  // told to go on at 10, nothing follows
  ASSERT_TRUE(emu.settle(kSettleMs));
  qelemu::MotionStatus m = emu.motion(kId);
  EXPECT_EQ(m.underruns, 1u);
  EXPECT_NEAR(m.time_ms, rest_to_rest_ms(10000, 10, 1 / 16.0), kTimeSlack);
  EXPECT_EQ(position(0), 10000);
  EXPECT_EQ(wire_read(qelemu::kParamUnderruns, 0, 1), 1u);
  EXPECT_EQ(std::count_if(motion_log.begin(), motion_log.end(),
                          [](const std::string &l) { return l.find("event=underrun") != std::string::npos; }),
            1);
  // The next segment arrives while the card brakes: it stops, then goes on.
  setup({0});
  queue(line({20000}, 10, 10));
  emu.advance(1100);  // braking for a stop at 20000 began at 1000 ms
  setup({0});
  queue(line({30000}, 10, 0));
  ASSERT_TRUE(emu.settle(kSettleMs));
  m = emu.motion(kId);
  EXPECT_EQ(m.underruns, 2u);
  EXPECT_EQ(position(0), 30000);
  EXPECT_EQ(m.max_dv, 0);  // every junction at a stop
  // A wait after it is a programmed stop, not an underrun.
  setup({0});
  queue(line({40000}, 10, 10));
  queue_wait(2, 633, 0, 0xFFFF, 0, 10);
  ASSERT_TRUE(emu.settle(kSettleMs));
  EXPECT_EQ(emu.motion(kId).underruns, 2u);
  EXPECT_EQ(position(0), 40000);
}

TEST_F(Kinematic, FeedOverrideZeroHoldsOnThePathAndResumes) {
  setup({0});
  queue(line({100000}, 10, 0));
  emu.advance(2000);  // cruising at 10 counts per ms
  EXPECT_EQ(wire_read(qelemu::kParamPathState, 0, 1), static_cast<std::uint64_t>(PathState::kRunning));
  const std::int64_t at_hold = position(0);
  wire_write(0, {{qelemu::kParamFeedOverride, 0, 1, 0}});
  emu.advance(1000);
  EXPECT_EQ(wire_read(qelemu::kParamPathState, 0, 1), static_cast<std::uint64_t>(PathState::kHolding));
  const std::int64_t stopped = position(0);
  const double braking = 10.0 * 10.0 / (2 / 16.0);  // v^2 / 2a = 800 counts
  EXPECT_NEAR(static_cast<double>(stopped - at_hold), braking, 1.0);
  emu.advance(5000);
  EXPECT_EQ(position(0), stopped);
  EXPECT_TRUE(emu.settle(kSettleMs));  // nothing happens by itself in a hold
  EXPECT_EQ(emu.motion(kId).state, PathState::kHolding);
  wire_write(0, {{qelemu::kParamFeedOverride, 0, 1, 100}});
  ASSERT_TRUE(emu.settle(kSettleMs));
  EXPECT_EQ(position(0), 100000);
  EXPECT_EQ(wire_read(qelemu::kParamPathState, 0, 1), static_cast<std::uint64_t>(PathState::kIdle));
  EXPECT_EQ(wire_read(qelemu::kParamSegmentsDone, 0, 2), 1u);
  // Braking and starting again cover 1600 counts in 320 ms where cruising
  // takes 160, and the path stood for 6000 ms less the 160 of braking: the
  // run is 6000 ms longer than its own time.
  EXPECT_NEAR(emu.motion(kId).time_ms, rest_to_rest_ms(100000, 10, 1 / 16.0) + 6000, 2.0);
  EXPECT_NE(std::find_if(motion_log.begin(), motion_log.end(),
                         [](const std::string &l) { return l.find("event=hold") != std::string::npos; }),
            motion_log.end());
}

// A FIFO-2 clear stops the path where it stands; the next segment starts there.
TEST_F(Kinematic, ClearingFifo2StopsThePath) {
  setup({0});
  queue(line({100000}, 10, 0));
  emu.advance(3000);
  wire_write(0, {{qelemu::kParamFeedOverride, 0, 1, 0}});
  emu.advance(1000);
  const std::int64_t stopped = position(0);
  wire_write(0, {{399, 0, 2, 0}, {565, 0, 1, 0}});
  wire_write(0, {{qelemu::kParamFeedOverride, 0, 1, 100}});
  EXPECT_EQ(emu.motion(kId).state, PathState::kIdle);
  setup({0}, kAcc, kOne, false);
  queue(line({100}, 10, 0));
  ASSERT_TRUE(emu.settle(kSettleMs));
  EXPECT_EQ(position(0), stopped + 100);
}

// With the virtual clock a read of the FIFO-2 fill that finds 64 or more
// entries lets card time run until there is room; the control command
// reports the run.
TEST_F(Kinematic, VirtualClockRunsTheCardWhileTheHostWaitsForRoom) {
  emu.set_virtual_clock(true);
  for (int i = 1; i <= 20; ++i) {
    setup({0});
    queue(line({1000 * i}, 10, 10));
  }
  EXPECT_GE(emu.fifo_fill(kId, 2), 64u);
  EXPECT_EQ(emu.now_ms(), 0u);
  EXPECT_LT(wire_read(565, 0, 1), 64u);
  EXPECT_GT(emu.now_ms(), 0u);
  setup({0});
  queue(line({21000}, 10, 0));
  ASSERT_TRUE(emu.settle(kSettleMs));
  const std::string answer = qelemu::run_control_command(emu, "motion 3");
  EXPECT_NEAR(std::stod(field(answer, "time_ms")), rest_to_rest_ms(21000, 10, 1 / 16.0), kTimeSlack)
      << answer;
  EXPECT_EQ(answer.substr(answer.find(" underruns=")), " underruns=0 max_dv=0 state=idle done=21");
  EXPECT_EQ(qelemu::run_control_command(emu, "motion 64"), "error: bad card id '64'");
}

}  // namespace
