// Event tables and capture reads: the event payload byte for byte (the full
// 32-record table and its length word included), the two code tables, the
// refusals that send nothing, and the capture exchange against crafted
// replies: values and counts, the reduced count, short replies, where the
// checksum is read, resends, status bits and send failures.
#include "motion/events.h"

#include <functional>
#include <optional>

#include "scripted_card.h"

namespace qeltest {
namespace {

using Words = std::vector<std::uint16_t>;

// Sets each field by name. e{} zeroes any field that is not set.
EventRecord Event(int16_t kind, int16_t cond, int16_t param1, int16_t axis1, int64_t value, int16_t param2,
                  int16_t axis2) {
  EventRecord e{};
  e.kind = kind;
  e.cond = cond;
  e.param1 = param1;
  e.axis1 = axis1;
  e.value = value;
  e.param2 = param2;
  e.axis2 = axis2;
  return e;
}

const EventRecord kExample = Event(8, 1, 12, 0, 1000, 23, 1);
// Words 3 to 10 hold the record in the order that FullTableOf32Records checks. For example, value
// 1000 appears as 0x03E8.
const Words kExamplePayload = {0x000A, 0xFFA5, 0x6001, 0x2A02, 0x000C, 0x0000,
                               0x03E8, 0x0000, 0x0000, 0x0017, 0x0001, 0x8DB4};

// ---- Event tables -----------------------------------------------------------------

class EventTest : public ScriptedCardTest {};

TEST_F(EventTest, WorkedExampleAndEmptyTable) {
  QELHandle h = OpenScripted();
  QueueAck();
  ASSERT_EQ(QEL_InstallEvent(h, &kExample, 1, 0), QEL_OK);
  Bytes f = LastSent();
  // A one-record table fits a 64-byte frame. Byte 15 is the FIFO channel and byte 17 is the high
  // byte of the length word, which is 0 because no reply words are asked for.
  EXPECT_EQ(f.size(), 64u);
  EXPECT_EQ(f[15], 0);
  EXPECT_EQ(f[17], 0);
  EXPECT_EQ(PayloadWords(f), kExamplePayload);

  QueueAck();
  ASSERT_EQ(QEL_InstallEvent(h, nullptr, 0, 0), QEL_OK);  // the records are not read
  // With no records the payload shrinks to four words.
  EXPECT_EQ(PayloadWords(LastSent()), (Words{0x0002, 0xFFA5, 0x6000, 0x5FA5}));

  QueueAck();
  ASSERT_EQ(QEL_InstallEvent(h, &kExample, 0x10001, 0), QEL_OK);  // only the low 16 bits count
  EXPECT_EQ(PayloadWords(LastSent()), kExamplePayload);
}

TEST_F(EventTest, FifoSelectorsAndValueWords) {
  QELHandle h = OpenScripted();
  const struct {
    int32_t fifo;
    uint8_t channel;
  } channels[] = {{0, 0}, {1, 1}, {2, 9}, {3, 10}};
  for (const auto &c : channels) {
    QueueAck();
    ASSERT_EQ(QEL_InstallEvent(h, &kExample, 1, c.fifo), QEL_OK);
    EXPECT_EQ(LastSent()[15], c.channel) << "fifo " << c.fifo;
  }
  // The low 48 bits of value, low word first; param and axis fields as they stand.
  const struct {
    int64_t value;
    Words words;
  } values[] = {{-2, {0xFFFE, 0xFFFF, 0xFFFF}},
                {0x7FFF123456789ABC, {0x9ABC, 0x5678, 0x1234}},
                {0x800000000000, {0x0000, 0x0000, 0x8000}}};
  for (const auto &v : values) {
    const EventRecord e = Event(33, 14, -1, 15, v.value, 1023, 0);
    QueueAck();
    ASSERT_EQ(QEL_InstallEvent(h, &e, 1, 0), QEL_OK);
    const Words w = PayloadWords(LastSent());
    // The event word for kind 33 and condition 14 is the kind's base 0x7408 joined with that
    // condition's mask 0x0100. param1 of -1 goes out as 0xFFFF.
    EXPECT_EQ(w[3], 0x7408 | 0x0100);
    EXPECT_EQ(w[4], 0xFFFF);
    EXPECT_EQ(w[5], 15);
    EXPECT_EQ(Words(w.begin() + 6, w.begin() + 9), v.words);
    EXPECT_EQ(w[9], 1023);
    EXPECT_EQ(w[10], 0);
  }
}

// 32 records make 260 payload words in a 540-byte frame.  The length word is
// payload words + 256 x reply words modulo 65536: 0x0104; the card takes the
// size from payload word 0 and the frame length.
TEST_F(EventTest, FullTableOf32Records) {
  QELHandle h = OpenScripted();
  std::vector<EventRecord> table;
  // Every field varies with j, so a misplaced record or field shows up. Kinds run 0 to 31,
  // conditions j mod 15 stay within 0 to 14, and axes stay within 0 to 15.
  for (int16_t j = 0; j < 32; ++j)
    table.push_back(Event(j, static_cast<int16_t>(j % 15), j, j % 16, j * 1000, -j, 15 - j % 16));
  QueueAck();
  ASSERT_EQ(QEL_InstallEvent(h, table.data(), 32, 3), QEL_OK);
  const Bytes f = LastSent();
  ASSERT_EQ(f.size(), 540u);
  EXPECT_EQ(f[15], 10);
  // The length word 0x0104 (260) is sent low byte first.
  EXPECT_EQ(f[16], 0x04);
  EXPECT_EQ(f[17], 0x01);
  const Words w = AllWords(f);
  ASSERT_EQ(w.size(), 260u);
  // Word 0 counts the words from word 1 up to the checksum: 2 header words plus 32 × 8 record
  // words, 258.
  EXPECT_EQ(w[0], 258);
  EXPECT_EQ(w[1], 0xFFA5);
  // Word 2 reads 0x6000, 0x6001 and 0x6020 for 0, 1 and 32 records, so it carries the record
  // count.
  EXPECT_EQ(w[2], 0x6020);
  for (std::size_t j = 0; j < 32; ++j) {
    const EventRecord &e = table[j];
    uint16_t word = 0;
    ASSERT_TRUE(qel::motion::EventWord(e.kind, e.cond, &word));
    const auto v = static_cast<uint64_t>(e.value);
    const Words expected = {word,
                            static_cast<uint16_t>(e.param1),
                            static_cast<uint16_t>(e.axis1),
                            static_cast<uint16_t>(v),
                            static_cast<uint16_t>(v >> 16),
                            static_cast<uint16_t>(v >> 32),
                            static_cast<uint16_t>(e.param2),
                            static_cast<uint16_t>(e.axis2)};
    EXPECT_EQ(Words(w.begin() + 3 + 8 * static_cast<std::ptrdiff_t>(j),
                    w.begin() + 11 + 8 * static_cast<std::ptrdiff_t>(j)),
              expected)
        << "record " << j;
  }
  // The checksum is the 16-bit sum of words 1 to 258, leaving out word 0. For the empty table,
  // 0xFFA5 + 0x6000 = 0x15FA5 keeps 0x5FA5.
  unsigned sum = 0;
  for (std::size_t i = 1; i <= 258; ++i) sum += w[i];
  EXPECT_EQ(w[259], static_cast<uint16_t>(sum));
}

// The shape of the two code tables: the bases and the masks use disjoint
// bits, every base differs, condition 0 alone has bit 15, conditions 4 and 7
// (and 11 and 14) share a mask, and the halves 1..7 and 8..14 differ only in bit 11.
TEST(EventWordTest, CodeTables) {
  auto word = [](int16_t kind, int16_t cond) {
    uint16_t w = 0;
    EXPECT_TRUE(qel::motion::EventWord(kind, cond, &w)) << kind << " " << cond;
    return w;
  };
  const uint16_t cond0 = 0x8000;
  std::vector<uint16_t> bases;
  for (int16_t k = 0; k <= 33; ++k) {
    // Condition 0 adds only bit 15, so clearing that bit from word(k, 0) leaves the kind's base.
    const uint16_t base = static_cast<uint16_t>(word(k, 0) & ~cond0);
    EXPECT_EQ(base & ~0x740C, 0) << "kind " << k;
    EXPECT_EQ(std::count(bases.begin(), bases.end(), base), 0) << "kind " << k;
    bases.push_back(base);
  }
  for (int16_t c = 0; c <= 14; ++c) {
    const uint16_t mask = word(0, c);
    EXPECT_EQ(mask & ~0x8F03, 0) << "cond " << c;
    EXPECT_EQ((mask & 0x8000) != 0, c == 0) << "cond " << c;
    // Every word is exactly its kind's base ORed with its condition's mask.
    for (int16_t k = 0; k <= 33; ++k) EXPECT_EQ(word(k, c), bases[static_cast<std::size_t>(k)] | mask);
  }
  for (int16_t c = 1; c <= 7; ++c) EXPECT_EQ(word(0, c) ^ word(0, static_cast<int16_t>(c + 7)), 0x0800) << c;
  EXPECT_EQ(word(0, 4), word(0, 7));
  EXPECT_EQ(word(0, 11), word(0, 14));
  // Some entries as the card documents them.
  EXPECT_EQ(word(8, 1), 0x2A02);
  EXPECT_EQ(word(15, 0), 0x240C | 0x8000);
  EXPECT_EQ(word(26, 12), 0x6000 | 0x0301);
  EXPECT_EQ(word(21, 5), 0x3408 | 0x0B01);
  // The refused kinds and conditions sit just outside 0..33 and 0..14. The output must keep its
  // 0xABCD guard.
  uint16_t w = 0xABCD;
  EXPECT_FALSE(qel::motion::EventWord(34, 0, &w));
  EXPECT_FALSE(qel::motion::EventWord(-1, 0, &w));
  EXPECT_FALSE(qel::motion::EventWord(0, 15, &w));
  EXPECT_FALSE(qel::motion::EventWord(0, -1, &w));
  EXPECT_EQ(w, 0xABCD);
}

// ---- Refusals: nothing is sent -------------------------------------------------------



class EventRefusalTest : public CardTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(EventRefusalTest, SendsNothing) {
  const RefusalCase &c = GetParam();
  QELHandle h = Open();  // a card with 4 axes
  const int before = Sends();
  EXPECT_EQ(c.call(h), c.status);
  EXPECT_EQ(Sends(), before);
  EXPECT_EQ(QEL_InstallEvent(h, &kExample, 1, 0), QEL_OK);  // the lock was released
}


// A table of 32 good records whose last one is changed by f.
Call LastRecordBad(std::function<void(EventRecord &)> f) {
  // Only the last record is bad, so all 32 records have to be checked before anything is sent.
  return [f](QELHandle h) {
    std::vector<EventRecord> table(32, kExample);
    f(table.back());
    return QEL_InstallEvent(h, table.data(), 32, 0);
  };
}

// The flags choose which output pointers are passed as null. The static buffers hold up to 120
// values, more than any refusal case asks for.
Call Capture(int32_t count, int32_t axis, bool data = true, bool received = true, bool waiting = true) {
  return [=](QELHandle h) {
    static int32_t values[120], r, w;
    return QEL_GetCapData(h, count, data ? values : nullptr, received ? &r : nullptr, waiting ? &w : nullptr,
                          axis);
  };
}

// "Count33": at most 32 records are taken. "CaptureAxisIsAxisCount": the card has 4 axes, so axis
// 4 is one past the end. The "Before" and "First" cases show the order of checks: handle first,
// then FIFO or axis, then count and pointers.
INSTANTIATE_TEST_SUITE_P(
    Events, EventRefusalTest,
    ::testing::Values(
        RefusalCase{"Kind34", LastRecordBad([](EventRecord &e) { e.kind = 34; }), QEL_EINVAL},
        RefusalCase{"KindNegative", LastRecordBad([](EventRecord &e) { e.kind = -1; }), QEL_EINVAL},
        RefusalCase{"Cond15", LastRecordBad([](EventRecord &e) { e.cond = 15; }), QEL_EINVAL},
        RefusalCase{"Axis1Is16", LastRecordBad([](EventRecord &e) { e.axis1 = 16; }), QEL_EINVAL},
        RefusalCase{"Axis2Negative", LastRecordBad([](EventRecord &e) { e.axis2 = -1; }), QEL_EINVAL},
        RefusalCase{"Count33",
                    [](QELHandle h) {
                      std::vector<EventRecord> table(33, kExample);
                      return QEL_InstallEvent(h, table.data(), 33, 0);
                    },
                    QEL_EINVAL},
        RefusalCase{"CountLow16Bits",  // -1 is 65535 records
                    [](QELHandle h) { return QEL_InstallEvent(h, &kExample, -1, 0); }, QEL_EINVAL},
        RefusalCase{"NoRecords", [](QELHandle h) { return QEL_InstallEvent(h, nullptr, 1, 0); }, QEL_EINVAL},
        RefusalCase{"Fifo4", [](QELHandle h) { return QEL_InstallEvent(h, &kExample, 1, 4); }, QEL_EFIFO},
        RefusalCase{"FifoBeforeCount", [](QELHandle h) { return QEL_InstallEvent(h, nullptr, 99, -1); },
                    QEL_EFIFO},
        RefusalCase{"EventHandleFirst",
                    [](QELHandle h) { return QEL_InstallEvent(Unknown(h), nullptr, 99, -1); }, QEL_EHANDLE},
        RefusalCase{"CaptureAxisIsAxisCount", Capture(10, 4), QEL_EAXIS},
        RefusalCase{"CaptureAxisNegative", Capture(10, -1), QEL_EAXIS},
        RefusalCase{"CaptureCount0", Capture(0, 0), QEL_EINVAL},
        RefusalCase{"CaptureCountNegative", Capture(-5, 0), QEL_EINVAL},
        RefusalCase{"CaptureNoData", Capture(10, 0, false), QEL_EINVAL},
        RefusalCase{"CaptureNoReceived", Capture(10, 0, true, false), QEL_EINVAL},
        RefusalCase{"CaptureNoWaiting", Capture(10, 0, true, true, false), QEL_EINVAL},
        RefusalCase{"CaptureAxisBeforeCount", Capture(0, 9), QEL_EAXIS},
        RefusalCase{"CaptureHandleFirst",
                    [](QELHandle h) { return QEL_GetCapData(Unknown(h), 0, nullptr, nullptr, nullptr, 9); },
                    QEL_EHANDLE}),
    [](const ::testing::TestParamInfo<RefusalCase> &p) { return std::string(p.param.name); });

// The card model takes event tables at once and into its FIFOs.
TEST_F(CardTest, CardTakesEventTables) {
  // Each FIFO 0 to 3 takes the one-record table.
  QELHandle h = Open();
  for (int32_t fifo = 0; fifo <= 3; ++fifo) EXPECT_EQ(QEL_InstallEvent(h, &kExample, 1, fifo), QEL_OK);
}

// ---- Capture reads ------------------------------------------------------------------

class CaptureTest : public ScriptedCardTest {};

// Nothing is queued, so each request ends in ENOREPLY and only the sent frame is inspected. Counts
// above 120 are cut to 120. Command 0x2078 carries 120 (0x78) in its low bits, and reply words are
// 2 × N + 2: 22 for 10, 4 for 1, 242 for 120.
TEST_F(CaptureTest, RequestWords) {
  QELHandle h = OpenScripted();
  const struct {
    int32_t count;
    uint16_t command;
    uint8_t reply_words;
  } cases[] = {{10, 0x200A, 22}, {1, 0x2001, 4}, {120, 0x2078, 242}, {121, 0x2078, 242}, {500, 0x2078, 242}};
  for (const auto &c : cases) {
    int32_t data[120], received = 0, waiting = 0;
    EXPECT_EQ(QEL_GetCapData(h, c.count, data, &received, &waiting, 3), QEL_ENOREPLY);  // nobody answers
    const Bytes f = LastSent();
    EXPECT_EQ(f.size(), 64u);
    EXPECT_EQ(f[15], 0);
    EXPECT_EQ(f[17], c.reply_words) << c.count;
    const Words w = PayloadWords(f);
    // The request is five payload words whatever the count.
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[2], c.command) << c.count;
    if (c.count == 10) {
      EXPECT_EQ(w, (Words{0x0003, 0xFFA5, 0x200A, 0x4C00, 0x6BAF}));
    }
  }
}

// Each index gets a distinct value with alternating sign, so both 16-bit halves and the sign are
// checked: 0x12345, then -0x2468A.
int32_t Value(std::size_t i) {
  const auto v = static_cast<int32_t>(0x12345 * (i + 1));
  return i % 2 ? -v : v;
}

// A capture reply: M, then min(M, asked) values, filler words up to `words`
// (2 x asked + 2 unless given), with the checksum at word 2 x asked + 1 (the
// last word of a shorter reply).
struct CapReply {
  // M, the number of values the card holds. It is sent as word 0, and the values taken are min(M,
  // asked).
  uint16_t held;
  std::size_t asked;
  std::optional<std::size_t> words = std::nullopt;
  uint16_t sum_delta = 0;  // added to the checksum (a wrong one when not 0)
  uint16_t status = 0;
  int sequence_offset = 0;       // a reply to another request when not 0
  bool pad = true;               // false: the frame ends with the payload
  bool sum_after_taken = false;  // checksum right after the values taken instead
};

// For held 4 and asked 10, the reply is 1 + 8 = 9 words, checksummed, padded with 0xEEEE to 22,
// with the checksum placed at word 21. With sum_after_taken the checksum follows at word 9
// instead.
Words CapWords(const CapReply &r) {
  const std::size_t n = std::min<std::size_t>(r.held, r.asked);
  Words w = {r.held};
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<uint32_t>(Value(i));
    w.push_back(static_cast<uint16_t>(v));
    w.push_back(static_cast<uint16_t>(v >> 16));
  }
  unsigned sum = 0;
  for (const uint16_t x : w) sum += x;
  const auto checksum = static_cast<uint16_t>(sum + r.sum_delta);
  const std::size_t total = r.words.value_or(2 * r.asked + 2);
  if (r.sum_after_taken) w.push_back(checksum);
  while (w.size() < total) w.push_back(0xEEEE);  // never summed, never taken
  // When words cuts the reply short, for example 21 for asked 10, the checksum overwrites its last
  // word, here word 20. With words 40 and asked 3 it lands at word 7, inside the padding.
  if (!r.sum_after_taken) w[std::min(total, 2 * r.asked + 2) - 1] = checksum;
  w.resize(total);
  return w;
}

struct CaptureCase {
  const char *name;
  int32_t count;
  std::vector<CapReply> replies;
  int32_t status;
  int sends;
  int32_t received;  // expected on success
  int32_t waiting;
  int sends_before_failing = -1;  // >= 0: this many sends go through, the next one fails
};
// Lets gtest print a case by its name.
void PrintTo(const CaptureCase &c, std::ostream *os) { *os << c.name; }

class CaptureExchangeTest : public ScriptedCardTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureExchangeTest, ValuesCountsAndResends) {
  const CaptureCase &c = GetParam();
  QELHandle h = OpenScripted();
  // Predicts the sequence number that the library's request will carry. Replies built with a
  // sequence_offset answer some other request.
  const std::uint8_t seq = NextSequence();
  for (const CapReply &r : c.replies)
    Queue(Reply(static_cast<uint8_t>(seq + r.sequence_offset), r.status, CapWords(r), r.pad));
  // Lets sends_before_failing sends go through and fails the one after.
  if (c.sends_before_failing >= 0) {
    net.With(kDev, [&](EmuTransport::Wire &w) {
      w.sends_before_failing = c.sends_before_failing;
      w.fail_sends = 1;
    });
  }
  // data is one longer than the largest count, 120, so a write past the values taken changes a
  // sentinel.
  constexpr int32_t kUntouched = 0x5A5A5A5A;
  std::vector<int32_t> data(121, kUntouched);
  int32_t received = -7, waiting = -7;
  const int before = Sends();
  EXPECT_EQ(QEL_GetCapData(h, c.count, data.data(), &received, &waiting, 2), c.status);
  EXPECT_EQ(Sends() - before, c.sends);
  const std::vector<Bytes> sent = Sent();
  // Every frame after the first of this call must match it byte for byte, sequence number
  // included.
  for (std::size_t i = static_cast<std::size_t>(before) + 1; i < sent.size(); ++i)
    EXPECT_EQ(sent[i], sent[static_cast<std::size_t>(before)]);  // resends are the same frame
  if (c.status == QEL_OK) {
    EXPECT_EQ(received, c.received);
    EXPECT_EQ(waiting, c.waiting);
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.received); ++i) EXPECT_EQ(data[i], Value(i)) << i;
    for (std::size_t i = static_cast<std::size_t>(c.received); i < data.size(); ++i)
      EXPECT_EQ(data[i], kUntouched) << i;
  } else {
    EXPECT_EQ(received, -7);
    EXPECT_EQ(waiting, -7);
    EXPECT_EQ(std::count(data.begin(), data.end(), kUntouched), 121);
  }
}

// Ten values with the checksum off by one.
const CapReply kBadSum{.held = 10, .asked = 10, .sum_delta = 1};

// The replies are queued in order, and sends counts the frames this call put out, 3 at most.
// HeldMoreThanAsked leaves 130 - 120 = 10 waiting. CountReducedTo120 asks for 500, sends 120 and
// leaves 200 - 120 = 80 waiting. Silence is not resent. When a resend fails, the status names why
// it was resent: ECHECKSUM for a bad sum, ECARDRETRY for bit 0, ECARDREADRETRY for bit 2. In
// ThirdSendFails, the last reason is bit 0.
INSTANTIATE_TEST_SUITE_P(
    Capture, CaptureExchangeTest,
    ::testing::Values(
        CaptureCase{"HeldMoreThanAsked", 120, {{.held = 130, .asked = 120}}, QEL_OK, 1, 120, 10},
        CaptureCase{"HeldFewerThanAsked", 10, {{.held = 4, .asked = 10}}, QEL_OK, 1, 4, 0},
        CaptureCase{"NothingHeld", 5, {{.held = 0, .asked = 5}}, QEL_OK, 1, 0, 0},
        CaptureCase{"CountReducedTo120", 500, {{.held = 200, .asked = 120}}, QEL_OK, 1, 120, 80},
        CaptureCase{"LongerReplyTaken", 3, {{.held = 3, .asked = 3, .words = 40}}, QEL_OK, 1, 3, 0},
        // The checksum closes the whole area that was asked for (word 21 for
        // N = 10), not the values taken.
        CaptureCase{"ChecksumAfterValuesTakenRefused",
                    10,
                    {{.held = 4, .asked = 10, .sum_after_taken = true},
                     {.held = 4, .asked = 10, .sum_after_taken = true},
                     {.held = 4, .asked = 10, .sum_after_taken = true}},
                    QEL_ENOREPLY,
                    3,
                    0,
                    0},
        // Shorter than asked for: refused, never read past its end.
        CaptureCase{"ShortReplyCutBeforeChecksum",
                    10,
                    {{.held = 10, .asked = 10, .words = 21, .pad = false},
                     {.held = 10, .asked = 10, .words = 21, .pad = false},
                     {.held = 10, .asked = 10, .words = 21, .pad = false}},
                    QEL_ENOREPLY,
                    3,
                    0,
                    0},
        CaptureCase{"ShortReplyWithFewValues",  // holds its 4 values and sum, but 120 were asked for
                    120,
                    {{.held = 4, .asked = 120, .words = 22},
                     {.held = 4, .asked = 120, .words = 22},
                     {.held = 4, .asked = 120, .words = 22}},
                    QEL_ENOREPLY,
                    3,
                    0,
                    0},
        CaptureCase{"ShortThenFull",
                    10,
                    {{.held = 10, .asked = 10, .words = 3, .pad = false}, {.held = 10, .asked = 10}},
                    QEL_OK,
                    2,
                    10,
                    0},
        CaptureCase{"BadChecksumResent", 10, {kBadSum, {.held = 10, .asked = 10}}, QEL_OK, 2, 10, 0},
        CaptureCase{"BadChecksumThreeTimes", 10, {kBadSum, kBadSum, kBadSum}, QEL_ENOREPLY, 3, 0, 0},
        CaptureCase{"StatusBit1GivesUp",
                    10,
                    {{.held = 10, .asked = 10, .status = 2}, {.held = 10, .asked = 10}},
                    QEL_ECARDREFUSED,
                    1,
                    0,
                    0},
        CaptureCase{"StatusBit1WinsOverBit0",
                    10,
                    {{.held = 10, .asked = 10, .status = 3}},
                    QEL_ECARDREFUSED,
                    1,
                    0,
                    0},
        CaptureCase{"StatusBit0Resent",
                    10,
                    {{.held = 10, .asked = 10, .status = 1}, {.held = 10, .asked = 10}},
                    QEL_OK,
                    2,
                    10,
                    0},
        CaptureCase{"StatusBit2Resent",
                    10,
                    {{.held = 10, .asked = 10, .status = 4}, {.held = 10, .asked = 10}},
                    QEL_OK,
                    2,
                    10,
                    0},
        CaptureCase{"StatusBits0And2ThreeTimes",
                    10,
                    {{.held = 10, .asked = 10, .status = 1},
                     {.held = 10, .asked = 10, .status = 4},
                     {.held = 10, .asked = 10, .status = 4}},
                    QEL_ENOREPLY,
                    3,
                    0,
                    0},
        CaptureCase{
            "OtherStatusBitsIgnored", 10, {{.held = 10, .asked = 10, .status = 0xFFF8}}, QEL_OK, 1, 10, 0},
        CaptureCase{"OtherRequestsReplySkipped",
                    10,
                    {{.held = 10, .asked = 10, .sequence_offset = 1}, {.held = 10, .asked = 10}},
                    QEL_OK,
                    1,
                    10,
                    0},
        CaptureCase{"NoReplyNotResent", 10, {}, QEL_ENOREPLY, 1, 0, 0},
        CaptureCase{"BadChecksumThenSilence", 10, {kBadSum}, QEL_ENOREPLY, 2, 0, 0},
        CaptureCase{"FirstSendFails", 10, {}, QEL_ESEND, 0, 0, 0, 0},
        CaptureCase{"ResendFailsAfterBadChecksum", 10, {kBadSum}, QEL_ECHECKSUM, 1, 0, 0, 1},
        CaptureCase{
            "ResendFailsAfterBit0", 10, {{.held = 10, .asked = 10, .status = 1}}, QEL_ECARDRETRY, 1, 0, 0, 1},
        CaptureCase{"ResendFailsAfterBit2",
                    10,
                    {{.held = 10, .asked = 10, .status = 4}},
                    QEL_ECARDREADRETRY,
                    1,
                    0,
                    0,
                    1},
        CaptureCase{"ThirdSendFails",
                    10,
                    {kBadSum, {.held = 10, .asked = 10, .status = 1}},
                    QEL_ECARDRETRY,
                    2,
                    0,
                    0,
                    2}),
    [](const ::testing::TestParamInfo<CaptureCase> &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qeltest
