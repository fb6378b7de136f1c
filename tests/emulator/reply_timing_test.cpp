// Tests of a card that takes its time: replies held for the reply delay, one
// request at a time per card in arrival order, each card on its own turn,
// jitter, faults and logs on the delayed road, the bound on waiting requests,
// and the control commands.  The clock is the test's own (microseconds).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu_test.h"

namespace {
using namespace emutest;
using qelemu::ReplyTiming;

class Delayed : public Card {
 protected:
  void arrive(const Frame &f, std::uint64_t at) { emu.arrive(f.data(), f.size(), at); }
  // The sequence bytes of the replies due by `at`.
  std::vector<int> due_seqs(std::uint64_t at) {
    std::vector<int> seqs;
    for (const Frame &f : emu.due(at)) seqs.push_back(f[14]);
    return seqs;
  }
};

TEST_F(Delayed, CardTakesUpOneRequestAtATimeAndAnswersInOrder) {
  emu.set_reply_timing({.delay_us = 100});
  // Three writes of one parameter arrive together; each is carried out when
  // the card takes it up, after the reply to the one before has gone out.
  arrive(write_frame(kId, 1, 0, {{307, 0, 1, 11}}), 0);
  arrive(write_frame(kId, 2, 0, {{307, 0, 1, 22}}), 10);
  arrive(write_frame(kId, 3, 0, {{307, 0, 1, 33}}), 20);
  EXPECT_TRUE(due_seqs(0).empty());
  EXPECT_EQ(emu.param(kId, 307, 0), 11);  // taken up at once, its reply held
  EXPECT_EQ(emu.next_due_us(), 100u);
  EXPECT_TRUE(due_seqs(99).empty());
  EXPECT_EQ(due_seqs(100), std::vector<int>{1});
  EXPECT_EQ(emu.param(kId, 307, 0), 22);
  EXPECT_EQ(emu.requests(kId), 2u);
  EXPECT_EQ(due_seqs(250), std::vector<int>{2});
  EXPECT_EQ(emu.param(kId, 307, 0), 33);
  EXPECT_EQ(emu.next_due_us(), 300u);
  // A late caller gets everything due at once, still in order.
  arrive(read_frame(kId, 4, {{307, 0, 1, 0}}), 260);
  const std::vector<Frame> out = emu.due(1000);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0][14], 3);
  EXPECT_TRUE(is_reply(out[1], kId, 4));
  EXPECT_EQ(word_at(out[1], 20), 33);  // the read saw every write before it
  EXPECT_FALSE(emu.next_due_us().has_value());
}

TEST_F(Delayed, WithoutDelayTheReplyIsDueAtOnce) {
  arrive(write_frame(kId, 5, 0, {{307, 0, 1, 1}}), 40);
  EXPECT_EQ(due_seqs(40), std::vector<int>{5});
}

TEST_F(Delayed, EachCardTakesItsOwnTurn) {
  emu.add_card(4);
  emu.set_reply_timing({.delay_us = 100});
  emu.set_card_reply_timing(kId, {.delay_us = 1000});
  EXPECT_EQ(emu.card_reply_timing(kId).delay_us, 1000u);
  EXPECT_EQ(emu.card_reply_timing(4).delay_us, 100u);
  arrive(write_frame(kId, 1, 0, {{307, 0, 1, 1}}), 0);
  arrive(write_frame(kId, 2, 0, {{307, 0, 1, 2}}), 0);
  arrive(write_frame(4, 9, 0, {{307, 0, 1, 1}}), 0);
  EXPECT_EQ(due_seqs(100), std::vector<int>{9});  // card 4 is not held behind card 3
  EXPECT_EQ(due_seqs(1000), std::vector<int>{1});
  EXPECT_EQ(due_seqs(2000), std::vector<int>{2});
  emu.clear_card_reply_timing(kId);
  EXPECT_EQ(emu.card_reply_timing(kId).delay_us, 100u);
  EXPECT_THROW(emu.set_card_reply_timing(9, {}), std::out_of_range);
  EXPECT_THROW(emu.set_reply_timing({.delay_us = qelemu::kMaxReplyDelayUs + 1}), std::invalid_argument);
}

TEST_F(Delayed, JitterStaysInItsRangeAndKeepsTheOrder) {
  emu.set_reply_timing({.delay_us = 200, .jitter_us = 50});
  std::uint64_t t = 0;
  std::vector<std::uint64_t> gaps;
  for (int i = 1; i <= 40; ++i) {
    arrive(write_frame(kId, static_cast<std::uint8_t>(i), 0, {{307, 0, 1, i}}), t);
    EXPECT_TRUE(emu.due(t).empty());  // taken up, the reply held
    ASSERT_TRUE(emu.next_due_us().has_value());
    const std::uint64_t at = *emu.next_due_us();
    EXPECT_TRUE(emu.due(at - 1).empty());
    EXPECT_EQ(due_seqs(at), std::vector<int>{i});
    gaps.push_back(at - t);
    t = at;
  }
  for (auto g : gaps) {
    EXPECT_GE(g, 200u);
    EXPECT_LE(g, 250u);
  }
  EXPECT_NE(*std::min_element(gaps.begin(), gaps.end()), *std::max_element(gaps.begin(), gaps.end()));
}

TEST_F(Delayed, FaultsAndLogsWorkOnTheDelayedRoad) {
  std::vector<std::string> log;
  emu.set_log([&](const std::string &line) { log.push_back(line); });
  emu.set_reply_timing({.delay_us = 500});
  Faults f;
  f.drop = 1;
  f.foreign_frames = 1;
  emu.set_faults(f);
  arrive(write_frame(kId, 1, 0, {{307, 0, 1, 7}}), 1'000'000);
  arrive(write_frame(kId, 2, 0, {{307, 0, 1, 8}}), 1'000'100);
  // The dropped reply still took the card its time; only the foreign frame goes out.
  EXPECT_EQ(emu.due(1'000'500).size(), 1u);
  const std::vector<Frame> second = emu.due(1'001'000);
  ASSERT_EQ(second.size(), 2u);  // a foreign frame, then the reply
  EXPECT_TRUE(is_reply(second[1], kId, 2));
  EXPECT_EQ(emu.param(kId, 307, 0), 8);
  ASSERT_EQ(log.size(), 5u);  // two received, one foreign, one foreign and a reply sent
  EXPECT_EQ(log[0].rfind("1.000000 >card", 0), 0u) << log[0];
  EXPECT_EQ(log[1].rfind("1.000100 >card", 0), 0u) << log[1];
  EXPECT_EQ(log[4].rfind("1.001000 <card", 0), 0u) << log[4];
}

TEST_F(Delayed, WaitingRequestsAreBounded) {
  emu.set_reply_timing({.delay_us = 10});
  for (std::size_t i = 0; i < qelemu::kWaitingLimit + 20; ++i)
    arrive(write_frame(kId, static_cast<std::uint8_t>(i), 0, {{307, 0, 1, 1}}), 0);
  EXPECT_EQ(emu.due(1'000'000).size(), qelemu::kWaitingLimit);
  EXPECT_EQ(emu.requests(kId), qelemu::kWaitingLimit);
  // Frames for no served card, and broken ones, never wait.
  arrive(write_frame(9, 1, 0, {{307, 0, 1, 1}}), 0);
  Frame broken = write_frame(kId, 1, 0, {{307, 0, 1, 1}});
  broken[18] ^= 1;
  arrive(broken, 0);
  EXPECT_FALSE(emu.next_due_us().has_value());
}

TEST(ReplyControl, CommandsChangeTheTimingAtRunTime) {
  Emulator emu;
  emu.add_card(2);
  emu.add_card(5);
  struct Case {
    const char *command, *answer;
  };
  const Case cases[] = {
      {"reply-timing", "ok 0 0"},
      {"reply-delay-us 150", "ok"},
      {"reply-jitter-us 20", "ok"},
      {"reply-timing", "ok 150 20"},
      {"card 5 reply-delay-us 500", "ok"},
      {"card 5 reply-timing", "ok 500 20"},
      {"card 2 reply-timing", "ok 150 20"},
      {"reply-delay-us 10000001", "error: bad microseconds '10000001'"},
      {"reply-delay-us", "error: wrong number of arguments for 'reply-delay-us'"},
      {"card 7 reply-delay-us 1", "error: no card with id 7"},
  };
  for (const auto &c : cases) EXPECT_EQ(qelemu::run_control_command(emu, c.command), c.answer) << c.command;
  EXPECT_EQ(emu.reply_timing(), (ReplyTiming{150, 20}));
  EXPECT_EQ(emu.card_reply_timing(5), (ReplyTiming{500, 20}));
}

}  // namespace
