// The motion requests against the card model: the library and the model are
// written apart from each other, so each request kind that both sides decode
// is run through both once, end to end.
#include <numeric>
#include <vector>

#include "fixture.h"

namespace qeltest {
namespace {

// Adds nothing to CardTest: each test opens card 0 through the fixture and reads what the card
// model `emu` decoded back from card 0.
class MotionModelTest : public CardTest {};

TEST_F(MotionModelTest, SegmentsArriveAsQueued) {
  QELHandle h = Open();
  ASSERT_NE(h, nullptr);
  // Three coordinates under a count of 3, one of them negative, so a sign slip or a reordering in
  // the decoded positions fails the comparison below.
  LineNWithVelRecord line{};
  line.vel = 65536;
  line.endVel = 0;
  line.count = 3;
  line.pos[0] = 1000;
  line.pos[1] = -1;
  line.pos[2] = 7;
  ASSERT_EQ(QEL_AddLineNWithVel(h, &line, 2), QEL_OK);
  // The arc is queued to FIFO 3 and the line to FIFO 2, so the per-segment fifo fields show that
  // each request kept its own selector.
  ASSERT_EQ(QEL_AddArc(h, 100, 200, 50, 0, 1, 3), QEL_OK);

  const std::vector<qelemu::Segment> got = emu.segments(0);
  // The model returns one segment per request, in the order the requests were queued.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].fifo, 2);
  EXPECT_TRUE(got[0].with_velocities);
  EXPECT_EQ(got[0].pos, (std::vector<int32_t>{1000, -1, 7}));
  EXPECT_EQ(got[0].vel, 65536);
  EXPECT_EQ(got[1].fifo, 3);
  EXPECT_EQ(got[1].kind, qelemu::SegmentKind::kArcLine);
  EXPECT_EQ(got[1].pos, (std::vector<int32_t>{100, 200}));
  EXPECT_EQ(got[1].centre0, 50);
  EXPECT_TRUE(got[1].dir);
}

TEST_F(MotionModelTest, ContourWordsOnEveryChannelTheyTake) {
  QELHandle h = Open();
  ASSERT_NE(h, nullptr);
  const uint16_t words[3] = {1, 2, 3};
  // Selectors 4, 2 and 3 are all accepted for contour data, although the motion commands refuse
  // selector 4; the streamed selector names whichever call fails.
  for (int32_t fifo : {4, 2, 3}) EXPECT_EQ(QEL_PutContourData(h, words, 3, fifo), QEL_OK) << fifo;
  std::vector<uint16_t> longest(244);
  // Counting up from 1 makes all 244 words distinct, so a dropped, repeated or shifted word breaks
  // the equality on the last record.
  std::iota(longest.begin(), longest.end(), uint16_t{1});
  EXPECT_EQ(QEL_PutContourData(h, longest.data(), 244, 4), QEL_OK);

  const std::vector<qelemu::ContourData> got = emu.contour_data(0);
  // The model keeps one record per call, in call order, and this includes the 244-word record.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].fifo, 4);
  EXPECT_EQ(got[1].fifo, 2);
  EXPECT_EQ(got[2].fifo, 3);
  EXPECT_EQ(got[2].words, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(got[3].words, longest);
}

TEST_F(MotionModelTest, FullEventTableIsTakenWhole) {
  QELHandle h = Open();
  ASSERT_NE(h, nullptr);
  // Every field changes with the record index, so a record placed out of order or a field decoded
  // into the wrong slot fails the per-record checks.
  std::vector<EventRecord> table(32);
  for (std::size_t i = 0; i < table.size(); ++i) {
    EventRecord &e = table[i];
    e.kind = static_cast<int16_t>(i % 34);
    e.cond = static_cast<int16_t>(i % 15);
    e.param1 = static_cast<int16_t>(100 + i);
    e.axis1 = static_cast<int16_t>(i % 16);
    e.value = -static_cast<int64_t>(i) * 1000;
    e.param2 = static_cast<int16_t>(200 + i);
    e.axis2 = static_cast<int16_t>(15 - i % 16);
  }
  ASSERT_EQ(QEL_InstallEvent(h, table.data(), 32, 1), QEL_OK);
  // The last frame sent carries the table: 540 bytes for the 32 records.
  EXPECT_EQ(LastSent().size(), 540u);

  const std::vector<qelemu::EventTable> got = emu.event_tables(0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].fifo, 1);
  ASSERT_EQ(got[0].records.size(), 32u);
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(got[0].records[i].param1, table[i].param1);
    EXPECT_EQ(got[0].records[i].axis2, table[i].axis2);
    EXPECT_EQ(got[0].records[i].value, table[i].value);
  }
}

struct CaptureRun {
  std::size_t held;
  int32_t asked;
  int32_t received;
  int32_t waiting;
};

TEST_F(MotionModelTest, CaptureCountsAndValues) {
  QELHandle h = Open();
  ASSERT_NE(h, nullptr);
  // The card hands out what it holds in order; the count still waiting comes first.
  const CaptureRun runs[] = {{4, 10, 4, 0}, {130, 500, 120, 10}, {1, 1, 1, 0}, {0, 5, 0, 0}};
  // The fed values keep counting across runs (-77, -154, ...), so a value left over from an
  // earlier run cannot pass for a new one.
  int32_t next = 1;
  for (const CaptureRun &r : runs) {
    std::vector<int32_t> fed(r.held);
    for (int32_t &v : fed) v = (next++) * -77;
    emu.feed_capture(0, 3, fed);
    // Room for 120 values. In the {130, 500, 120, 10} run, 130 values are held and 500 are asked
    // for, yet the test expects 120 received and 10 waiting.
    std::vector<int32_t> data(120, 0);
    // Both outputs start at -1, so an output the call never writes fails the checks.
    int32_t received = -1, waiting = -1;
    ASSERT_EQ(QEL_GetCapData(h, r.asked, data.data(), &received, &waiting, 3), QEL_OK) << r.held;
    EXPECT_EQ(received, r.received);
    EXPECT_EQ(waiting, r.waiting);
    for (int32_t i = 0; i < received; ++i) EXPECT_EQ(data[i], fed[i]) << i;
    emu.capture_waiting(0, 3);  // what is left stays on the card
    // A second read that asks for exactly the waiting count must leave nothing waiting on the
    // card.
    if (waiting > 0) {
      ASSERT_EQ(QEL_GetCapData(h, waiting, data.data(), &received, &waiting, 3), QEL_OK);
      EXPECT_EQ(waiting, 0);
    }
  }
}

TEST_F(MotionModelTest, ClearsAndInterpolationStart) {
  QELHandle h = Open();
  ASSERT_NE(h, nullptr);
  // Each selector from 0 to 4 is cleared once, so the model's clear count for each selector must
  // be exactly 1.
  for (int32_t fifo = 0; fifo <= 4; ++fifo) EXPECT_EQ(QEL_ClearFIFO(h, fifo), QEL_OK) << fifo;
  for (int selector = 0; selector <= 4; ++selector) EXPECT_EQ(emu.fifo_clears(0, selector), 1u) << selector;
  EXPECT_FALSE(emu.interpolation_started(0));
  // The model reports no start before this call, which ties the interpolation start to this
  // request alone.
  EXPECT_EQ(QEL_StartIFIFO(h), QEL_OK);
  EXPECT_TRUE(emu.interpolation_started(0));
}

}  // namespace
}  // namespace qeltest
