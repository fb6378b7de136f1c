// Tests of capture reads: the count the card holds first, then the values
// taken, then the sum.
#include <gtest/gtest.h>

#include <numeric>

#include "emu_test.h"

namespace {
using namespace emutest;

// Builds a capture read of n 32-bit values on axis: command word 0x2000 + n, one width-2 item at
// parameter 0, and 2n + 2 reply words asked for (the count, two words per value, the sum); n = 10
// asks for 22.
Frame capture_frame(int id, std::uint8_t seq, int axis, std::size_t n) {
  return request(id, seq, 0, param_payload(static_cast<std::uint16_t>(0x2000 + n), {item(0, axis, 2)}),
                 static_cast<std::uint8_t>(2 * n + 2));
}

TEST_F(Card, CaptureRepliesCarryTheCountWaitingFirst) {
  std::vector<std::int32_t> values(130);
  std::iota(values.begin(), values.end(), -3);
  emu.feed_capture(kId, 3, values);
  emu.feed_capture(kId, 1, {7});
  struct Case {
    std::size_t asked;
    std::size_t held;  // M
    std::size_t sent;  // min(M, N)
  };
  const Case cases[] = {{120, 130, 120}, {10, 10, 10}, {10, 0, 0}, {0, 0, 0}};
  // next runs across all cases, so each reply must go on where the last stopped: 120 values, then
  // the last 10, then none.
  std::size_t next = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.asked);
    if (c.asked == 0) emu.feed_capture(kId, 3, {1, 2});  // N = 0 asks for the count only
    const Frame r = exchange(capture_frame(kId, ++seq, 3, c.asked));
    EXPECT_EQ(word_at(r, 16), 0);
    // A reply of 2n + 2 words is padded to 64 bytes: n = 120 gives 20 + 484 = 504 bytes, n = 0
    // gives 24 and so 64.
    ASSERT_EQ(r.size(), std::max<std::size_t>(64, 20 + 2 * (2 * c.asked + 2)));
    const std::size_t m = c.asked == 0 ? 2 : c.held;
    EXPECT_EQ(word_at(r, 20), m);
    // The sum starts at the count word, then adds each value's low and high word, kept to 16 bits.
    auto sum = static_cast<unsigned>(m);
    for (std::size_t i = 0; i < c.sent; ++i, ++next) {
      const auto lo = word_at(r, 22 + 4 * i), hi = word_at(r, 24 + 4 * i);
      EXPECT_EQ(static_cast<std::int32_t>(lo | (hi << 16)), values[next]) << i;
      sum += lo + hi;
    }
    // Value slots past those sent stay zero.
    for (std::size_t w = 1 + 2 * c.sent; w <= 2 * c.asked; ++w) EXPECT_EQ(word_at(r, 20 + 2 * w), 0) << w;
    EXPECT_EQ(word_at(r, 20 + 2 * (2 * c.asked + 1)), static_cast<std::uint16_t>(sum));
  }
  // The N = 0 read left its two values waiting.
  EXPECT_EQ(emu.capture_waiting(kId, 3), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(emu.capture_waiting(kId, 1), std::vector<std::int32_t>{7});  // other axes keep theirs
}

TEST_F(Card, TheLibrarysCaptureRequestIsAnswered) {
  emu.feed_capture(kId, 3, {1, -1, 2, 3});
  // N = 10 on axis 3, reply-length byte 22: four values, the sum at word 21.
  const Frame r = exchange(request(kId, ++seq, 0, {0x0003, 0xFFA5, 0x200A, 0x4C00, 0x6BAF}, 22));
  // Each value is sent low word first, so -1 becomes FFFF FFFF.
  const Words expect = {4, 1, 0, 0xFFFF, 0xFFFF, 2, 0, 3, 0};
  for (std::size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(word_at(r, 20 + 2 * i), expect[i]) << i;
  EXPECT_EQ(word_at(r, 20 + 2 * 21), static_cast<std::uint16_t>(4 + 1 + 0xFFFF + 0xFFFF + 2 + 3));
  EXPECT_TRUE(emu.capture_waiting(kId, 3).empty());
}

TEST_F(Card, BadCaptureReadsAreRefusedAndTakeNothing) {
  emu.feed_capture(kId, 2, {5, 6});
  struct Case {
    const char *name;
    Frame frame;
  };
  const std::vector<Case> cases = {
      {"axis not on the card", capture_frame(kId, 1, 4, 2)},
      {"reply-length byte", request(kId, 2, 0, param_payload(0x2002, {item(0, 2, 2)}), 5)},
      {"on a FIFO", request(kId, 3, 9, param_payload(0x2002, {item(0, 2, 2)}), 6)},
      {"width 1", request(kId, 4, 0, param_payload(0x2002, {item(0, 2, 1)}), 6)},
      {"parameter 5", request(kId, 5, 0, param_payload(0x2002, {item(5, 2, 2)}), 6)},
      {"two item words", request(kId, 6, 0, param_payload(0x2002, {item(0, 2, 2), 0}), 6)},
  };
  for (const auto &c : cases) {
    const Frame r = exchange(c.frame);
    // Each malformed read gets status word 2 (bit 1) and takes no value; axis 4 is off the card,
    // as the throw at the end shows.
    EXPECT_EQ(word_at(r, 16), 2) << c.name;
  }
  // A request the card is made to refuse takes nothing either.
  emu.set_faults({.status_word = 0x0001, .status_count = 1});
  // The injected status 0x0001 is answered once, and the values stay waiting.
  EXPECT_EQ(status_of(capture_frame(kId, ++seq, 2, 2)), 1);
  EXPECT_EQ(emu.capture_waiting(kId, 2), (std::vector<std::int32_t>{5, 6}));
  EXPECT_THROW(emu.feed_capture(kId, 4, {1}), std::out_of_range);
}

}  // namespace
