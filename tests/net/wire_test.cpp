// What the library puts on the wire, read back from the emulator's frame log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "net_support.h"

namespace qeltest {
namespace {

using qelwire::Bytes;
using ::testing::ElementsAreArray;

// The two exchanges of the protocol's worked examples, byte for byte: the
// parameter-634 read of QEL_Open on card 3 (sequence 1) and the immediate
// write of 0x1234 to parameter 12 of axis 1 (sequence 2), with their replies.
TEST(Wire, WorkedExamplesAreByteExact) {
  using qelwire::kExampleOpenRead;
  using qelwire::kExampleOpenReadReply;
  using qelwire::kExampleWrite;
  using qelwire::kExampleWriteAck;
  LogWindow log(kCard3);
  Card card(kCard3);
  ASSERT_EQ(card.open_status(), QEL_OK);
  ASSERT_EQ(QEL_SetParam16(card.get(), 12, 0x1234, 1, 0), QEL_OK);
  EXPECT_EQ(EmuParam(kCard3, 12, 1), 0x1234);

  const auto frames = log.Frames();
  ASSERT_EQ(frames.size(), 4u);
  ASSERT_TRUE(frames[0].to_card && !frames[1].to_card && frames[2].to_card && !frames[3].to_card);
  EXPECT_THAT(Prefix(frames[0], kExampleOpenRead.size()), ElementsAreArray(kExampleOpenRead));
  EXPECT_EQ(frames[0].bytes.size(), 64u);
  EXPECT_THAT(Prefix(frames[1], kExampleOpenReadReply.size()), ElementsAreArray(kExampleOpenReadReply));
  EXPECT_THAT(Prefix(frames[2], kExampleWrite.size()), ElementsAreArray(kExampleWrite));
  EXPECT_EQ(frames[2].bytes.size(), 64u);
  EXPECT_THAT(Prefix(frames[3], kExampleWriteAck.size()), ElementsAreArray(kExampleWriteAck));
}

// Request length on the wire: 64 bytes up to 22 payload words, then
// 20 + 2 x words, up to the 512-byte limit; beyond it nothing goes out.
TEST(Wire, FrameLengthFollowsPayload) {
  struct Case {
    int width1_items;  // items of a QEL_SetMulParam batch
    std::int32_t status;
    std::size_t frame_bytes;  // 0: nothing sent
  };
  // payload words = 4 + 2 x items
  const Case cases[] = {{9, QEL_OK, 64}, {10, QEL_OK, 68}, {121, QEL_OK, 512}, {122, QEL_ERANGE, 0}};
  Card card(kCard0);
  ASSERT_EQ(card.open_status(), QEL_OK);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width1_items << " items");
    std::vector<ParamItem> items(static_cast<std::size_t>(c.width1_items));
    for (std::size_t i = 0; i < items.size(); ++i) {
      items[i] = ParamItem{static_cast<std::int16_t>(700 + i), static_cast<std::uint16_t>(i % kAxes), 1,
                           static_cast<std::int64_t>(0x100 + i)};
    }
    LogWindow log(kCard0);
    EXPECT_EQ(QEL_SetMulParam(card.get(), items.data(), c.width1_items, 0), c.status);
    const auto requests = log.Requests();
    if (c.frame_bytes == 0) {
      EXPECT_TRUE(requests.empty());
    } else {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].bytes.size(), c.frame_bytes);
      EXPECT_EQ(EmuParam(kCard0, 700 + c.width1_items - 1, (c.width1_items - 1) % kAxes),
                0x100 + c.width1_items - 1);
    }
  }
}

}  // namespace
}  // namespace qeltest
