// The lock between programs on one adapter, without a network.  Two locks of
// one device in one process stand for two programs (each opens the lock file
// for itself); forked children stand for programs that die holding it.
#include "link/process_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using qel::link::ProcessLock;
using Clock = std::chrono::steady_clock;

// A device name no adapter has, one per test so that no test sees another's queue.
std::string Device(const char *test) { return std::string("qel-unit-lock-") + test; }

bool Take(ProcessLock &lock, bool *drain = nullptr) {
  bool unused = false;
  return lock.Acquire(drain != nullptr ? drain : &unused);
}

TEST(ProcessLock, AStoppedHolderDelaysOthersBoundedlyAndADeadOneHardlyAtAll) {
  ProcessLock a, b, c;
  for (ProcessLock *l : {&a, &b, &c}) l->Open(Device("stopped"));
  ASSERT_TRUE(a.shared()) << "no trusted lock file could be made";
  ASSERT_TRUE(Take(a));

  // a holds the adapter and does not let go: b gives up after the bound.
  auto start = Clock::now();
  EXPECT_FALSE(Take(b));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

  // b's given-up ticket does not hold up c once a lets go.
  a.Release();
  start = Clock::now();
  ASSERT_TRUE(Take(c));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  c.Release();
  ASSERT_TRUE(Take(b));  // and b gets its turn on its next call
  b.Release();

  // A program killed while it holds the lock: the kernel's release of its
  // slot lets the others on.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ProcessLock mine;
    mine.Open(Device("stopped"));
    bool drain = false;
    if (!mine.Acquire(&drain)) _exit(1);
    const char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  close(ready[1]);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  start = Clock::now();
  EXPECT_TRUE(Take(a));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  a.Release();
}

TEST(ProcessLock, DrainsOnlyAfterAnotherProgramsTurn) {
  ProcessLock a, b;
  a.Open(Device("drain"));
  b.Open(Device("drain"));
  ASSERT_TRUE(a.shared());
  struct Step {
    ProcessLock *who;
    bool drain;
  };
  const Step steps[] = {{&a, true}, {&a, false}, {&b, true}, {&b, false}, {&a, true}};
  for (const Step &s : steps) {
    bool drain = !s.drain;
    ASSERT_TRUE(Take(*s.who, &drain));
    EXPECT_EQ(drain, s.drain) << "step " << (&s - steps);
    s.who->Release();
  }
}

TEST(ProcessLock, ServesInTheOrderAsked) {
  constexpr int kWaiters = 3;
  ProcessLock holder, waiters[kWaiters];
  holder.Open(Device("order"));
  for (ProcessLock &w : waiters) w.Open(Device("order"));
  ASSERT_TRUE(Take(holder));
  std::atomic<int> served{0};
  int order[kWaiters] = {};
  std::thread threads[kWaiters];
  for (int i = 0; i < kWaiters; ++i) {
    threads[i] = std::thread([&, i] {
      if (Take(waiters[i])) {
        order[i] = served.fetch_add(1);
        waiters[i].Release();
      } else {
        order[i] = -1;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // queued before the next one asks
  }
  holder.Release();
  for (std::thread &t : threads) t.join();
  for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(order[i], i) << "waiter " << i;
}

}  // namespace
