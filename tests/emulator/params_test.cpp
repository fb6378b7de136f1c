// Tests of the parameter store and of the read, write and bit-write requests.
#include <gtest/gtest.h>

#include "emu_test.h"

namespace {
using namespace emutest;

// A width-3 value is three 16-bit words, 48 bits in all, and param sign-extends it.
// 0x8000'1234'5678 has bit 47 set, so param gives 0x8000'1234'5678 - 2^48 = -0x7FFF'EDCB'A988. A
// wire read of width 1 or 2 returns only the low one or two words.
TEST_F(Card, WidthsStoreAndReturnLowWords) {
  wire_write(0, {{100, 2, 3, 0x8000'1234'5678}});
  EXPECT_EQ(emu.param(kId, 100, 2), -0x7FFF'EDCB'A988);  // sign-extended from 48 bits
  EXPECT_EQ(wire_read(100, 2, 1), 0x5678u);
  EXPECT_EQ(wire_read(100, 2, 2), 0x1234'5678u);
  EXPECT_EQ(wire_read(100, 2, 3), 0x8000'1234'5678u);
  // A narrower write replaces only its words.
  wire_write(0, {{100, 2, 1, 0xAAAA}});
  EXPECT_EQ(wire_read(100, 2, 3), 0x8000'1234'AAAAu);
  wire_write(0, {{100, 2, 2, 0x7777'6666}});
  EXPECT_EQ(wire_read(100, 2, 3), 0x8000'7777'6666u);

  emu.set_param(kId, 101, 0, -1);
  EXPECT_EQ(emu.param(kId, 101, 0), -1);
  // -1 kept as 48 bits reads back over the wire as three words of ones.
  EXPECT_EQ(wire_read(101, 0, 3), 0xFFFF'FFFF'FFFFu);
  // 0x7FFF'FFFF'FFFF is the largest positive 48-bit value, so it does not turn negative.
  emu.set_param(kId, 101, 0, 0x7FFF'FFFF'FFFF);
  EXPECT_EQ(emu.param(kId, 101, 0), 0x7FFF'FFFF'FFFF);
  // Address 1024, axis 4 and card 5 lie outside the store: 1023 and axis 3 are written elsewhere,
  // and only kId is served here.
  EXPECT_THROW(emu.param(kId, 1024, 0), std::out_of_range);
  EXPECT_THROW(emu.param(kId, 0, 4), std::out_of_range);
  EXPECT_THROW(emu.param(5, 0, 0), std::out_of_range);
}

TEST_F(Card, BatchesAreTakenInOrder) {
  // Items of one batch apply in order, so the later write to address 1 wins: 12, not 11.
  wire_write(0, {{1, 0, 1, 11}, {2, 1, 2, 0x20000}, {1, 0, 1, 12}, {1023, 3, 3, -2}});
  EXPECT_EQ(emu.param(kId, 1, 0), 12);
  EXPECT_EQ(emu.param(kId, 2, 1), 0x20000);
  EXPECT_EQ(emu.param(kId, 1023, 3), -2);
  // A read reply: all value words in order, then their sum.
  const Frame r = exchange(read_frame(kId, ++seq, {{2, 1, 2, 0}, {1, 0, 1, 0}, {1023, 3, 3, 0}}));
  // Words go low first. 0x20000 at width 2 gives 0x0000 and 0x0002, then 12, then -2 at width 3
  // gives 0xFFFE, 0xFFFF and 0xFFFF. These sum to 0x3000A, whose low 16 bits, 0x000A, form the
  // last word.
  const Words expect = {0x0000, 0x0002, 12, 0xFFFE, 0xFFFF, 0xFFFF, 0x000A};
  // Value words start at byte 20 of the reply, two bytes each.
  for (std::size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(word_at(r, 20 + 2 * i), expect[i]) << i;

  // The largest read (242 items) fits one frame; its reply is 20 + 2 x 243 bytes.
  Words headers(242, item(7, 1, 1));
  // There are 242 one-word items, and the 243 reply words asked for are their 242 values plus the
  // sum. The request comes to exactly 512 bytes.
  const Frame big = request(kId, ++seq, 0, param_payload(242, headers), 243);
  ASSERT_EQ(big.size(), 512u);
  EXPECT_EQ(exchange(big).size(), 20u + 2 * 243);
}

// 0xF0F0 | 0x000F = 0xF0FF, then ^ 0x0101 = 0xF1FE. Next, | 0 and ^ 0x8000 give 0x71FE. The upper
// words 0x1234'0000 are never touched.
TEST_F(Card, BitWriteIsOrThenXorOnTheLowWord) {
  emu.set_param(kId, 200, 1, 0x1234'0000'F0F0);
  EXPECT_EQ(status_of(bit_frame(kId, ++seq, 0, 200, 1, 0x000F, 0x0101)), 0);
  EXPECT_EQ(emu.param(kId, 200, 1), 0x1234'0000'F1FE);
  EXPECT_EQ(status_of(bit_frame(kId, ++seq, 0, 200, 1, 0, 0x8000)), 0);
  EXPECT_EQ(emu.param(kId, 200, 1), 0x1234'0000'71FE);
}

TEST_F(Card, FixedParameters) {
  // Per the reads below, the three numbers passed to add_card come back from parameter 634 on axis
  // 1, from 635 and from 511.
  emu.add_card(5, 2, 0xABCD, 0x0102);
  const Frame r =
      emu.receive(read_frame(5, 1, {{634, 1, 1, 0}, {635, 0, 1, 0}, {511, 0, 1, 0}}).data(), 64)[0];
  EXPECT_EQ(word_at(r, 20), 2);
  EXPECT_EQ(word_at(r, 22), 0xABCD);
  EXPECT_EQ(word_at(r, 24), 0x0102);
  // Identification words cannot be written over the wire; 307 takes anything.
  wire_write(0, {{511, 0, 1, 1}, {634, 0, 1, 9}, {635, 0, 1, 9}, {307, 0, 1, 0xFFFF}});
  // These are the fixture card's own values, unchanged by the writes to 511, 634 and 635 just
  // made.
  EXPECT_EQ(wire_read(511, 0, 1), 0x1F2Bu);
  EXPECT_EQ(wire_read(634, 0, 1), 4u);
  EXPECT_EQ(wire_read(635, 0, 1), 0x3412u);
  EXPECT_EQ(wire_read(307, 0, 1), 0xFFFFu);
  EXPECT_NE(wire_read(633, 0, 1), 0u);
}

TEST_F(Card, RefusedRequestsCarryStatusBitsAndChangeNothing) {
  emu.set_param(kId, 50, 0, 7);
  const Words ok_write = param_payload(0x4001, {item(50, 0, 1), 99});
  struct Case {
    const char *name;
    Frame frame;
    std::uint16_t status;
  };
  // with_word changes one word but leaves the old sum. Cases meant to fail on something other than
  // the checksum pass through resum as well.
  auto with_word = [&](Words p, std::size_t i, std::uint16_t v) {
    p[i] = v;
    return p;
  };
  // The sum covers words 1 up to the one before the last, and wraps at 16 bits. Word 0 is not
  // summed, so the "N and length word disagree" case keeps a valid sum without resum.
  auto resum = [](Words p) {
    unsigned s = 0;
    for (std::size_t i = 1; i + 1 < p.size(); ++i) s += p[i];
    p.back() = static_cast<std::uint16_t>(s);
    return p;
  };
  const std::vector<Case> cases = {
      {"payload checksum", request(kId, 1, 0, with_word(ok_write, 4, 1), 0), 0x0001},
      {"axis = axis count", write_frame(kId, 2, 0, {{50, 4, 1, 1}}), 0x0002},
      {"one bad axis refuses the batch", write_frame(kId, 3, 0, {{50, 0, 1, 1}, {51, 15, 1, 1}}), 0x0002},
      {"width field 11", request(kId, 4, 0, resum(with_word(ok_write, 3, 0xC000 | 50)), 0), 0x0002},
      {"marker", request(kId, 5, 0, resum(with_word(ok_write, 1, 0xFFA6)), 0), 0x0002},
      {"count word", request(kId, 6, 0, resum(with_word(ok_write, 2, 0x4002)), 0), 0x0002},
      {"N and length word disagree", request(kId, 7, 0, with_word(ok_write, 0, 3), 0), 0x0002},
      {"write asks for reply words", request(kId, 8, 0, ok_write, 3), 0x0002},
      {"bit write with width field 00",
       request(kId, 9, 0, param_payload(0x4000, {item(50, 0, 1), 0xFFFF, 0}), 0), 0x0002},
      {"bit write axis", bit_frame(kId, 10, 1, 50, 4, 0xFFFF, 0), 0x0002},
      {"unknown channel", request(kId, 11, 5, ok_write, 0), 0x0002},
      {"payload too short", request(kId, 12, 0, {2, 0xFFA5}, 0), 0x0002},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(status_of(c.frame), c.status) << c.name;
  }
  // 50 keeps 7 and 51 was never written, so no refused batch applied even part of itself. FIFO 1
  // stays empty, so the refused bit write on channel 1 was not queued.
  EXPECT_EQ(emu.param(kId, 50, 0), 7);
  EXPECT_EQ(emu.param(kId, 51, 3), 0);
  EXPECT_EQ(emu.fifo_fill(kId, 1), 0u);

  // Reads: the same checks, and no value words in a refusal.
  const std::vector<Case> reads = {
      {"axis", read_frame(kId, 20, {{634, 4, 1, 0}}), 0x0002},
      {"reply length byte", request(kId, 21, 0, param_payload(1, {item(634, 0, 2)}), 2), 0x0002},
      {"read on a FIFO channel", request(kId, 22, 9, param_payload(1, {item(634, 0, 1)}), 2), 0x0002},
      {"read of no items", request(kId, 23, 0, param_payload(0, {}), 1), 0x0002},
  };
  for (const auto &c : reads) {
    const Frame r = exchange(c.frame);
    EXPECT_EQ(word_at(r, 16), c.status) << c.name;
    // A refused read still answers with a full 64-byte frame, the status at byte 16 and no value
    // words.
    EXPECT_EQ(r.size(), 64u) << c.name;
  }
}

}  // namespace
