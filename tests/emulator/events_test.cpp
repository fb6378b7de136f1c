// Tests of event tables: decoded and kept as the card took them; malformed
// tables refused.
#include <gtest/gtest.h>

#include "emu_test.h"

namespace {
using namespace emutest;
using qelemu::EventEntry;
using qelemu::EventTable;

// An event word is a kind base ORed with a condition mask, each picked by index; for example, kind
// 8 (0x2000) with condition 1 (0x0A02) gives 0x2A02.
constexpr std::uint16_t kKindBase[34] = {
    0x0000, 0x0400, 0x0004, 0x0404, 0x1000, 0x1400, 0x1004, 0x1404, 0x2000, 0x2400, 0x2004, 0x2404,
    0x2008, 0x2408, 0x200C, 0x240C, 0x3000, 0x3004, 0x3008, 0x3400, 0x3404, 0x3408, 0x4000, 0x4400,
    0x4008, 0x4408, 0x6000, 0x6400, 0x6008, 0x6408, 0x7000, 0x7400, 0x7008, 0x7408};
constexpr std::uint16_t kCondMask[15] = {0x8000, 0x0A02, 0x0A00, 0x0B00, 0x0900, 0x0B01, 0x0901, 0x0900,
                                         0x0202, 0x0200, 0x0300, 0x0100, 0x0301, 0x0101, 0x0100};

// Lays out one record as eight words: the event word, parameter 1, axis 1, the value's low 32 bits
// through push32, value bits 32–47, parameter 2 and axis 2. Bits above 47 of the value are not
// sent.
Words record_words(const EventEntry &e) {
  Words w = {e.word, static_cast<std::uint16_t>(e.param1), static_cast<std::uint16_t>(e.axis1)};
  push32(w, e.value);
  w.push_back(static_cast<std::uint16_t>(e.value >> 32));
  w.push_back(static_cast<std::uint16_t>(e.param2));
  w.push_back(static_cast<std::uint16_t>(e.axis2));
  return w;
}

// Records are concatenated back to back, and the record count is added into the low bits of the
// 0x6000 header word; 33 records give 0x6021.
Words table_payload(const std::vector<EventEntry> &records) {
  Words data;
  for (const auto &e : records) {
    const Words w = record_words(e);
    data.insert(data.end(), w.begin(), w.end());
  }
  return param_payload(static_cast<std::uint16_t>(0x6000 + records.size()), data);
}

TEST_F(Card, EventTablesAreKeptAsSent) {
  // One record: kind 8, condition 1, parameter 12 of axis 0, value 1000, parameter 23 of axis 1.
  const Words example = {0x000A, 0xFFA5, 0x6001, 0x2A02, 0x000C, 0x0000,
                         0x03E8, 0x0000, 0x0000, 0x0017, 0x0001, 0x8DB4};
  EXPECT_EQ(status_of(request(kId, ++seq, 0, example, 0)), 0);
  // No records at all.
  EXPECT_EQ(status_of(request(kId, ++seq, 9, {0x0002, 0xFFA5, 0x6000, 0x5FA5}, 0)), 0);
  // 32 records: every kind and every condition, negative values and parameters.
  std::vector<EventEntry> all;
  for (int j = 0; j < 32; ++j) {
    EventEntry e;
    e.kind = j + 2;
    e.cond = j % 15;
    if (e.cond == 7) e.cond = 4;  // 4 and 7, 11 and 14 share a mask: the lower number comes back
    if (e.cond == 14) e.cond = 11;
    e.word = static_cast<std::uint16_t>(kKindBase[e.kind] | kCondMask[e.cond]);
    e.param1 = static_cast<std::int16_t>(-j);
    e.axis1 = j % 16;
    // A value of ±2^46 − j stays inside 48 signed bits, so none of it is lost in record_words; for
    // j = 1 it is −2^46 − 1.
    e.value = (j % 2 ? -1 : 1) * (std::int64_t{1} << 46) - j;
    e.param2 = static_cast<std::int16_t>(1000 + j);
    e.axis2 = 15 - j % 16;
    all.push_back(e);
  }
  const Frame big = request(kId, ++seq, 1, table_payload(all), 0);
  // The 32 records of eight words each take 512 of the 540 bytes.
  EXPECT_EQ(big.size(), 540u);
  EXPECT_EQ(status_of(big), 0);

  // Tables are expected in the order they were sent. Channel 0 gives FIFO 0, channel 9 gives FIFO
  // 2 and channel 1 gives FIFO 1.
  const std::vector<EventTable> expect = {
      {0, {{0x2A02, 8, 1, 12, 0, 1000, 23, 1}}},
      {2, {}},
      {1, all},
  };
  EXPECT_EQ(emu.event_tables(kId), expect);
}

TEST_F(Card, MalformedEventTablesAreRefused) {
  const EventEntry good{0x2A02, 8, 1, 12, 0, 1000, 23, 1};
  // Copies the accepted record, applies a single change and wraps it as a one-record table.
  auto with = [&](auto change) {
    EventEntry e = good;
    change(e);
    return table_payload({e});
  };
  // One record more than the 32 the first test has accepted.
  Words count33 = table_payload(std::vector<EventEntry>(33, good));
  const std::vector<Refusal> cases = {
      {"33 records", 0, count33, 0, 2},
      {"record cut short", 0, param_payload(0x6001, {0x2A02, 12, 0, 1000, 0, 0, 23}), 0, 2},
      {"count bits 10-12", 0, param_payload(0x6401, record_words(good)), 0, 2},
      {"kind base not in the table", 0, with([](EventEntry &e) { e.word = 0x0008 | 0x0A02; }), 0, 2},
      {"condition mask not in the table", 0, with([](EventEntry &e) { e.word = 0x2000 | 0x8001; }), 0, 2},
      {"bits 4-7 of the event word", 0, with([](EventEntry &e) { e.word = 0x2A12; }), 0, 2},
      {"axis 1 is 16", 0, with([](EventEntry &e) { e.axis1 = 16; }), 0, 2},
      {"axis 2 is -1", 0, with([](EventEntry &e) { e.axis2 = 0xFFFF; }), 0, 2},
      {"asks for reply words", 0, table_payload({good}), 1, 2},
  };
  expect_refused(cases);
  // No refused case leaves a table behind, not even part of one.
  EXPECT_TRUE(emu.event_tables(kId).empty());
}

TEST_F(Card, QueuedEventTableTakesItsPlaceInTheFifo) {
  // The forever wait holds FIFO 1. The table queued behind it makes the fill 2, yet it is already
  // listed under FIFO 1.
  queue_wait(1, 633, 0, 0xFFFF, 0, 0xFFFFFFFF);
  EXPECT_EQ(status_of(request(kId, ++seq, 1, table_payload({{0x2A02, 8, 1, 12, 0, 1000, 23, 1}}), 0)), 0);
  EXPECT_EQ(emu.fifo_fill(kId, 1), 2u);
  ASSERT_EQ(emu.event_tables(kId).size(), 1u);
  EXPECT_EQ(emu.event_tables(kId)[0].fifo, 1);
}

}  // namespace
