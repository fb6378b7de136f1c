// Tests of contour data: on the contour channel and on FIFOs 2 and 3.
#include <gtest/gtest.h>

#include "emu_test.h"

namespace {
using namespace emutest;
using qelemu::ContourData;

TEST_F(Card, ContourWordsAreKeptAsSent) {
  queue_wait(2, 633, 0, 0xFFFF, 0, 0xFFFFFFFF);
  Words many(244);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint16_t>(0xFF00 + i);
  // The payload is the count word, 244 words and their sum, so 246 words; request() then sizes the
  // frame to 20 + 2 x 246 = 512 bytes, the largest frame these tests send.
  const Frame longest = request(kId, ++seq, 4, contour_payload(many), 0);
  EXPECT_EQ(longest.size(), 512u);
  EXPECT_EQ(status_of(longest), 0);
  // A payload written out by hand: count 3, the words 1, 2, 3 and their sum 6.
  EXPECT_EQ(status_of(request(kId, ++seq, 4, {0x0003, 0x0001, 0x0002, 0x0003, 0x0006}, 0)), 0);
  EXPECT_EQ(status_of(request(kId, ++seq, 9, contour_payload({0x1234}), 0)), 0);
  EXPECT_EQ(status_of(request(kId, ++seq, 10, contour_payload({7, 8}), 0)), 0);
  EXPECT_EQ(status_of(request(kId, ++seq, 4, {}, 0)), 0);  // no words at all
  // Channel 4 entries carry 4, and channels 9 and 10 carry FIFO numbers 2 and 3. The FIFO 2 entry
  // is recorded on arrival even though the wait still holds that FIFO.
  const std::vector<ContourData> expect = {
      {4, many}, {4, {1, 2, 3}}, {2, {0x1234}}, {3, {7, 8}}, {4, {}},
  };
  EXPECT_EQ(emu.contour_data(kId), expect);
  EXPECT_EQ(emu.fifo_fill(kId, 2), 2u);  // behind the wait
  EXPECT_EQ(emu.fifo_fill(kId, 3), 0u);
}

TEST_F(Card, MalformedContourDataIsRefused) {
  Words bad_sum = contour_payload({1, 2});
  // Flipping the low bit of the sum word leaves the count and words valid, so only the sum check
  // can refuse it.
  bad_sum.back() ^= 1;
  // Structural faults refuse with status 2 and a wrong sum with status 1. The lone zero count has
  // no sum word after it.
  const std::vector<Refusal> cases = {
      {"count disagrees with the length word", 4, {3, 1, 2, 3}, 0, 2},
      {"a lone count word", 9, {0}, 0, 2},
      {"asks for reply words", 4, contour_payload({1}), 2, 2},
      {"sum", 10, bad_sum, 0, 1},
  };
  expect_refused(cases);
  EXPECT_TRUE(emu.contour_data(kId).empty());
}

}  // namespace
