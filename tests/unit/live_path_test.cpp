// The path while it runs, against the kinematic card model: hold and resume,
// stop, feed override and the status read.
#include <atomic>
#include <thread>

#include "fixture.h"

namespace {
using namespace qeltest;

constexpr int32_t kOne = 65536;
constexpr int32_t kAcc = kOne / 16;  // 0.0625 counts per ms^2
constexpr int32_t kFifo2 = 2;

class LivePath : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    emu.set_path_timing({.kinematic = true});
    h = Open();
  }

  // One segment on axis 0 to `to` (absolute) at 10 counts per ms, queued in
  // card FIFO 2 after the writes that set it up.
  void QueueLine(int32_t to) {
    ASSERT_EQ(QEL_SetParam16(h, 371, 0, 0, kFifo2), QEL_OK);
    ASSERT_EQ(QEL_SetParam16(h, 205, 0xFFFF, 0, kFifo2), QEL_OK);
    ASSERT_EQ(QEL_SetParam32(h, 366, kAcc, 0, kFifo2), QEL_OK);
    ASSERT_EQ(QEL_SetParam32(h, 368, kOne, 0, kFifo2), QEL_OK);
    LineNWithVelRecord r{};
    r.vel = 10 * kOne;
    r.count = 1;
    r.pos[0] = to;
    ASSERT_EQ(QEL_AddLineNWithVel(h, &r, kFifo2), QEL_OK);
  }
  QELPathStatus Status() {
    QELPathStatus s{};
    EXPECT_EQ(QEL_GetPathStatus(h, &s), QEL_OK);
    return s;
  }

  QELHandle h = nullptr;
};

TEST_F(LivePath, HoldStopsOnThePathAndResumeFinishes) {
  QueueLine(100000);
  emu.advance(2000);  // cruising
  const QELPathStatus running = Status();
  EXPECT_EQ(running.state, QEL_PATH_RUNNING);
  ASSERT_EQ(QEL_PathHold(h), QEL_OK);
  emu.advance(1000);
  const QELPathStatus held = Status();
  EXPECT_EQ(held.state, QEL_PATH_HOLDING);
  EXPECT_EQ(held.feedOverride, 0);
  // Braking from 10 counts per ms at 0.0625 takes v^2 / 2a = 800 counts.
  EXPECT_NEAR(static_cast<double>(held.position[0] - running.position[0]), 800.0, 1.0);
  emu.advance(3000);
  EXPECT_EQ(Status().position[0], held.position[0]);
  ASSERT_EQ(QEL_PathResume(h), QEL_OK);
  ASSERT_TRUE(emu.settle(600'000));
  const QELPathStatus done = Status();
  EXPECT_EQ(done.state, QEL_PATH_IDLE);
  EXPECT_EQ(done.position[0], 100000);
  EXPECT_EQ(done.segmentsDone, 1u);
  EXPECT_EQ(done.underruns, 0u);
  EXPECT_EQ(done.feedOverride, 100);
}

TEST_F(LivePath, StatusIsOneExchangeWithEveryAxis) {
  // Axes 1 and 3 to -1234567 and 42, with no acceleration limit.
  ASSERT_EQ(QEL_SetParam16(h, 371, 1, 0, kFifo2), QEL_OK);
  ASSERT_EQ(QEL_SetParam16(h, 372, 3, 0, kFifo2), QEL_OK);
  ASSERT_EQ(QEL_SetParam16(h, 205, 0xFFFF, 1, kFifo2), QEL_OK);
  ASSERT_EQ(QEL_SetParam16(h, 205, 0xFFFF, 3, kFifo2), QEL_OK);
  ASSERT_EQ(QEL_SetParam32(h, 368, kOne, 0, kFifo2), QEL_OK);
  LineNWithVelRecord r{};
  r.vel = 1000 * kOne;
  r.count = 2;
  r.pos[0] = -1234567;
  r.pos[1] = 42;
  ASSERT_EQ(QEL_AddLineNWithVel(h, &r, kFifo2), QEL_OK);
  ASSERT_TRUE(emu.settle(600'000));
  const int before = Sends();
  const QELPathStatus s = Status();
  EXPECT_EQ(Sends(), before + 1);
  EXPECT_EQ(s.axisCount, 4);
  EXPECT_EQ(s.position[0], 0);
  EXPECT_EQ(s.position[1], -1234567);
  EXPECT_EQ(s.position[2], 0);
  EXPECT_EQ(s.position[3], 42);
  EXPECT_EQ(s.state, QEL_PATH_IDLE);
  EXPECT_EQ(s.segmentsDone, 1u);
}

TEST_F(LivePath, FeedOverrideIsBoundedAndWritten) {
  const int before = Sends();
  EXPECT_EQ(QEL_SetFeedOverride(h, -1), QEL_EINVAL);
  EXPECT_EQ(QEL_SetFeedOverride(h, 201), QEL_EINVAL);
  EXPECT_EQ(Sends(), before);
  EXPECT_EQ(QEL_SetFeedOverride(h, 150), QEL_OK);
  EXPECT_EQ(emu.param(0, 903, 0), 150);
  QELPathStatus s{};
  EXPECT_EQ(QEL_GetPathStatus(h, nullptr), QEL_EINVAL);
  EXPECT_EQ(QEL_GetPathStatus(Unknown(h), &s), QEL_EHANDLE);
  EXPECT_EQ(QEL_PathHold(Unknown(h)), QEL_EHANDLE);
}

// The stop holds, waits for the path to stand (card time runs beside it),
// then clears FIFO 2: the rest of the program never runs.
TEST_F(LivePath, StopHoldsThenClearsTheFifo) {
  QueueLine(100000);
  QueueLine(0);
  emu.advance(2000);
  const int64_t at_stop = Status().position[0];
  std::atomic<bool> stopped{false};
  std::thread clock([&] {  // card time runs from the hold on
    while (!stopped.load())
      if (emu.param(0, 903, 0) == 0)
        emu.advance(1);
      else
        std::this_thread::yield();
  });
  const int32_t status = QEL_PathStop(h);
  stopped = true;
  clock.join();
  EXPECT_EQ(status, QEL_OK);
  EXPECT_EQ(emu.fifo_fill(0, 2), 0u);
  ASSERT_TRUE(emu.settle(600'000));
  const QELPathStatus s = Status();
  EXPECT_EQ(s.state, QEL_PATH_IDLE);
  EXPECT_EQ(s.feedOverride, 100);
  EXPECT_GE(s.position[0], at_stop);
  EXPECT_LE(s.position[0], at_stop + 810);  // braked, never reached the end, nor went back
}

}  // namespace
