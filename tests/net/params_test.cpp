// Parameter reads and writes of every width, batches and bit writes, checked
// on both sides: the words in the request frame and the value the card holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "net_support.h"

namespace qeltest {
namespace {

using qelwire::ItemHeader;
using ::testing::ElementsAreArray;

// Each test gets its own card 0 handle; SetUp stops the test when the open failed, and Card's
// destructor closes the handle at teardown.
class Params : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(card_.open_status(), QEL_OK); }
  QELHandle h() const { return card_.get(); }
  Card card_{kCard0};
};

// Width counts 16-bit words: widths 1 and 2 narrow the value by cast before the call, any other
// width passes all 64 bits to SetParam48; FIFO selector 0 throughout.
std::int32_t WriteWidth(QELHandle h, int width, int address, std::int64_t value, int axis) {
  switch (width) {
    case 1:
      return QEL_SetParam16(h, address, static_cast<std::uint16_t>(value), axis, 0);
    case 2:
      return QEL_SetParam32(h, address, static_cast<std::int32_t>(value), axis, 0);
    default:
      return QEL_SetParam48(h, address, value, axis, 0);
  }
}

// Width 1 zero-extends through uint16_t and width 2 sign-extends through int32_t into out; width 3
// lets GetParam48 fill out itself.
std::int32_t ReadWidth(QELHandle h, int width, int address, int axis, std::int64_t &out) {
  std::int32_t status = 0;
  if (width == 1) {
    std::uint16_t v = 0;
    status = QEL_GetParam16(h, address, &v, axis);
    out = v;
  } else if (width == 2) {
    std::int32_t v = 0;
    status = QEL_GetParam32(h, address, &v, axis);
    out = v;
  } else {
    status = QEL_GetParam48(h, address, &out, axis);
  }
  return status;
}

// Single writes: the item on the wire, what the card stores, what reads give back.
TEST_F(Params, SingleWritesAndReadsOfEveryWidth) {
  struct Case {
    int width, address, axis;
    std::int64_t value;
    std::vector<std::uint16_t> words;  // value words on the wire, low first
    std::int64_t stored;               // as the card holds it (48 bits, sign-extended)
    std::int64_t read_back;            // what the matching QEL_GetParamN returns
  };
  // Two worked cases: INT32_MIN at width 2 is held by the card as the positive 0x80000000, since
  // bit 47 is clear, yet GetParam32 returns INT32_MIN; 0x0001'8000'0000'0005 at width 3 loses the
  // bits above 48, and bit 47 of the rest makes the card hold -0x7FFF'FFFF'FFFB.
  const Case cases[] = {
      {1, 100, 0, 0xFFFF, {0xFFFF}, 0xFFFF, 0xFFFF},
      {1, 1023, 3, 0x8001, {0x8001}, 0x8001, 0x8001},
      {2, 101, 1, INT32_MIN, {0x0000, 0x8000}, 0x80000000, INT32_MIN},
      {2, 102, 2, 0x12345678, {0x5678, 0x1234}, 0x12345678, 0x12345678},
      {3, 103, 0, 0x0001'8000'0000'0005, {0x0005, 0x0000, 0x8000}, -0x7FFF'FFFF'FFFB, -0x7FFF'FFFF'FFFB},
      {3, 104, 3, 0x7FFF'FFFF'FFFF, {0xFFFF, 0xFFFF, 0x7FFF}, 140737488355327, 140737488355327},
      {3, 105, 1, 0x8000'0000'0000, {0x0000, 0x0000, 0x8000}, -140737488355328, -140737488355328},
      {3, 106, 2, -2, {0xFFFE, 0xFFFF, 0xFFFF}, -2, -2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " parameter " << c.address << " axis "
                                    << c.axis);
    // Zeroing the parameter first means the stored value can only come from this write.
    EmuSetParam(kCard0, c.address, c.axis, 0);
    LogWindow log(kCard0);
    ASSERT_EQ(WriteWidth(h(), c.width, c.address, c.value, c.axis), QEL_OK);
    const auto requests = log.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto words = PayloadWords(requests[0]);
    // count, marker, command word, item header, value words, checksum
    qelwire::Words item = {ItemHeader(c.address, c.axis, c.width)};
    item.insert(item.end(), c.words.begin(), c.words.end());
    // Seal builds the expected payload from the write command word with an item count of 1 and the
    // single item; only that many words are compared, since a 64-byte frame carries padding after
    // them.
    const qelwire::Words expect = qelwire::Seal(qelwire::kCommandWrite | 1, item);
    ASSERT_GE(words.size(), expect.size());
    EXPECT_THAT(
        std::vector<std::uint16_t>(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(expect.size())),
        ElementsAreArray(expect));
    EXPECT_EQ(requests[0].bytes[15], 0) << "channel byte";
    EXPECT_EQ(requests[0].bytes[16], expect.size()) << "payload words";
    EXPECT_EQ(requests[0].bytes[17], 0) << "a write asks for no reply words";
    EXPECT_EQ(EmuParam(kCard0, c.address, c.axis), c.stored);
    // got starts at 0x5A5A, which no case reads back, so a read that reports QEL_OK without
    // writing got still fails.
    std::int64_t got = 0x5A5A;
    ASSERT_EQ(ReadWidth(h(), c.width, c.address, c.axis, got), QEL_OK);
    EXPECT_EQ(got, c.read_back);
  }
}

// Reads of values the card holds: word order and sign extension.
TEST_F(Params, ReadsDecodeWordOrderAndSign) {
  struct Case {
    int width;
    std::int64_t card_value;
    std::int64_t expect;
  };
  // Each read keeps only its width's low words: 0x1'0002'0003 read at width 1 gives 0x0003, and
  // 0x8000'0001 at width 2 is reinterpreted as INT32_MIN + 1.
  const Case cases[] = {
      {1, 0xBEEF, 0xBEEF},
      {1, 0x1'0002'0003, 0x0003},  // the low word only
      {2, 0x0001'0002, 0x0001'0002},
      {2, 0x8000'0001, INT32_MIN + 1},
      {3, 0x8000'0000'0000, -140737488355328},
      {3, 0x7FFF'FFFF'FFFF, 140737488355327},
      {3, 0x0000'0001'0002, 0x0001'0002},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " card value 0x" << std::hex << c.card_value);
    EmuSetParam(kCard0, 110, 2, c.card_value);
    std::int64_t got = 0;
    ASSERT_EQ(ReadWidth(h(), c.width, 110, 2, got), QEL_OK);
    EXPECT_EQ(got, c.expect);
  }
}

// A batch goes out as one frame; a read batch fills each item's low words and
// sign-extends width 3 only, leaving the other words of narrower items alone.
TEST_F(Params, MixedBatchWriteAndReadInOneFrameEach) {
  std::vector<ParamItem> items;
  // Parameters 200 to 259 with widths cycling 1, 2, 3 and axes 0 to 3; even items are negative and
  // odd ones positive, so each width sees both signs, e.g. item 0 is width 1 with -0x10001, item 1
  // width 2 with 0x20406.
  for (int i = 0; i < 60; ++i) {
    const auto width = static_cast<std::uint16_t>(1 + i % 3);
    const std::int64_t value = (i % 2 == 0) ? -(i + 1) * 0x10001LL : (i + 1) * 0x1'0203LL;
    items.push_back(
        ParamItem{static_cast<std::int16_t>(200 + i), static_cast<std::uint16_t>(i % kAxes), width, value});
  }
  LogWindow log(kCard0);
  ASSERT_EQ(QEL_SetMulParam(h(), items.data(), static_cast<std::int32_t>(items.size()), 0), QEL_OK);

  // The sentinel fills every value so that words the read leaves alone stay visible.
  const std::int64_t kSentinel = 0x7777'7777'7777'7777;
  std::vector<ParamItem> back = items;
  for (auto &it : back) it.value = kSentinel;
  ASSERT_EQ(QEL_GetMulParam(h(), back.data(), static_cast<std::int32_t>(back.size())), QEL_OK);
  // One request for the write and one for the read shows that each batch went out as a single
  // frame.
  EXPECT_EQ(log.RequestCount(), 2u);

  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "item " << i << " width " << items[i].width);
    // Example: item 0 has width 1 and value -0x10001, whose low 16 bits are 0xFFFF, so it expects
    // 0x7777'7777'7777'FFFF; a width-3 value is shifted up 16 and arithmetically back down, which
    // sign-extends its low 48 bits.
    const unsigned bits = 16u * items[i].width;
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    const std::uint64_t low = static_cast<std::uint64_t>(items[i].value) & mask;
    std::int64_t expect = 0;
    if (items[i].width == 3) {
      expect = static_cast<std::int64_t>(low << 16) >> 16;
    } else {
      expect = static_cast<std::int64_t>((static_cast<std::uint64_t>(kSentinel) & ~mask) | low);
    }
    const std::int64_t got = back[i].value;  // packed field: compare a copy
    EXPECT_EQ(got, expect);
  }
}

TEST_F(Params, LargestBatchesPassAndOneMoreIsRefusedUnsent) {
  std::vector<ParamItem> items(243);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Every item has width 1 and value 0, so the values checked afterwards can only come from the
    // card.
    items[i] = ParamItem{static_cast<std::int16_t>(300 + i), static_cast<std::uint16_t>(i % kAxes), 1, 0};
  }
  for (int i = 0; i < 242; ++i) EmuSetParam(kCard0, 300 + i, i % kAxes, 1000 + i);
  LogWindow log(kCard0);
  ASSERT_EQ(QEL_GetMulParam(h(), items.data(), 242), QEL_OK);
  EXPECT_EQ(log.RequestCount(), 1u);
  for (int i = 0; i < 242; ++i) {
    const std::int64_t got = items[static_cast<std::size_t>(i)].value;  // packed field: compare a copy
    ASSERT_EQ(got, 1000 + i) << "item " << i;
  }

  LogWindow refused(kCard0);
  // 242 items go out in one frame; 243 are refused with QEL_ERANGE before any frame is sent.
  EXPECT_EQ(QEL_GetMulParam(h(), items.data(), 243), QEL_ERANGE);
  EXPECT_EQ(refused.RequestCount(), 0u);
}

// Bit writes: the card applies (old OR orWord) XOR xorWord to the low word.
TEST_F(Params, BitWrites) {
  enum Op { kSet, kTurn, kOrXor };
  // The two int fields carry bit and level for kSet, the bit alone for kTurn (the second is
  // ignored), and the OR and XOR words for kOrXor.
  struct Case {
    Op op;
    std::uint16_t start;
    int bit_or_orword, level_or_xorword;
    std::uint16_t expect;
  };
  // Worked cases: 0x1234 OR 0x0F00 is 0x1F34, and XOR 0x00FF gives 0x1FCB; clearing bit 15 of
  // 0xFFFF gives 0x7FFF.
  const Case cases[] = {
      {kSet, 0x0000, 3, 1, 0x0008},
      {kSet, 0x0000, 3, 2, 0x0008},  // any nonzero level sets
      {kSet, 0xFFFF, 15, 0, 0x7FFF},
      {kSet, 0x0008, 3, 1, 0x0008},  // setting a set bit keeps it
      {kTurn, 0x00F0, 0, 0, 0x00F1},
      {kTurn, 0x00F1, 0, 0, 0x00F0},  //
      {kOrXor, 0x1234, 0x0F00, 0x00FF, 0x1FCB},
  };
  const int address = 120, axis = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " start 0x" << std::hex << c.start);
    EmuSetParam(kCard0, address, axis, c.start);
    LogWindow log(kCard0);
    std::int32_t status = -1;
    switch (c.op) {
      case kSet:
        status = QEL_SetParamBit(h(), address, c.bit_or_orword, c.level_or_xorword, axis, 0);
        break;
      case kTurn:
        status = QEL_TurnParamBit(h(), address, c.bit_or_orword, axis, 0);
        break;
      case kOrXor:
        status = QEL_ORXORParam(h(), address, static_cast<std::uint16_t>(c.bit_or_orword),
                                static_cast<std::uint16_t>(c.level_or_xorword), axis, 0);
        break;
    }
    ASSERT_EQ(status, QEL_OK);
    const auto requests = log.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto words = PayloadWords(requests[0]);
    ASSERT_GE(words.size(), 4u);
    EXPECT_EQ(words[0], 5) << "bit writes have N = 5";
    EXPECT_EQ(words[2], 0x4000) << "command word of a bit write";
    // The item header names width 2 whichever of the three bit calls made the request.
    EXPECT_EQ(words[3], ItemHeader(address, axis, 2));
    EXPECT_EQ(EmuParam(kCard0, address, axis), c.expect);
    // bit starts at 0xAA, neither 0 nor 1, so a result left untouched fails.
    std::uint16_t bit = 0xAA;
    // kOrXor names no single bit, so bit 0 is probed; for 0x1FCB it reads 1.
    const int probe = c.op == kOrXor ? 0 : c.bit_or_orword;
    ASSERT_EQ(QEL_GetParamBit(h(), address, &bit, probe, axis), QEL_OK);
    EXPECT_EQ(bit, (c.expect >> probe) & 1);
  }
}

// Arguments out of range are refused before anything is sent; the card's axis
// count (parameter 634, read at open) bounds every axis.
TEST_F(Params, RefusedArgumentsSendNothing) {
  std::uint16_t v16 = 0;
  std::int64_t v48 = 0;
  // Only the second item's axis equals the axis count, so refusing the batch shows that its valid
  // first item is not sent either.
  ParamItem bad_axis[2] = {{130, 0, 1, 1}, {131, kAxes, 1, 1}};
  ParamItem bad_width[1] = {{130, 0, 4, 1}};
  struct Case {
    const char *what;
    std::int32_t status;
    std::int32_t expect;
  };
  LogWindow log(kCard0);
  // Each call runs while the array is initialised, after the window opened, so a frame sent by any
  // refused call would be counted below.
  const Case cases[] = {
      {"SetParam16 axis = axis count", QEL_SetParam16(h(), 130, 1, kAxes, 0), QEL_EAXIS},
      {"GetParam48 axis = axis count", QEL_GetParam48(h(), 130, &v48, kAxes), QEL_EAXIS},
      {"SetMulParam second item's axis", QEL_SetMulParam(h(), bad_axis, 2, 0), QEL_EAXIS},
      {"GetMulParam width 4", QEL_GetMulParam(h(), bad_width, 1), QEL_EINVAL},
      {"GetMulParam no items", QEL_GetMulParam(h(), bad_axis, 0), QEL_EINVAL},
      {"SetParam16 FIFO selector 4", QEL_SetParam16(h(), 130, 1, 0, 4), QEL_EFIFO},
      {"SetParamBit bit 16", QEL_SetParamBit(h(), 130, 16, 1, 0, 0), QEL_EINVAL},
      {"GetParamBit bit 16", QEL_GetParamBit(h(), 130, &v16, 16, 0), QEL_EINVAL},
      {"WaitParamMask FIFO selector 0", QEL_WaitParamMask(h(), 130, 0xFFFF, 0, 10, 0, 0), QEL_EFIFO},
  };
  for (const Case &c : cases) EXPECT_EQ(c.status, c.expect) << c.what;
  EXPECT_EQ(log.RequestCount(), 0u);
  // Axis kAxes - 1 is accepted, and the single request it sends shows that the window does count
  // frames.
  EXPECT_EQ(QEL_SetParam16(h(), 130, 1, kAxes - 1, 0), QEL_OK);
  EXPECT_EQ(log.RequestCount(), 1u);
}

}  // namespace
}  // namespace qeltest
