// Many threads exchanging at once on one adapter, through handles of two cards
// and through a shared handle: every reply must reach the thread whose request
// it answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "net_support.h"

namespace qeltest {
namespace {

TEST(Threads, ManyThreadsShareOneAdapter) {
  Card a(kCard0), b(kCard0), c(kCard3);
  ASSERT_EQ(a.open_status(), QEL_OK);
  ASSERT_EQ(b.open_status(), QEL_OK);
  ASSERT_EQ(c.open_status(), QEL_OK);
  const QELHandle handles[] = {a.get(), b.get(), c.get(), a.get(), c.get(), b.get()};  // a, b and c shared
  constexpr int kThreads = 6, kRounds = 150;

  std::atomic<int> failures{0}, mismatches{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      const QELHandle h = handles[t];
      const int address = 400 + t, axis = t % kAxes;
      for (int i = 0; i < kRounds; ++i) {
        const auto value = static_cast<std::uint16_t>((t << 12) | i);
        if (QEL_SetParam16(h, address, value, axis, 0) != QEL_OK) ++failures;
        std::uint16_t got = 0;
        if (QEL_GetParam16(h, address, &got, axis) != QEL_OK) {
          ++failures;
        } else if (got != value) {
          ++mismatches;
        }
        // A 48-bit read mixed in: a reply of another width would not decode.
        std::int64_t wide = 0;
        if (QEL_GetParam48(h, 634, &wide, 0) != QEL_OK || (wide & 0xFFFF) != kAxes) ++mismatches;
      }
    });
  }
  go = true;
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    const int card = handles[t] == c.get() ? kCard3 : kCard0;
    EXPECT_EQ(EmuParam(card, 400 + t, t % kAxes), (t << 12) | (kRounds - 1)) << "thread " << t;
  }
}

}  // namespace
}  // namespace qeltest
