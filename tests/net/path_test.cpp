// Path segments, contour data, event tables and capture reads on the real
// wire: the worked examples byte for byte from the emulator's frame log, and
// the card's own account of what it took (control socket).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "net_support.h"

namespace qeltest {
namespace {

using ::testing::ElementsAreArray;

// Sends a control command and returns the number after the "ok " prefix, or 0 when the answer is
// no longer than that prefix; a missing prefix fails the test but still returns.
std::uint64_t Counted(const std::string &command) {
  const std::string answer = Emu(command);
  EXPECT_EQ(answer.rfind("ok ", 0), 0u) << command << ": " << answer;
  return answer.size() > 3 ? std::stoull(answer.substr(3)) : 0;
}

TEST(Path, SegmentsAndContourDataAreByteExact) {
  ASSERT_EQ(Emu("reset-cards"), "ok");
  Card card(kCard0);
  ASSERT_EQ(card.open_status(), QEL_OK);
  LogWindow log(kCard0);

  // Each position goes out as two words, low word first: 1000 becomes 0x03E8, 0x0000 and -1
  // becomes 0xFFFF, 0xFFFF.
  LineNRecord line{};
  line.count = 2;
  line.pos[0] = 1000;
  line.pos[1] = -1;
  ASSERT_EQ(QEL_AddLineN(card.get(), &line, 2), QEL_OK);
  ASSERT_EQ(QEL_AddArc(card.get(), 100, 200, 50, 0, 1, 3), QEL_OK);
  const std::uint16_t words[3] = {1, 2, 3};
  ASSERT_EQ(QEL_PutContourData(card.get(), words, 3, 4), QEL_OK);
  ASSERT_EQ(QEL_StartIFIFO(card.get()), QEL_OK);

  // Four calls produce exactly four requests, and byte 15 of each one differs by call: 9, 10, 4
  // and 2.
  const auto rq = log.Requests();
  ASSERT_EQ(rq.size(), 4u);
  EXPECT_EQ(rq[0].bytes[15], 9);
  EXPECT_THAT(Payload(rq[0]),
              ElementsAreArray({0x0006, 0xFFA5, 0x8002, 0x03E8, 0x0000, 0xFFFF, 0xFFFF, 0x838D}));
  EXPECT_EQ(rq[1].bytes[15], 10);
  EXPECT_THAT(Payload(rq[1]),
              ElementsAreArray({0x000B, 0xFFA5, 0xA002, 100, 0, 200, 0, 50, 0, 0, 0, 0xFFFF, 0xA104}));
  EXPECT_EQ(rq[2].bytes[15], 4);
  EXPECT_THAT(Payload(rq[2]), ElementsAreArray({0x0003, 0x0001, 0x0002, 0x0003, 0x0006}));
  EXPECT_EQ(rq[3].bytes[15], 2);
  EXPECT_EQ(PayloadWords(rq[3]), (std::vector<std::uint16_t>{0x0000}));
  // Even the shortest request, with its single payload word, is padded to the 64-byte minimum.
  for (const LoggedFrame &f : rq) EXPECT_EQ(f.bytes.size(), 64u);

  // The emulator counts the line and the arc as two segments and the start as one.
  EXPECT_EQ(Counted("segments 0"), 2u);
  EXPECT_EQ(Counted("started 0"), 1u);
}

// Thirty-two records make 260 payload words, so the frame is 20 + 2 × 260 = 540 bytes.
TEST(Path, FullEventTableGoesOutIn540Bytes) {
  Card card(kCard0);
  ASSERT_EQ(card.open_status(), QEL_OK);
  std::vector<EventRecord> table(32);
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i].kind = static_cast<int16_t>(i);
    table[i].cond = static_cast<int16_t>(i % 15);
    table[i].param1 = 12;
    table[i].value = 1000 + static_cast<int64_t>(i);
    table[i].param2 = 23;
    table[i].axis2 = 1;
  }
  LogWindow log(kCard0);
  ASSERT_EQ(QEL_InstallEvent(card.get(), table.data(), 32, 0), QEL_OK);
  const auto rq = log.Requests();
  ASSERT_EQ(rq.size(), 1u);  // taken at the first send
  EXPECT_EQ(rq[0].bytes.size(), 540u);
  // The length word is stored low byte first, so 0x04 then 0x01 gives 0x0104, which is 260.
  EXPECT_EQ(rq[0].bytes[16], 0x04);  // length word 0x0104: all 260 payload words
  EXPECT_EQ(rq[0].bytes[17], 0x01);
}

TEST(Path, CaptureReadsTakeWhatTheCardHolds) {
  Card card(kCard0);
  ASSERT_EQ(card.open_status(), QEL_OK);
  ASSERT_EQ(Emu("capture 0 3 5,-6,70000,-80000"), "ok");
  std::vector<int32_t> data(10, 0);
  int32_t received = -1, waiting = -1;
  LogWindow log(kCard0);
  // Ten values are asked for but only the four the card holds come back; nothing is reported as
  // still waiting.
  ASSERT_EQ(QEL_GetCapData(card.get(), 10, data.data(), &received, &waiting, 3), QEL_OK);
  EXPECT_EQ(received, 4);
  EXPECT_EQ(waiting, 0);
  EXPECT_THAT(std::vector<int32_t>(data.begin(), data.begin() + 4), ElementsAreArray({5, -6, 70000, -80000}));
  const auto rq = log.Requests();
  ASSERT_EQ(rq.size(), 1u);
  EXPECT_THAT(Payload(rq[0]), ElementsAreArray({0x0003, 0xFFA5, 0x200A, 0x4C00, 0x6BAF}));
  // N is the requested count, not the received one: 2 × 10 + 2 = 22.
  EXPECT_EQ(rq[0].bytes[17], 22);  // reply-length byte 2N + 2
  EXPECT_EQ(Counted("waiting 0 3"), 0u);
}

}  // namespace
}  // namespace qeltest
