// Motion commands on the real wire: the worked examples byte for byte, read
// back from the emulator's frame log, and a gearing chain that stops at an
// unknown source with its first two writes on the card.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "net_support.h"

namespace qeltest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAreArray;

// QEL_MoveAbsolute(100000, axis 2, immediate) on card 3, the first command on
// a new handle: the target position (sequence 2), then the trigger (3).
TEST(Motion, MoveAbsoluteIsByteExact) {
  const Bytes target = {0x03, 0x21, 0x43, 0x65, 0x87, 0xA9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        0xBA, 0xDC, 0x02, 0x00, 0x07, 0x00, 0x8D, 0x0C, 0x05, 0x00, 0xA5, 0xFF,
                        0x01, 0x40, 0x0C, 0x48, 0xA0, 0x86, 0x01, 0x00, 0x53, 0x0E};
  const Bytes trigger = {0x03, 0x21, 0x43, 0x65, 0x87, 0xA9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xBA, 0xDC, 0x03, 0x00, 0x06, 0x00, 0x8D, 0x0C, 0x04, 0x00,
                         0xA5, 0xFF, 0x01, 0x40, 0x17, 0x08, 0xFF, 0xFF, 0xBC, 0x47};
  const Bytes ack3 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x21, 0x43, 0x65,
                      0x87, 0xA9, 0xA5, 0x5A, 0x03, 0x00, 0x00, 0x00, 0x72, 0x8A};
  Card card(kCard3);
  ASSERT_EQ(card.open_status(), QEL_OK);
  LogWindow log(kCard3);
  ASSERT_EQ(QEL_MoveAbsolute(card.get(), 100000, 2, 0), QEL_OK);
  const auto frames = log.Frames();
  ASSERT_EQ(frames.size(), 4u);
  ASSERT_TRUE(frames[0].to_card && !frames[1].to_card && frames[2].to_card && !frames[3].to_card);
  EXPECT_THAT(Prefix(frames[0], target.size()), ElementsAreArray(target));
  EXPECT_EQ(frames[0].bytes.size(), 64u);
  EXPECT_THAT(Prefix(frames[2], trigger.size()), ElementsAreArray(trigger));
  EXPECT_EQ(frames[2].bytes.size(), 64u);
  EXPECT_THAT(Prefix(frames[3], ack3.size()), ElementsAreArray(ack3));
  EXPECT_EQ(EmuParam(kCard3, 12, 2), 100000);
  EXPECT_EQ(EmuParam(kCard3, 23, 2), 0xFFFF);
}

TEST(Motion, GearRatioAndProfileBatchOnTheWire) {
  Card card(kCard0);
  ASSERT_EQ(card.open_status(), QEL_OK);
  for (int p : {169, 170, 171, 175}) EmuSetParam(kCard0, p, 0, 0);

  // An unknown source is found only after the ratio and the master are written.
  LogWindow gear(kCard0);
  EXPECT_EQ(QEL_GearFree(card.get(), 1.5, 2, 5, 0, 0), QEL_EINVAL);
  const auto requests = gear.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(Payload(requests[0]),
              ElementsAreArray({0x0006, 0xFFA5, 0x4001, 0x80AF, 0x0000, 0x8000, 0x0001, 0x4056}));
  EXPECT_EQ(EmuParam(kCard0, 175, 0), 0x180000000);
  EXPECT_EQ(EmuParam(kCard0, 169, 0), 2);
  EXPECT_EQ(EmuParam(kCard0, 171, 0), 0);

  LogWindow profile(kCard0);
  ASSERT_EQ(QEL_MoveInTime(card.get(), 1000, 5000, 1, 0), QEL_OK);
  const auto batch = profile.Requests();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_THAT(Payload(batch[0]),
              ElementsAreArray({0x000E, 0xFFA5, 0x4005, 0x04BC, 0xFFFF, 0x04BE, 0xFFFF, 0x04BF, 0x01F6,
                                0x44C1, 0x03E8, 0x0000, 0x44C5, 0x1388, 0x0000, 0xF0CD}));
  EXPECT_EQ(EmuParam(kCard0, 197, 1), 5000);
}

}  // namespace
}  // namespace qeltest
