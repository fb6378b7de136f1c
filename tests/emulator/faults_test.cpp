// Tests of the fault injector.
#include <gtest/gtest.h>

#include "emu_test.h"

namespace {
using namespace emutest;

class Faulty : public Card {
 protected:
  Frame next_write() {
    ++seq;
    return write_frame(kId, seq, 0, {{40, 0, 1, seq}});
  }
};

TEST_F(Faulty, StatusWordReplacesTheStatus) {
  emu.set_faults({.status_word = 0x0004, .status_count = 2});
  EXPECT_EQ(status_of(next_write()), 4);
  EXPECT_EQ(emu.param(kId, 40, 0), seq);  // taken: no refusal bit
  EXPECT_EQ(status_of(read_frame(kId, ++seq, {{40, 0, 1, 0}})), 4);
  EXPECT_EQ(status_of(next_write()), 0);
  EXPECT_EQ(emu.faults().status_count, 0);

  // A refusal bit means the card did not take the request.
  emu.set_faults({.status_word = 0x0001, .status_count = 1});
  const auto before = emu.param(kId, 40, 0);
  EXPECT_EQ(status_of(next_write()), 1);
  EXPECT_EQ(emu.param(kId, 40, 0), before);
  emu.set_faults({.status_word = 0x0002, .status_count = 1});
  EXPECT_EQ(status_of(write_frame(kId, ++seq, 9, {{41, 0, 1, 1}})), 2);
  EXPECT_EQ(emu.fifo_fill(kId, 2), 0u);
  EXPECT_EQ(emu.param(kId, 41, 0), 0);
  EXPECT_EQ(emu.requests(kId), 5u);
}

TEST_F(Faulty, DropStillExecutes) {
  emu.set_faults({.drop = 2});
  EXPECT_TRUE(send(next_write()).empty());
  EXPECT_EQ(emu.param(kId, 40, 0), seq);
  EXPECT_TRUE(send(next_write()).empty());
  EXPECT_EQ(status_of(next_write()), 0);
  EXPECT_EQ(emu.requests(kId), 3u);
}

TEST_F(Faulty, CorruptedReplies) {
  struct Case {
    Faults faults;
    bool wrong_seq, wrong_sum;
  };
  const Case cases[] = {
      {{.bad_checksum = 1, .wrong_sequence = 1}, true, true},
      {{.wrong_sequence = 1}, true, false},  // the header checksum is right for the wrong byte
      {{.bad_checksum = 1}, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "wrong_seq " << c.wrong_seq << " wrong_sum " << c.wrong_sum);
    emu.set_faults(c.faults);
    const Frame f = next_write();
    const auto out = send(f);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][14] != f[14], c.wrong_seq);
    EXPECT_EQ(sum9(out[0]) != word_at(out[0], 18), c.wrong_sum);
  }
  exchange(next_write());  // back to normal
}

TEST_F(Faulty, LateDuplicateComesBeforeTheFollowingReply) {
  emu.set_faults({.late_duplicate = 1});
  const Frame first = next_write();
  const Frame reply1 = exchange(first);
  const Frame second = next_write();
  auto out = send(second);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], reply1);
  EXPECT_TRUE(is_reply(out[1], kId, second[14]));
  EXPECT_EQ(send(next_write()).size(), 1u);

  // Dropped and duplicated: the reply arrives late only, as after a resend.
  emu.set_faults({.drop = 1, .late_duplicate = 1});
  const Frame third = next_write();
  EXPECT_TRUE(send(third).empty());
  out = send(third);  // the resend, same sequence byte
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(is_reply(out[0], kId, third[14]));
  EXPECT_TRUE(is_reply(out[1], kId, third[14]));
}

TEST_F(Faulty, ShortReplyCutsReadsOnly) {
  emu.set_param(kId, 60, 0, 0x0003'0002'0001);
  emu.set_faults({.short_reply = 1});
  exchange(next_write());  // a write does not use it up
  auto r = exchange(read_frame(kId, ++seq, {{60, 0, 3, 0}, {60, 0, 1, 0}}));
  EXPECT_EQ(r.size(), 20u + 2 * 3);  // 4 value words minus the last; no checksum, no padding
  EXPECT_EQ(word_at(r, 20), 1);
  EXPECT_EQ(word_at(r, 24), 3);
  r = exchange(read_frame(kId, ++seq, {{60, 0, 1, 0}}));
  EXPECT_EQ(r.size(), 64u);
  emu.set_faults({.short_reply = 1});
  EXPECT_EQ(exchange(read_frame(kId, ++seq, {{60, 0, 1, 0}})).size(), 20u);
}

TEST_F(Faulty, ForeignFramesPrecedeEveryReply) {
  emu.set_faults({.foreign_frames = 5});
  for (int round = 0; round < 2; ++round) {
    const Frame f = read_frame(kId, ++seq, {{634, 0, 1, 0}});
    const auto out = send(f);
    ASSERT_EQ(out.size(), 6u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_FALSE(is_reply(out[i], kId, f[14])) << i;
      EXPECT_EQ(Frame(out[i].begin(), out[i].begin() + 6), Frame(6, 0xFF)) << "broadcast " << i;
    }
    EXPECT_TRUE(is_reply(out[5], kId, f[14]));
    EXPECT_EQ(word_at(out[5], 20), 4);
  }
  EXPECT_EQ(emu.faults().foreign_frames, 5);
}

// Card-scoped faults: a card's own faults touch that card's replies only and
// fire before the shared ones; its held-back duplicate waits for its own next reply.
TEST_F(Faulty, CardFaultsStayWithTheirCard) {
  constexpr int kOther = 5;
  emu.add_card(kOther);
  auto other_write = [&](std::uint16_t value) {
    ++seq;
    return write_frame(kOther, seq, 0, {{40, 0, 1, value}});
  };

  emu.set_card_faults(kOther, {.status_word = 0x0002, .status_count = 1, .drop = 1});
  EXPECT_EQ(status_of(next_write()), 0);  // the other card's faults leave this card alone
  EXPECT_EQ(emu.param(kId, 40, 0), seq);
  auto out = send(other_write(7));  // refused for good, and the reply dropped
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(emu.param(kOther, 40, 0), 0);
  out = send(other_write(8));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(word_at(out[0], 16), 0);
  EXPECT_EQ(emu.param(kOther, 40, 0), 8);

  // Own faults first, then the shared ones.
  emu.set_faults({.status_word = 0x0008, .status_count = 1});
  emu.set_card_faults(kId, {.status_word = 0x0004, .status_count = 1});
  EXPECT_EQ(status_of(next_write()), 4);
  EXPECT_EQ(status_of(next_write()), 8);
  EXPECT_EQ(status_of(next_write()), 0);

  // A card's late duplicate goes out before its own next reply, not another card's.
  emu.set_card_faults(kId, {.late_duplicate = 1, .foreign_frames = 2});
  out = send(next_write());
  ASSERT_EQ(out.size(), 3u);  // two foreign frames, the reply
  const Frame reply = out[2];
  out = send(other_write(9));
  ASSERT_EQ(out.size(), 1u);  // neither the duplicate nor this card's foreign frames
  EXPECT_TRUE(is_reply(out[0], kOther, seq));
  const Frame again = next_write();
  out = send(again);
  ASSERT_EQ(out.size(), 4u);  // two foreign frames, the duplicate, the reply
  EXPECT_EQ(out[2], reply);
  EXPECT_TRUE(is_reply(out[3], kId, again[14]));

  emu.clear_faults();
  EXPECT_EQ(emu.card_faults(kId).foreign_frames, 0);
  EXPECT_EQ(send(next_write()).size(), 1u);
  EXPECT_THROW(emu.set_card_faults(9, {}), std::out_of_range);
}

}  // namespace
