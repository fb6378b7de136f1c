// Path segments, contour data and FIFO control on the wire: the payloads byte
// for byte, the channel bytes and frame lengths, the refusals that send
// nothing (and their order), and the writes of QEL_ClearFIFO.
#include <functional>

#include "scripted_card.h"

namespace qeltest {
namespace {

using Words = std::vector<std::uint16_t>;

// Builds a line record whose count is the number of positions given: Line({}) has no slots, and
// Line({1, 2, 3, 4}) has four, one more than the four-axis card of the refusal cases takes.
LineNRecord Line(std::initializer_list<int32_t> pos) {
  LineNRecord r{};
  r.count = static_cast<int32_t>(pos.size());
  std::copy(pos.begin(), pos.end(), r.pos);
  return r;
}

// Same as Line, with the start and end velocities set; a velocity of 65536 goes out as the two
// words 0x0000, 0x0001, low word first.
LineNWithVelRecord LineVel(int32_t vel, int32_t end_vel, std::initializer_list<int32_t> pos) {
  LineNWithVelRecord r{};
  r.vel = vel;
  r.endVel = end_vel;
  r.count = static_cast<int32_t>(pos.size());
  std::copy(pos.begin(), pos.end(), r.pos);
  return r;
}

// An arc record holds the slot positions, the two centre coordinates and the direction; the wire
// cases send any nonzero dir as the one word 0xFFFF and zero as 0x0000.
ArcLineRecord ArcLine(std::initializer_list<int32_t> pos, int32_t c0, int32_t c1, int32_t dir) {
  ArcLineRecord r{};
  r.count = static_cast<int32_t>(pos.size());
  std::copy(pos.begin(), pos.end(), r.pos);
  r.centre0 = c0;
  r.centre1 = c1;
  r.dir = dir;
  return r;
}

// ---- Frames on the wire ------------------------------------------------------------

struct WireCase {
  // Serves as the printed case and as the generated test name, so each must be unique and a valid
  // test identifier.
  const char *name;
  Call call;
  // Expected frame byte 15; in the cases below FIFO 2 gives 9, FIFO 3 gives 10 and contour FIFO 4
  // gives 4.
  uint8_t channel;
  // The whole frame length with padding; every case here is 64 bytes, even the empty contour
  // frames.
  std::size_t frame_bytes;
  Words payload;  // every payload word the length word announces
};
// Lets gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const WireCase &c, std::ostream *os) { *os << c.name; }

class SegmentWireTest : public ScriptedCardTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(SegmentWireTest, PayloadChannelAndLength) {
  const WireCase &c = GetParam();
  QELHandle h = OpenScripted();
  // The ack carries the sequence byte of the request about to be made, so the library takes it as
  // this call's reply.
  QueueAck();
  const int before = Sends();
  ASSERT_EQ(c.call(h), QEL_OK);
  ASSERT_EQ(Sends() - before, 1);
  const Bytes f = LastSent();
  EXPECT_EQ(f.size(), c.frame_bytes);
  EXPECT_EQ(f[15], c.channel);
  EXPECT_EQ(f[17], 0);  // nothing asked back
  EXPECT_EQ(PayloadWords(f), c.payload);
}

// Worked layout for Line({1000, -1}) into FIFO 2: the first word 6 counts the words between it and
// the last; 0xFFA5 starts every segment here; 0x8002 is the line kind with 2 slots; each slot is
// low word then high (1000 → 0x03E8 0x0000, -1 → 0xFFFF 0xFFFF); the last word is the low 16 bits
// of the six counted words' sum, 0x3838D → 0x838D.
const Words kLineExample = {0x0006, 0xFFA5, 0x8002, 0x03E8, 0x0000, 0xFFFF, 0xFFFF, 0x838D};
// The same layout for QEL_AddArc(h, 100, 200, 50, 0, 1, 2): kind 0xA002, slots 100 and 200,
// centres 50 and 0, dir as 0xFFFF; 11 words are counted, and their sum 0x2A104 is sent as 0xA104.
const Words kArcExample = {0x000B, 0xFFA5, 0xA002, 100, 0, 200, 0, 50, 0, 0, 0, 0xFFFF, 0xA104};

INSTANTIATE_TEST_SUITE_P(
    Segments, SegmentWireTest,
    ::testing::Values(
        WireCase{"LineNExample",
                 [](QELHandle h) {
                   const LineNRecord r = Line({1000, -1});
                   return QEL_AddLineN(h, &r, 2);
                 },
                 9, 64, kLineExample},
        WireCase{"LineNWithoutSlots",
                 [](QELHandle h) {
                   // An empty record still makes a frame: count 0 gives kind 0x8000, and the two
                   // counted words sum to 0x17FA5, sent as 0x7FA5.
                   const LineNRecord r = Line({});
                   return QEL_AddLineN(h, &r, 3);
                 },
                 10, 64, {0x0002, 0xFFA5, 0x8000, 0x7FA5}},
        WireCase{"LineNWithVelExample",
                 [](QELHandle h) {
                   // Lines with velocity use kind 0xC000 | count, with vel and endVel, two words
                   // each, ahead of the slots.
                   const LineNWithVelRecord r = LineVel(65536, 0, {5});
                   return QEL_AddLineNWithVel(h, &r, 2);
                 },
                 9, 64, {0x0008, 0xFFA5, 0xC001, 0x0000, 0x0001, 0x0000, 0x0000, 0x0005, 0x0000, 0xBFAC}},
        WireCase{"LineNWithVelThreeSlots",
                 [](QELHandle h) {
                   const LineNWithVelRecord r = LineVel(3 * 65536, 0, {100, -200, 300});
                   return QEL_AddLineNWithVel(h, &r, 2);
                 },
                 9, 64,
                 {0x000C, 0xFFA5, 0xC003, 0x0000, 0x0003, 0x0000, 0x0000, 0x0064, 0x0000, 0xFF38, 0xFFFF,
                  0x012C, 0x0000, 0xC072}},
        WireCase{"ArcExample", [](QELHandle h) { return QEL_AddArc(h, 100, 200, 50, 0, 1, 2); }, 9, 64,
                 kArcExample},
        WireCase{"ArcLineAnyNonzeroDirIsAllOnes",
                 [](QELHandle h) {
                   // dir -7 goes out as 0xFFFF just as 1 would; centre0 -1 is 0xFFFF 0xFFFF and
                   // centre1 0x12345678 is 0x5678 0x1234.
                   const ArcLineRecord r = ArcLine({7, -8, 9}, -1, 0x12345678, -7);
                   return QEL_AddArcLine(h, &r, 2);
                 },
                 9, 64,
                 {0x000D, 0xFFA5, 0xA003, 0x0007, 0x0000, 0xFFF8, 0xFFFF, 0x0009, 0x0000, 0xFFFF, 0xFFFF,
                  0x5678, 0x1234, 0xFFFF, 0x0858}},
        WireCase{"Spiral", [](QELHandle h) { return QEL_AddSpiral(h, 10, 20, 30, 40, 50, 0, 3); }, 10, 64,
                 {0x000D, 0xFFA5, 0xA003, 0x000A, 0x0000, 0x0014, 0x0000, 0x001E, 0x0000, 0x0028, 0x0000,
                  0x0032, 0x0000, 0x0000, 0xA03E}},
        WireCase{"ArcWithVel", [](QELHandle h) { return QEL_AddArcWithVel(h, 100, 50, 1, 2, 3, 4, 1, 2); }, 9,
                 64,
                 {0x000F, 0xFFA5, 0xE002, 0x0064, 0x0000, 0x0032, 0x0000, 0x0001, 0x0000, 0x0002, 0x0000,
                  0x0003, 0x0000, 0x0004, 0x0000, 0xFFFF, 0xE046}},
        WireCase{"SpiralWithVel",
                 [](QELHandle h) { return QEL_AddSpiralWithVel(h, 2, -2, 1, 2, 3, 4, 5, 0, 3); }, 10, 64,
                 {0x0011, 0xFFA5, 0xE003, 0x0002, 0x0000, 0xFFFE, 0xFFFF, 0x0001, 0x0000, 0x0002, 0x0000,
                  0x0003, 0x0000, 0x0004, 0x0000, 0x0005, 0x0000, 0x0000, 0xDFB6}},
        WireCase{"ContourExample",
                 [](QELHandle h) {
                   // Contour frames carry no 0xFFA5 or kind word: the first word counts the data
                   // words, then come the words as given, then their 16-bit sum, here 1+2+3 = 6.
                   const uint16_t w[3] = {1, 2, 3};
                   return QEL_PutContourData(h, w, 3, 4);
                 },
                 4, 64, {0x0003, 0x0001, 0x0002, 0x0003, 0x0006}},
        WireCase{"ContourIntoFifo3",
                 [](QELHandle h) {
                   // The sum wraps: 0xFFFF + 0x0002 = 0x10001, sent as 0x0001; in the 0x10000 case
                   // below only the low 16 bits of the count, 0, are used, so no words are read
                   // from the null pointer.
                   const uint16_t w[2] = {0xFFFF, 0x0002};
                   return QEL_PutContourData(h, w, 2, 3);
                 },
                 10, 64, {0x0002, 0xFFFF, 0x0002, 0x0001}},
        // The empty contour frame: no payload words announced, nothing read.
        WireCase{"ContourEmpty", [](QELHandle h) { return QEL_PutContourData(h, nullptr, 0, 4); }, 4, 64, {}},
        WireCase{"ContourEmptyIntoFifo2",
                 [](QELHandle h) { return QEL_PutContourData(h, nullptr, 0x10000, 2); }, 9, 64, {}}),
    [](const ::testing::TestParamInfo<WireCase> &p) { return std::string(p.param.name); });

// The arc and spiral forms are their record forms with the record filled in.
TEST_F(ScriptedCardTest, ConvenienceFormsMatchTheirRecordForms) {
  QELHandle h = OpenScripted();
  // Queues an ack for the call's own sequence byte and returns its frame with the per-call bytes
  // zeroed, so two frames compare by content alone.
  auto sent = [&](const Call &call) {
    QueueAck();
    EXPECT_EQ(call(h), QEL_OK);
    Bytes f = LastSent();
    f[14] = f[18] = f[19] = 0;  // sequence byte and header sum differ
    return f;
  };
  ArcLineWithVelRecord r{};
  r.vel = 9;
  r.endVel = -9;
  r.count = 3;
  r.pos[0] = 1;
  r.pos[1] = 2;
  r.pos[2] = 3;
  r.centre0 = 4;
  r.centre1 = 5;
  r.dir = 1;
  // QEL_AddSpiralWithVel's arguments are vel, endVel, three slots, two centres, dir and FIFO, in
  // the record's field order.
  EXPECT_EQ(sent([&](QELHandle x) { return QEL_AddArcLineWithVel(x, &r, 3); }),
            sent([](QELHandle x) { return QEL_AddSpiralWithVel(x, 9, -9, 1, 2, 3, 4, 5, 1, 3); }));
  // With count 2 the third slot value 3 stays in the record but is not sent, which is why the
  // record matches the two-slot QEL_AddArcWithVel.
  r.count = 2;
  EXPECT_EQ(sent([&](QELHandle x) { return QEL_AddArcLineWithVel(x, &r, 3); }),
            sent([](QELHandle x) { return QEL_AddArcWithVel(x, 9, -9, 1, 2, 4, 5, 1, 3); }));
}

// Sixteen slots need a card with more than 16 axes: the largest segment, 45
// payload words in a 110-byte frame; 17 slots do not fit the record.
TEST_F(ScriptedCardTest, SixteenSlotsAtMost) {
  emu.set_param(0, 634, 0, 20);
  QELHandle h = OpenScripted();
  ArcLineWithVelRecord r{};
  r.count = 16;
  for (int k = 0; k < 16; ++k) r.pos[k] = k + 1;
  QueueAck();
  ASSERT_EQ(QEL_AddArcLineWithVel(h, &r, 2), QEL_OK);
  const Bytes f = LastSent();
  EXPECT_EQ(f.size(), 20u + 2 * 45);
  EXPECT_EQ(f[16], 45);
  const Words w = PayloadWords(f);
  // 43 counted words: 0xFFA5, the kind, vel and endVel (4), 16 slots (32), two centres (4) and
  // dir; with the count word and the sum that is 45, and 20 + 2 × 45 = 110 bytes.
  EXPECT_EQ(w[0], 43);
  EXPECT_EQ(w[2], 0xE010);
  // Slot k's low word sits at index 7 + 2k, after the count, 0xFFA5, the kind and the four
  // velocity words.
  EXPECT_EQ(w[7 + 2 * 15], 16);  // last slot, low word
  unsigned sum = 0;
  for (int i = 1; i <= 43; ++i) sum += w[static_cast<std::size_t>(i)];
  EXPECT_EQ(w[44], static_cast<uint16_t>(sum));

  // A 17th slot is refused with QEL_EINVAL before any frame goes out.
  r.count = 17;
  const int before = Sends();
  EXPECT_EQ(QEL_AddArcLineWithVel(h, &r, 2), QEL_EINVAL);
  EXPECT_EQ(Sends(), before);
}

// The largest contour frame is 512 bytes; one word more is refused and the
// handle stays usable.
TEST_F(ScriptedCardTest, ContourSizeLimit) {
  QELHandle h = OpenScripted();
  std::vector<uint16_t> words(245);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i + 1);
  QueueAck();
  ASSERT_EQ(QEL_PutContourData(h, words.data(), 244, 4), QEL_OK);
  Bytes f = LastSent();
  EXPECT_EQ(f.size(), 512u);
  // Byte 16 counts 246 words: the count word, 244 data words and the sum; 20 + 2 × 246 = 512
  // bytes, so 245 data words would need 514.
  EXPECT_EQ(f[16], 246);
  // AllWords reads to the end of the frame, so w[0] is the count, w[1..244] hold 1..244 and w[245]
  // is their sum.
  const Words w = AllWords(f);
  EXPECT_EQ(w[0], 244);
  EXPECT_EQ(w[244], 244);
  EXPECT_EQ(w[245], 0x74C2);  // sum of 1..244

  const int before = Sends();
  EXPECT_EQ(QEL_PutContourData(h, words.data(), 245, 4), QEL_ERANGE);
  EXPECT_EQ(Sends(), before);
  QueueAck();
  // A later one-word call still succeeds, so the refusal left the handle usable.
  EXPECT_EQ(QEL_PutContourData(h, words.data(), 1, 4), QEL_OK);
}

// ---- Refusals: nothing is sent -------------------------------------------------------


class SegmentRefusalTest : public CardTest, public ::testing::WithParamInterface<RefusalCase> {};

// Runs against the card model, not a script, so the only proof of silence is the unchanged send
// count.
TEST_P(SegmentRefusalTest, SendsNothing) {
  const RefusalCase &c = GetParam();
  QELHandle h = Open();  // a card with 4 axes: at most 3 slots
  const int before = Sends();
  EXPECT_EQ(c.call(h), c.status);
  EXPECT_EQ(Sends(), before);
  const LineNRecord ok = Line({1, 2});
  EXPECT_EQ(QEL_AddLineN(h, &ok, 2), QEL_OK);  // the lock was released
}


// Only three words; every case that passes a larger count expects a refusal on size or FIFO.
const uint16_t kWords[3] = {1, 2, 3};

INSTANTIATE_TEST_SUITE_P(
    Segments, SegmentRefusalTest,
    ::testing::Values(
        RefusalCase{"Fifo0",
                    [](QELHandle h) {
                      const auto r = Line({1});
                      // FIFO 0 is refused for segments; the cases accept only FIFOs 2 and 3 for
                      // segments, while contour data also takes FIFO 4.
                      return QEL_AddLineN(h, &r, 0);
                    },
                    QEL_EFIFO},
        RefusalCase{"Fifo1",
                    [](QELHandle h) {
                      const auto r = LineVel(1, 1, {1});
                      return QEL_AddLineNWithVel(h, &r, 1);
                    },
                    QEL_EFIFO},
        RefusalCase{"Fifo4", [](QELHandle h) { return QEL_AddArc(h, 1, 2, 3, 4, 0, 4); }, QEL_EFIFO},
        RefusalCase{"FifoNegative",
                    [](QELHandle h) { return QEL_AddSpiralWithVel(h, 1, 1, 1, 2, 3, 4, 5, 0, -1); },
                    QEL_EFIFO},
        RefusalCase{"CountIsAxisCount",
                    [](QELHandle h) {
                      // Four slots on a four-axis card: the slot count must stay below the axis
                      // count.
                      const auto r = Line({1, 2, 3, 4});
                      return QEL_AddLineN(h, &r, 2);
                    },
                    QEL_EINVAL},
        RefusalCase{"CountNegative",
                    [](QELHandle h) {
                      auto r = ArcLine({}, 0, 0, 0);
                      r.count = -1;
                      // A negative count is refused with the same status as a count too large.
                      return QEL_AddArcLine(h, &r, 2);
                    },
                    QEL_EINVAL},
        RefusalCase{"CountAboveAxisCount",
                    [](QELHandle h) {
                      const auto r = LineVel(0, 0, {1, 2, 3, 4});
                      return QEL_AddLineNWithVel(h, &r, 3);
                    },
                    QEL_EINVAL},
        RefusalCase{"NoRecord", [](QELHandle h) { return QEL_AddLineN(h, nullptr, 2); }, QEL_EINVAL},
        RefusalCase{"FifoBeforeRecord", [](QELHandle h) { return QEL_AddArcLineWithVel(h, nullptr, 0); },
                    QEL_EFIFO},
        RefusalCase{"FifoBeforeCount",
                    [](QELHandle h) {
                      // Both the FIFO and the five-slot count are bad and QEL_EFIFO comes back, so
                      // the FIFO is checked before the count; the cases around it show the handle
                      // checked before both, and the FIFO before the record pointer.
                      const auto r = Line({1, 2, 3, 4, 5});
                      return QEL_AddLineN(h, &r, 1);
                    },
                    QEL_EFIFO},
        RefusalCase{"HandleFirst", [](QELHandle h) { return QEL_AddLineN(Unknown(h), nullptr, 0); },
                    QEL_EHANDLE},
        RefusalCase{"ContourFifo0", [](QELHandle h) { return QEL_PutContourData(h, kWords, 3, 0); },
                    QEL_EFIFO},
        RefusalCase{"ContourFifo1", [](QELHandle h) { return QEL_PutContourData(h, kWords, 3, 1); },
                    QEL_EFIFO},
        RefusalCase{"ContourFifo5", [](QELHandle h) { return QEL_PutContourData(h, kWords, 3, 5); },
                    QEL_EFIFO},
        RefusalCase{"ContourTooLong", [](QELHandle h) { return QEL_PutContourData(h, kWords, 245, 4); },
                    QEL_ERANGE},
        RefusalCase{"ContourCountLow16Bits",  // -1 is 65535 words
                    [](QELHandle h) { return QEL_PutContourData(h, kWords, -1, 4); }, QEL_ERANGE},
        RefusalCase{"ContourNoWords", [](QELHandle h) { return QEL_PutContourData(h, nullptr, 3, 4); },
                    QEL_EINVAL},
        RefusalCase{"ContourFifoBeforeSize",
                    [](QELHandle h) { return QEL_PutContourData(h, nullptr, 999, 0); }, QEL_EFIFO},
        RefusalCase{"ContourHandleFirst",
                    [](QELHandle h) { return QEL_PutContourData(Unknown(h), nullptr, 999, 0); }, QEL_EHANDLE},
        RefusalCase{"ClearFifo5", [](QELHandle h) { return QEL_ClearFIFO(h, 5); }, QEL_EINVAL},
        RefusalCase{"ClearFifoNegative", [](QELHandle h) { return QEL_ClearFIFO(h, -1); }, QEL_EINVAL},
        RefusalCase{"ClearSelectorBeforeHandle", [](QELHandle h) { return QEL_ClearFIFO(Unknown(h), 5); },
                    QEL_EINVAL},
        RefusalCase{"ClearUnknownHandle", [](QELHandle h) { return QEL_ClearFIFO(Unknown(h), 2); },
                    QEL_EHANDLE},
        RefusalCase{"StartUnknownHandle", [](QELHandle h) { return QEL_StartIFIFO(Unknown(h)); },
                    QEL_EHANDLE}),
    [](const ::testing::TestParamInfo<RefusalCase> &p) { return std::string(p.param.name); });

// ---- Against the card model ------------------------------------------------------------

class SegmentCardTest : public CardTest {};

// The card model takes every segment kind into FIFO 2 and 3.
TEST_F(SegmentCardTest, CardTakesEverySegmentKind) {
  // The real card model answers here, so QEL_OK means the model replied with an accepting status
  // to each frame.
  QELHandle h = Open();
  const LineNRecord line = Line({1, 2, 3});
  const LineNWithVelRecord line_vel = LineVel(65536, 0, {1, 2});
  const ArcLineRecord arc = ArcLine({1, 2, 3}, 4, 5, 1);
  // Each kind goes into both segment FIFOs; FIFO 4 takes contour data only, as the Fifo4 refusal
  // shows.
  for (int32_t fifo : {2, 3}) {
    EXPECT_EQ(QEL_AddLineN(h, &line, fifo), QEL_OK);
    EXPECT_EQ(QEL_AddLineNWithVel(h, &line_vel, fifo), QEL_OK);
    EXPECT_EQ(QEL_AddArcLine(h, &arc, fifo), QEL_OK);
    EXPECT_EQ(QEL_AddArcWithVel(h, 1, 0, 1, 2, 3, 4, 0, fifo), QEL_OK);
  }
}

// A segment is one transaction: resent on status bit 0, given up on bit 1.
TEST_F(SegmentCardTest, SegmentsUseTheWriteTransaction) {
  QELHandle h = Open();
  const LineNWithVelRecord r = LineVel(65536, 0, {1, 2});
  // Each row: the faults for the next call, the status it must return and the frames it sends;
  // status bit 0 three times exhausts three sends (QEL_ENOREPLY), once is cured by one resend, bit
  // 1 is a refusal with no resend, and one dropped reply is resent once.
  struct {
    qelemu::Faults faults;
    int32_t status;
    int sends;
  } const cases[] = {
      {{.status_word = 1, .status_count = 3}, QEL_ENOREPLY, 3},
      {{.status_word = 1, .status_count = 1}, QEL_OK, 2},
      {{.status_word = 2, .status_count = 1}, QEL_ECARDREFUSED, 1},
      {{.drop = 1}, QEL_OK, 2},
  };
  for (const auto &c : cases) {
    SetFaults(c.faults);
    const int before = Sends();
    EXPECT_EQ(QEL_AddLineNWithVel(h, &r, 2), c.status);
    EXPECT_EQ(Sends() - before, c.sends);
    // The first frame of this call; equal to the last, so a resend keeps the sequence byte and
    // payload unchanged.
    const Bytes first = Sent()[static_cast<std::size_t>(before)];
    EXPECT_EQ(LastSent(), first);  // a resend is the unchanged frame
  }
}

// QEL_ClearFIFO: immediate 16-bit writes of 0 on axis 0, in order.
TEST_F(SegmentCardTest, ClearFifoWrites) {
  QELHandle h = Open();
  // Addresses written for FIFOs 0 to 4, in sending order; FIFOs 1 to 3 take two writes, 0 and 4
  // one.
  const std::vector<int> expected[5] = {{513}, {492, 521}, {399, 565}, {452, 685}, {519}};
  for (int32_t fifo = 0; fifo <= 4; ++fifo) {
    const std::size_t before = Sent().size();
    ASSERT_EQ(QEL_ClearFIFO(h, fifo), QEL_OK);
    const std::vector<Bytes> sent = Sent();
    std::vector<int> addresses;
    for (std::size_t i = before; i < sent.size(); ++i) {
      const Words w = PayloadWords(sent[i]);
      EXPECT_EQ(sent[i][15], 0) << "fifo " << fifo;  // immediate
      // Each write frame holds six payload words, with the item word at index 3 and its value at
      // index 4.
      ASSERT_EQ(w.size(), 6u);
      EXPECT_EQ(w[2], 0x4001);      // one item
      EXPECT_EQ(w[3] & 0xFC00, 0);  // width 1, axis 0
      EXPECT_EQ(w[4], 0);           // value 0
      // The low 10 bits of the item word are the parameter address.
      addresses.push_back(w[3] & 0x3FF);
    }
    EXPECT_EQ(addresses, expected[fifo]) << "fifo " << fifo;
  }
}

// Both writes of a pair are made; a failed first write is not hidden by the second.
TEST_F(SegmentCardTest, ClearFifoReportsTheFirstFailure) {
  QELHandle h = Open();
  // Only the first write is refused; the second is still sent and accepted, yet the call returns
  // the first failure.
  SetFaults({.status_word = 2, .status_count = 1});
  int before = Sends();
  EXPECT_EQ(QEL_ClearFIFO(h, 2), QEL_ECARDREFUSED);
  EXPECT_EQ(Sends() - before, 2);
  // The first write goes through, the second cannot be sent.
  SetFaults({});
  net.With(kDev, [](EmuTransport::Wire &w) {
    // One send succeeds and the next fails, so the pair's second write cannot go out and only the
    // first is counted.
    w.sends_before_failing = 1;
    w.fail_sends = 1;
  });
  before = Sends();
  EXPECT_EQ(QEL_ClearFIFO(h, 3), QEL_ESEND);
  EXPECT_EQ(Sends() - before, 1);
}

TEST_F(SegmentCardTest, StartIFifoIsOneServiceWord) {
  QELHandle h = Open();
  SetFaults({.status_word = 2, .status_count = 1});  // not examined on service replies
  const int before = Sends();
  ASSERT_EQ(QEL_StartIFIFO(h), QEL_OK);
  EXPECT_EQ(Sends() - before, 1);
  const Bytes f = LastSent();
  EXPECT_EQ(f.size(), 64u);
  // Channel 2, unlike the segment channels 9 and 10 and the immediate channel 0.
  EXPECT_EQ(f[15], 2);
  EXPECT_EQ(f[16], 1);  // one word sent
  EXPECT_EQ(f[17], 0);  // none asked back
  EXPECT_EQ(f[20], 0);
  EXPECT_EQ(f[21], 0);

  // A failed send gives QEL_ESEND; a dropped reply then gives QEL_ENOREPLY after one send, where
  // segment writes resend on a drop.
  net.With(kDev, [](EmuTransport::Wire &w) { return w.fail_sends = 1; });
  EXPECT_EQ(QEL_StartIFIFO(h), QEL_ESEND);
  SetFaults({.drop = 1});
  const int sends0 = Sends();
  EXPECT_EQ(QEL_StartIFIFO(h), QEL_ENOREPLY);
  EXPECT_EQ(Sends() - sends0, 1);  // never resent
}

}  // namespace
}  // namespace qeltest
