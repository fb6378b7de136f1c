// A card that takes its time: qelemu's reply delay, set at run time through
// its control socket, holds every reply on the real wire; the library waits
// for it and loses nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "net_support.h"

namespace qeltest {
namespace {

class CardLatency : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(card_.open_status(), QEL_OK); }
  void TearDown() override { EXPECT_EQ(Emu("reply-delay-us 0"), "ok"); }
  Card card_{kCard0};
};

TEST_F(CardLatency, RepliesWaitForTheDelaySetAtRunTime) {
  constexpr int kWrites = 10;
  constexpr int kDelayUs = 3000;
  ASSERT_EQ(Emu("reply-delay-us " + std::to_string(kDelayUs)), "ok");
  ASSERT_EQ(Emu("reply-timing"), "ok 3000 0");
  const std::uint64_t before = EmuRequests(kCard0);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 1; i <= kWrites; ++i)
    ASSERT_EQ(QEL_SetParam16(card_.get(), 307, static_cast<std::uint16_t>(i), 1, 0), QEL_OK);
  std::uint16_t last = 0;
  ASSERT_EQ(QEL_GetParam16(card_.get(), 307, &last, 1), QEL_OK);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(last, kWrites);
  EXPECT_EQ(EmuRequests(kCard0) - before, std::uint64_t{kWrites + 1});  // one send each: nothing lost
  EXPECT_GE(took, std::chrono::microseconds((kWrites + 1) * kDelayUs));
}

}  // namespace
}  // namespace qeltest
