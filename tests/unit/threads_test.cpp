// Many threads exchanging through several handles on one adapter at once:
// every reply must reach the thread that sent its request.
#include <atomic>
#include <thread>

#include "fixture.h"
#include "link/fifo_lock.h"

namespace qeltest {
namespace {

class ThreadsTest : public CardTest {};

TEST_F(ThreadsTest, EveryReplyReachesItsOwnThread) {
  emu.add_card(1, 4);
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<QELHandle> handles;
  for (int t = 0; t < kThreads; ++t) handles.push_back(Open(t % 2));  // two cards, four handles each
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      QELHandle h = handles[static_cast<std::size_t>(t)];
      const int32_t address = 100 + t;  // each thread owns one parameter
      for (int i = 0; i < kRounds; ++i) {
        const auto value = static_cast<uint16_t>(t * 1000 + i);
        uint16_t back = 0;
        int32_t v32 = 0;
        if (QEL_SetParam16(h, address, value, t % 4, 0) != QEL_OK ||
            QEL_GetParam16(h, address, &back, t % 4) != QEL_OK || back != value ||
            QEL_SetParam32(h, address + 50, -value, 0, 0) != QEL_OK ||
            QEL_GetParam32(h, address + 50, &v32, 0) != QEL_OK || v32 != -value) {
          failures++;
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(emu.param(0, 100, 0), 0 * 1000 + kRounds - 1);
  EXPECT_EQ(emu.param(1, 101, 1), 1 * 1000 + kRounds - 1);
}

TEST_F(ThreadsTest, ClosingWhileOthersExchangeIsSafe) {
  QELHandle keep = Open();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread worker([&] {
    while (!stop) {
      if (QEL_SetParam16(keep, 307, 1, 0, 0) != QEL_OK) bad++;
    }
  });
  for (int i = 0; i < 50; ++i) {
    QELHandle h = nullptr;
    ASSERT_EQ(QEL_Open(&h, 0, 0), QEL_OK);
    ASSERT_EQ(QEL_Close(h), QEL_OK);
  }
  stop = true;
  worker.join();
  EXPECT_EQ(bad.load(), 0);
}

// The adapter lock goes to the callers in the order they asked for it: a
// thread that releases and takes it again at once queues behind the waiters
// (else a thread exchanging in a loop with a silent card, 240 ms a call,
// could keep the others waiting for many of its calls).
TEST(FifoLockThreadsTest, HandsTheLockOutInTheOrderAskedFor) {
  qel::link::FifoLock lock;
  std::vector<int> order;  // written under the lock
  lock.lock();
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      lock.lock();
      order.push_back(i);
      lock.unlock();
    });
    while (lock.queued() < static_cast<std::size_t>(i) + 2) std::this_thread::yield();  // i waits
  }
  lock.unlock();
  lock.lock();  // at once again: behind the four
  order.push_back(99);
  lock.unlock();
  for (auto &t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 99}));
  EXPECT_EQ(lock.queued(), 0u);
}

}  // namespace
}  // namespace qeltest
