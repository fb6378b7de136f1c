// What goes on the wire: the worked examples byte for byte, frame lengths and
// limits, item encoding, sequence bytes and card addresses.
#include "fixture.h"

namespace qeltest {
namespace {

class WireTest : public CardTest {};

TEST_F(WireTest, WorkedExamplesByteExact) {
  emu.add_card(3, 4);
  QELHandle h = Open(3);
  ASSERT_NE(h, nullptr);
  std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  Bytes open_read = qelwire::kExampleOpenRead;
  open_read.resize(64, 0);  // a new handle's frame buffer is zeroed
  EXPECT_EQ(sent[0], open_read);

  // The card's answer to it, as the library saw it.
  qelemu::Emulator peer;
  peer.add_card(3, 4);
  auto replies = peer.receive(sent[0].data(), sent[0].size());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(StartsWith(replies[0], qelwire::kExampleOpenReadReply));

  ASSERT_EQ(QEL_SetParam16(h, 12, 0x1234, 1, 0), QEL_OK);
  const Bytes write = LastSent();
  EXPECT_EQ(write.size(), 64u);
  EXPECT_TRUE(StartsWith(write, qelwire::kExampleWrite));
  EXPECT_EQ(emu.param(3, 12, 1), 0x1234);
  replies = peer.receive(write.data(), write.size());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(StartsWith(replies[0], qelwire::kExampleWriteAck));
}

// Batch writes of width-1 items plus one wider item, sized to hit the limits.
struct LengthCase {
  int width1_items;
  int width2_items;
  std::size_t frame_bytes;  // 0: refused with 13
};

TEST_F(WireTest, WriteFrameLengthFollowsPayload) {
  QELHandle h = Open();
  const LengthCase cases[] = {
      {9, 0, 64},     // 22 payload words
      {8, 1, 66},     // 23
      {121, 0, 512},  // 246
      {120, 1, 0},    // 247
      {122, 0, 0},    // 248
  };
  for (const LengthCase &c : cases) {
    std::vector<ParamItem> items;
    for (int i = 0; i < c.width1_items; ++i) items.push_back({static_cast<int16_t>(100 + i), 0, 1, i});
    for (int i = 0; i < c.width2_items; ++i) items.push_back({900, 1, 2, 0x12345678});
    const int before = Sends();
    const int32_t status = QEL_SetMulParam(h, items.data(), static_cast<int32_t>(items.size()), 0);
    if (c.frame_bytes == 0) {
      EXPECT_EQ(status, QEL_ERANGE) << c.width1_items;
      EXPECT_EQ(Sends(), before);
    } else {
      ASSERT_EQ(status, QEL_OK) << c.width1_items;
      const Bytes f = LastSent();
      EXPECT_EQ(f.size(), c.frame_bytes);
      EXPECT_EQ(f[16], (f.size() == 64 ? 22 : (f.size() - 20) / 2));
      EXPECT_EQ(f[17], 0);  // writes ask for no reply words
      EXPECT_EQ(emu.param(0, 100 + c.width1_items - 1, 0), c.width1_items - 1);
    }
  }
  // The handle stays usable after a refusal.
  EXPECT_EQ(QEL_SetParam16(h, 307, 7, 0, 0), QEL_OK);
}

TEST_F(WireTest, ReadLimits) {
  QELHandle h = Open();
  std::vector<ParamItem> items(243, ParamItem{307, 0, 1, 0});
  int before = Sends();
  EXPECT_EQ(QEL_GetMulParam(h, items.data(), 243), QEL_ERANGE);
  EXPECT_EQ(Sends(), before);
  ASSERT_EQ(QEL_GetMulParam(h, items.data(), 242), QEL_OK);
  const Bytes f = LastSent();
  EXPECT_EQ(f.size(), 512u);
  EXPECT_EQ(f[17], 243);  // 242 widths + 1

  // Widths adding up to more than 254 cannot be asked for.
  std::vector<ParamItem> wide(85, ParamItem{307, 0, 3, 0});  // 255 words
  before = Sends();
  EXPECT_EQ(QEL_GetMulParam(h, wide.data(), 85), QEL_EINVAL);
  EXPECT_EQ(Sends(), before);
  EXPECT_EQ(QEL_GetMulParam(h, wide.data(), 84), QEL_OK);  // 252 words
}

TEST_F(WireTest, ValueWordsAndSigns) {
  QELHandle h = Open();
  ASSERT_EQ(QEL_SetParam48(h, 20, 0x0001800000000005LL, 2, 0), QEL_OK);
  EXPECT_EQ(PayloadWords(LastSent()),
            (std::vector<uint16_t>{0x0006, 0xFFA5, 0x4001, 0x8814, 0x0005, 0x0000, 0x8000, 0x47BF}));

  struct {
    int64_t card;
    int64_t expect;
  } const reads48[] = {
      {0x800000000000LL, -140737488355328LL},
      {0x7FFFFFFFFFFFLL, 140737488355327LL},
      {-1, -1},
  };
  for (const auto &c : reads48) {
    emu.set_param(0, 21, 1, c.card);
    int64_t v = 0;
    ASSERT_EQ(QEL_GetParam48(h, 21, &v, 1), QEL_OK);
    EXPECT_EQ(v, c.expect);
  }

  emu.set_param(0, 22, 0, 0x0000ABCD1234LL);
  int32_t v32 = 0;
  ASSERT_EQ(QEL_GetParam32(h, 22, &v32, 0), QEL_OK);
  EXPECT_EQ(static_cast<uint32_t>(v32), 0xABCD1234u);  // first reply word is the low half
  ASSERT_EQ(QEL_SetParam32(h, 23, -2, 3, 0), QEL_OK);
  EXPECT_EQ(emu.param(0, 23, 3) & 0xFFFFFFFF, 0xFFFFFFFE);

  // A batch read fills each item by its width and leaves the other words alone.
  emu.set_param(0, 30, 0, 0x1111);
  emu.set_param(0, 31, 1, 0x22223333);
  emu.set_param(0, 32, 2, 0x800000000001LL);
  ParamItem items[3] = {{30, 0, 1, 0x7777000000000000LL}, {31, 1, 2, 0}, {32, 2, 3, 0}};
  ASSERT_EQ(QEL_GetMulParam(h, items, 3), QEL_OK);
  EXPECT_EQ(int64_t{items[0].value}, 0x7777000000001111LL);
  EXPECT_EQ(int64_t{items[1].value}, 0x22223333LL);
  EXPECT_EQ(int64_t{items[2].value}, static_cast<int64_t>(0xFFFF800000000001ULL));
}

TEST_F(WireTest, SequenceByteWrapsAndCountsEveryRequest) {
  QELHandle h = Open();  // the open's read carried 1
  for (int i = 2; i <= 300; ++i) {
    ASSERT_EQ(QEL_SetParam16(h, 307, static_cast<uint16_t>(i), 0, 0), QEL_OK);
    ASSERT_EQ(LastSent()[14], i & 0xFF) << i;
  }
}

TEST_F(WireTest, CardIdsAliasTheirLowSixBits) {
  emu.add_card(1, 4);
  QELHandle h65 = Open(65);
  ASSERT_NE(h65, nullptr);
  EXPECT_EQ(LastSent()[0], 1);
  ASSERT_EQ(QEL_SetParam16(h65, 40, 0x55, 0, 0), QEL_OK);
  EXPECT_EQ(emu.param(1, 40, 0), 0x55);
  QELHandle h64 = Open(64);
  ASSERT_NE(h64, nullptr);
  uint16_t v = 1;
  ASSERT_EQ(QEL_GetParam16(h64, 40, &v, 0), QEL_OK);
  EXPECT_EQ(v, 0);  // card 0, not card 1
}

TEST_F(WireTest, BitWritesAndWaitCommands) {
  QELHandle h = Open();
  emu.set_param(0, 50, 0, 0x00F0);
  ASSERT_EQ(QEL_SetParamBit(h, 50, 0, 2, 0, 0), QEL_OK);  // any nonzero level sets
  EXPECT_EQ(PayloadWords(LastSent()),
            (std::vector<uint16_t>{5, 0xFFA5, 0x4000, 0x4032, 0x0001, 0x0000, 0x7FD8}));
  ASSERT_EQ(QEL_SetParamBit(h, 50, 4, 0, 0, 0), QEL_OK);
  ASSERT_EQ(QEL_TurnParamBit(h, 50, 15, 0, 0), QEL_OK);
  ASSERT_EQ(QEL_ORXORParam(h, 50, 0x0100, 0x0001, 0, 0), QEL_OK);
  EXPECT_EQ(emu.param(0, 50, 0), 0x81E0);
  uint16_t bit = 7;
  ASSERT_EQ(QEL_GetParamBit(h, 50, &bit, 15, 0), QEL_OK);
  EXPECT_EQ(bit, 1);
  ASSERT_EQ(QEL_GetParamBit(h, 50, &bit, 0, 0), QEL_OK);
  EXPECT_EQ(bit, 0);

  // A wait for ever in FIFO 1: the five registers in one frame on channel 1.
  ASSERT_EQ(QEL_WaitTime(h, 0, 1), QEL_OK);
  Bytes f = LastSent();
  EXPECT_EQ(f[15], 1);
  EXPECT_EQ(PayloadWords(f),
            (std::vector<uint16_t>{0x000D, 0xFFA5, 0x4005, 0x01E0, 0x0000, 0x01DF, 0xFFFF, 0x01EA, 633,
                                   0x01EB, 0x0000, 0x41EC, 0xFFFF, 0xFFFF, 0x8BA0}));
  EXPECT_EQ(emu.fifo_fill(0, 1), 1u);  // held at the wait

  // The watched axis may equal the axis count; one more is refused.
  ASSERT_EQ(QEL_WaitParamBit(h, 60, 3, 1, 100, 4, 2), QEL_OK);
  f = LastSent();
  EXPECT_EQ(f[15], 9);
  EXPECT_EQ(PayloadWords(f)[4], 0x0008);  // value = mask when level is set
  EXPECT_EQ(PayloadWords(f)[10], 4);      // watched axis
  EXPECT_EQ(QEL_WaitParam(h, 60, 1, 100, 5, 3), QEL_EAXIS);
  ASSERT_EQ(QEL_WaitParam(h, 60, 1, 100, 0, 3), QEL_OK);
  EXPECT_EQ(LastSent()[15], 10);
}

}  // namespace
}  // namespace qeltest
