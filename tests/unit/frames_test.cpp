// The shared frame builders (tests/common/frames.h) against the protocol's own
// examples, byte for byte: the other tests and the bench build their frames
// with them.
#include "frames.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qelwire {
namespace {

TEST(Frames, BuildersReproduceTheWorkedExamples) {
  const Bytes open_read = Request(3, 1, kChannelImmediate, Seal(kCommandRead | 1, {ItemHeader(634, 0)}), 2);
  EXPECT_EQ(open_read.size(), 64u);
  EXPECT_TRUE(StartsWith(open_read, kExampleOpenRead));
  EXPECT_TRUE(StartsWith(Reply(3, 1, 0, {4, 4}), kExampleOpenReadReply));

  const Bytes write = Request(3, 2, kChannelImmediate, Seal(kCommandWrite | 1, {ItemHeader(12, 1), 0x1234}));
  EXPECT_EQ(write.size(), 64u);
  EXPECT_TRUE(StartsWith(write, kExampleWrite));
  EXPECT_EQ(PayloadWords(write), (Words{4, 0xFFA5, 0x4001, 0x040C, 0x1234, 0x55E6}));
  EXPECT_TRUE(StartsWith(Reply(3, 2, 0), kExampleWriteAck));
  EXPECT_TRUE(IsReply(kExampleWriteAck, 3, 2));

  // A contour payload has no marker and no command word.
  EXPECT_EQ(SealContour({1, 2, 3}), (Words{3, 1, 2, 3, 6}));
}

TEST(Frames, LengthsAndBoundsOfTheHelpers) {
  EXPECT_EQ(Request(0, 1, 0, Words(22)).size(), 64u);
  EXPECT_EQ(Request(0, 1, 0, Words(23)).size(), 66u);
  EXPECT_EQ(ItemHeader(1023, 15, 3), 0xBFFF);  // width - 1, axis, address
  EXPECT_TRUE(IsCardAddress(CardAddress(65).data(), 1));

  // The length word may claim more words than the frame holds.
  Bytes cut = Request(0, 1, 0, Words(30, 7));
  cut.resize(30);
  EXPECT_EQ(PayloadWords(cut), Words(5, 7));

  // The reply check: sequence byte, card (by its low six bits), every header byte.
  const Bytes ack = Reply(3, 2, 0);
  EXPECT_TRUE(IsReply(ack, 67, 2));
  EXPECT_FALSE(IsReply(ack, 3, 3));
  EXPECT_FALSE(IsReply(ack, 4, 2));
  EXPECT_FALSE(IsReply(Bytes(ack.begin(), ack.begin() + 19), 3, 2));
  for (std::size_t at = 0; at < kHeaderBytes; ++at) {
    Bytes bad = ack;
    bad[at] ^= 0x10;
    EXPECT_FALSE(IsReply(bad, 3, 2)) << "byte " << at;
  }

  Bytes out;
  EXPECT_TRUE(ParseHex("0a FF 10", out));
  EXPECT_EQ(out, (Bytes{0x0A, 0xFF, 0x10}));
  EXPECT_FALSE(ParseHex("0G", out));
  EXPECT_FALSE(ParseHex("012", out));
  EXPECT_THROW(Hex("zz"), std::invalid_argument);
}

}  // namespace
}  // namespace qelwire
