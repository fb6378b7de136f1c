// Tests of the service channels and of the acknowledgement of the later request kinds.
#include <gtest/gtest.h>

#include "emu_test.h"

namespace {
using namespace emutest;

TEST_F(Card, LaterKindsAndServiceChannelsAreAcknowledged) {
  struct Case {
    const char *name;
    std::uint8_t channel;
    Words payload;
    std::uint8_t reply_words;
    std::uint16_t reply = 0;  // every reply word
  };
  const std::vector<Case> cases = {
      {"line segment", 9, param_payload(0x8001, {1, 2}), 0},
      {"arc-line with velocities", 10, param_payload(0xE001, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0xFFFF}), 0},
      {"event installation", 1, param_payload(0x6001, {0x2A02, 12, 0, 1000, 0, 0, 23, 1}), 0},
      {"capture read", 0, param_payload(0x200A, {0x4C00}), 22},
      {"contour data", 4, {3, 1, 2, 3, 6}, 0},
      {"service send", 2, {0x0005}, 0},
      {"service fetch", 3, {}, 4},
      {"serial byte", 15, {0x00A5}, 1, 0xFF},  // no memory selected: the line floats high
      {"select line", 14, {1}, 0},
  };
  for (const auto &c : cases) {
    const Frame r = exchange(request(kId, ++seq, c.channel, c.payload, c.reply_words));
    EXPECT_EQ(word_at(r, 16), 0) << c.name;
    ASSERT_GE(r.size(), 20u + 2 * c.reply_words) << c.name;
    for (int i = 0; i < c.reply_words; ++i) EXPECT_EQ(word_at(r, 20 + 2 * i), c.reply) << c.name;
  }
  EXPECT_EQ(emu.requests(kId), cases.size());
}

}  // namespace
