// Tests of the card model: frames in, frames out, card state.
#include "qelemu/emulator.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using qelemu::Emulator;
using qelemu::Faults;
using qelemu::Frame;
using Words = std::vector<std::uint16_t>;

// Reads the little-endian 16-bit word at byte offset `at`; the caller keeps at + 1 inside the
// frame.
std::uint16_t word_at(const Frame &f, std::size_t at) {
  return static_cast<std::uint16_t>(f[at] | (f[at + 1] << 8));
}
// The header checksum is the 16-bit wrapping sum of the first nine words (bytes 0..17), carried in
// the word at byte 18.
std::uint16_t sum9(const Frame &f) {
  unsigned s = 0;
  for (std::size_t i = 0; i < 18; i += 2) s += word_at(f, i);
  return static_cast<std::uint16_t>(s);
}

// Builds request frames the way the protocol describes them.
Frame request(int id, std::uint8_t seq, std::uint8_t channel, const Words &payload,
              std::uint8_t reply_words) {
  // Frames are at least 64 bytes, zero-padded; longer payloads grow the frame to 20 bytes of
  // header plus two bytes a word.
  Frame f(std::max<std::size_t>(64, 20 + 2 * payload.size()), 0);
  // Bytes 0..5 are the card's address (ID in the low six bits, then a fixed tail), 6..11 are 0xFF,
  // and 12..13 mark a request; replies carry 0xA5 0x5A there instead.
  const std::uint8_t head[14] = {static_cast<std::uint8_t>(id & 0x3F),
                                 0x21,
                                 0x43,
                                 0x65,
                                 0x87,
                                 0xA9,
                                 0xFF,
                                 0xFF,
                                 0xFF,
                                 0xFF,
                                 0xFF,
                                 0xFF,
                                 0xBA,
                                 0xDC};
  std::copy(head, head + 14, f.begin());
  f[14] = seq;
  f[15] = channel;
  // The low byte of the length word is the payload word count, truncated to 8 bits, so payloads
  // here must stay at or below 255 words; the high byte is the number of reply words asked for.
  f[16] = static_cast<std::uint8_t>(payload.size());
  f[17] = reply_words;
  // The checksum is taken once bytes 0..17 are final; payload bytes are not covered by it.
  const std::uint16_t s = sum9(f);
  f[18] = static_cast<std::uint8_t>(s);
  f[19] = static_cast<std::uint8_t>(s >> 8);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    f[20 + 2 * i] = static_cast<std::uint8_t>(payload[i]);
    f[21 + 2 * i] = static_cast<std::uint8_t>(payload[i] >> 8);
  }
  return f;
}

// Parameter payload: N, marker, command word, data, checksum of words 1..N.
Words param_payload(std::uint16_t command, const Words &data) {
  // N counts the marker, command and data words but neither itself nor the sum. For example, the
  // worked write's words FFA5, 4001, 040C and 1234 sum to 0x155E6, and 0x55E6 is kept.
  Words p = {static_cast<std::uint16_t>(2 + data.size()), 0xFFA5, command};
  p.insert(p.end(), data.begin(), data.end());
  unsigned s = 0;
  for (std::size_t i = 1; i < p.size(); ++i) s += p[i];
  p.push_back(static_cast<std::uint16_t>(s));
  return p;
}

// The item word packs the address into bits 0..9, the axis into bits 10..13 and width - 1 into
// bits 14..15. For example, item(12, 1, 1) = 1 x 1024 + 12 = 0x040C.
std::uint16_t item(int address, int axis, int width) {
  return static_cast<std::uint16_t>((((width - 1) * 16 + axis) * 1024 + address) & 0xFFFF);
}

struct Item {
  int address, axis, width;
  std::int64_t value;
};

// A write's command word is 0x4000 plus the item count. Each item header is followed by its width
// in value words, low word first.
Frame write_frame(int id, std::uint8_t seq, std::uint8_t channel, std::initializer_list<Item> items) {
  Words data;
  for (const auto &it : items) {
    data.push_back(item(it.address, it.axis, it.width));
    for (int k = 0; k < it.width; ++k) data.push_back(static_cast<std::uint16_t>(it.value >> (16 * k)));
  }
  return request(id, seq, channel, param_payload(static_cast<std::uint16_t>(0x4000 + items.size()), data), 0);
}

// A bit write is command 0x4000 with a count of 0, one width-2 item header, then the OR word and
// the XOR word.
Frame bit_frame(int id, std::uint8_t seq, std::uint8_t channel, int address, int axis, std::uint16_t or_word,
                std::uint16_t xor_word) {
  return request(id, seq, channel, param_payload(0x4000, {item(address, axis, 2), or_word, xor_word}), 0);
}

// A read's command word is just the item count. It always goes on channel 0 and asks for the
// summed widths plus one reply word for the value sum.
Frame read_frame(int id, std::uint8_t seq, std::initializer_list<Item> items) {
  Words data;
  int widths = 0;
  for (const auto &it : items) {
    data.push_back(item(it.address, it.axis, it.width));
    widths += it.width;
  }
  return request(id, seq, 0, param_payload(static_cast<std::uint16_t>(items.size()), data),
                 static_cast<std::uint8_t>(widths + 1));
}

// The PC side's reply check: true when the frame is the reply to `seq` from card `id`.
bool is_reply(const Frame &f, int id, std::uint8_t seq) {
  // A reply echoes the request's sequence byte, has 0xFF in bytes 0..5 and the card's address in
  // bytes 6..11, and carries a header sum that must check.
  if (f.size() < 20 || f[12] != 0xA5 || f[13] != 0x5A || f[14] != seq) return false;
  const std::uint8_t src[6] = {static_cast<std::uint8_t>(id & 0x3F), 0x21, 0x43, 0x65, 0x87, 0xA9};
  for (int i = 0; i < 6; ++i)
    if (f[i] != 0xFF || f[6 + i] != src[i]) return false;
  return sum9(f) == word_at(f, 18);
}

// Queues a wait into FIFO 1..3 as the library does: five items on axis 0.
Frame wait_frame(int id, std::uint8_t seq, int fifo, int address, int axis, std::uint16_t mask,
                 std::uint16_t value, std::uint32_t timeout) {
  // Per FIFO, the registers take the value, the mask, the watched address, the watched axis and
  // the two-word timeout, in that order. Rows and channels 1, 9, 10 are indexed by fifo - 1, so
  // fifo must be 1..3.
  static const int regs[3][5] = {
      {480, 479, 490, 491, 492}, {359, 360, 398, 397, 399}, {412, 413, 451, 450, 452}};
  static const std::uint8_t channel[3] = {1, 9, 10};
  const int *r = regs[fifo - 1];
  return write_frame(id, seq, channel[fifo - 1],
                     {{r[0], 0, 1, value},
                      {r[1], 0, 1, mask},
                      {r[2], 0, 1, address},
                      {r[3], 0, 1, axis},
                      {r[4], 0, 2, timeout}});
}

// The fixture serves card 3. seq starts at 10, and every helper pre-increments it so each request
// carries a fresh sequence byte.
class Card : public ::testing::Test {
 protected:
  static constexpr int kId = 3;
  Card() { emu.add_card(kId); }

  std::vector<Frame> send(const Frame &f) { return emu.receive(f.data(), f.size()); }
  // Sends and expects exactly one well-formed reply; returns it.
  Frame exchange(const Frame &f) {
    auto out = send(f);
    EXPECT_EQ(out.size(), 1u);
    // A zeroed 64-byte frame keeps callers' word_at reads in bounds after the size expectation has
    // failed.
    if (out.size() != 1) return Frame(64, 0);
    EXPECT_TRUE(is_reply(out[0], kId, f[14]));
    return out[0];
  }
  // A reply's status sits at byte 16, where the request had its length word.
  std::uint16_t status_of(const Frame &f) { return word_at(exchange(f), 16); }
  // Reads one item through the wire and checks the value checksum.
  std::uint64_t wire_read(int address, int axis, int width) {
    // A read reply holds the status at byte 16, the value words from byte 20 and then their 16-bit
    // sum.
    const Frame r = exchange(read_frame(kId, ++seq, {{address, axis, width, 0}}));
    EXPECT_EQ(word_at(r, 16), 0);
    std::uint64_t v = 0;
    unsigned s = 0;
    for (int k = 0; k < width; ++k) {
      v |= std::uint64_t{word_at(r, 20 + 2 * k)} << (16 * k);
      s += word_at(r, 20 + 2 * k);
    }
    EXPECT_EQ(word_at(r, 20 + 2 * width), static_cast<std::uint16_t>(s));
    return v;
  }
  void wire_write(std::uint8_t channel, std::initializer_list<Item> items) {
    EXPECT_EQ(status_of(write_frame(kId, ++seq, channel, items)), 0);
  }
  void queue_wait(int fifo, int address, int axis, std::uint16_t mask, std::uint16_t value,
                  std::uint32_t timeout) {
    EXPECT_EQ(status_of(wait_frame(kId, ++seq, fifo, address, axis, mask, value, timeout)), 0);
  }

  Emulator emu;
  std::uint8_t seq = 10;
};

TEST_F(Card, WorkedExamplesAreByteExact) {
  // A hand-built read: the length word 0x0205 asks for five payload words and two reply words.
  // Item 0x027A is address 634, axis 0, width 1, and the sum is FFA5 + 0001 + 027A = 0x10220, so
  // 0x0220 is kept.
  const Frame read = {0x03, 0x21, 0x43, 0x65, 0x87, 0xA9, 0xFF, 0xFF, 0xFF, 0xFF,
                      0xFF, 0xFF, 0xBA, 0xDC, 0x01, 0x00, 0x05, 0x02, 0x8A, 0x0E,
                      0x03, 0x00, 0xA5, 0xFF, 0x01, 0x00, 0x7A, 0x02, 0x20, 0x02};
  Frame padded = read;
  padded.resize(64, 0);
  // The expected reply value is 4, which also fills the sum word; the status word at bytes 16..17
  // is zero.
  const Frame expect_read = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x21, 0x43, 0x65, 0x87, 0xA9,
                             0xA5, 0x5A, 0x01, 0x00, 0x00, 0x00, 0x70, 0x8A, 0x04, 0x00, 0x04, 0x00};
  Frame reply = exchange(padded);
  ASSERT_EQ(reply.size(), 64u);
  EXPECT_EQ(Frame(reply.begin(), reply.begin() + 24), expect_read);
  EXPECT_EQ(Frame(reply.begin() + 24, reply.end()), Frame(40, 0));

  // A hand-built write of 0x1234 to address 12, axis 1 (item 0x040C), with six payload words and
  // no reply words.
  Frame write = {0x03, 0x21, 0x43, 0x65, 0x87, 0xA9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                 0xFF, 0xBA, 0xDC, 0x02, 0x00, 0x06, 0x00, 0x8C, 0x0C, 0x04, 0x00,
                 0xA5, 0xFF, 0x01, 0x40, 0x0C, 0x04, 0x34, 0x12, 0xE6, 0x55};
  write.resize(64, 0xCC);  // padding carries no meaning
  const Frame expect_ack = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x21, 0x43, 0x65,
                            0x87, 0xA9, 0xA5, 0x5A, 0x02, 0x00, 0x00, 0x00, 0x71, 0x8A};
  reply = exchange(write);
  ASSERT_EQ(reply.size(), 64u);
  EXPECT_EQ(Frame(reply.begin(), reply.begin() + 20), expect_ack);
  EXPECT_EQ(emu.param(kId, 12, 1), 0x1234);
  // Each exchange counts as one request.
  EXPECT_EQ(emu.requests(kId), 2u);
}

TEST_F(Card, FramesNotForAServedCardGetNoReply) {
  // Serving ID 0 makes the 0x40 case meaningful, since its low six bits would name card 0.
  emu.add_card(0);
  const Frame good = read_frame(kId, 1, {{634, 0, 1, 0}});
  struct Case {
    const char *name;
    Frame frame;
  };
  std::vector<Case> cases;
  auto mutate = [&](const char *name, std::size_t at, std::uint8_t v) {
    Frame f = good;
    f[at] = v;
    cases.push_back({name, f});
  };
  // Each case changes one byte of a valid read; none of them may be answered or counted.
  mutate("other EtherType", 13, 0xDD);
  mutate("reply EtherType", 12, 0xA5);
  mutate("address tail", 5, 0xAA);
  mutate("ID 64 is not an address byte", 0, 0x40);
  mutate("card not served", 0, 7);
  mutate("header checksum", 18, static_cast<std::uint8_t>(good[18] + 1));
  mutate("payload longer than frame", 16, 23);  // 20 + 46 > 64
  cases.push_back({"shorter than a header", Frame(good.begin(), good.begin() + 19)});
  cases.push_back({"empty", Frame{}});
  for (const auto &c : cases) {
    EXPECT_TRUE(send(c.frame).empty()) << c.name;
  }
  EXPECT_EQ(emu.requests(kId), 0u);
  EXPECT_EQ(emu.requests(0), 0u);
  // A null buffer yields no frames.
  EXPECT_TRUE(emu.receive(nullptr, 64).empty());
  // Card IDs alias through their low six bits.
  EXPECT_EQ(emu.requests(64 + kId), 0u);
  send(good);
  // The request count under 64 + kId follows card 3's count.
  EXPECT_EQ(emu.requests(64 + kId), 1u);
}

TEST_F(Card, WidthsStoreAndReturnLowWords) {
  // A width-3 write stores 48 bits.
  wire_write(0, {{100, 2, 3, 0x8000'1234'5678}});
  // 0x8000'1234'5678 - 2^48 = -0x7FFF'EDCB'A988.
  EXPECT_EQ(emu.param(kId, 100, 2), -0x7FFF'EDCB'A988);  // sign-extended from 48 bits
  // Narrower reads return only the low words of the stored value.
  EXPECT_EQ(wire_read(100, 2, 1), 0x5678u);
  EXPECT_EQ(wire_read(100, 2, 2), 0x1234'5678u);
  EXPECT_EQ(wire_read(100, 2, 3), 0x8000'1234'5678u);
  // A narrower write replaces only its words.
  wire_write(0, {{100, 2, 1, 0xAAAA}});
  EXPECT_EQ(wire_read(100, 2, 3), 0x8000'1234'AAAAu);
  wire_write(0, {{100, 2, 2, 0x7777'6666}});
  EXPECT_EQ(wire_read(100, 2, 3), 0x8000'7777'6666u);

  emu.set_param(kId, 101, 0, -1);
  EXPECT_EQ(emu.param(kId, 101, 0), -1);
  // -1 is stored as 48 one bits.
  EXPECT_EQ(wire_read(101, 0, 3), 0xFFFF'FFFF'FFFFu);
  emu.set_param(kId, 101, 0, 0x7FFF'FFFF'FFFF);
  EXPECT_EQ(emu.param(kId, 101, 0), 0x7FFF'FFFF'FFFF);
  // Addresses run 0..1023, axes 0..3 on this card, and card 5 was never added.
  EXPECT_THROW(emu.param(kId, 1024, 0), std::out_of_range);
  EXPECT_THROW(emu.param(kId, 0, 4), std::out_of_range);
  EXPECT_THROW(emu.param(5, 0, 0), std::out_of_range);
}

TEST_F(Card, BatchesAreTakenInOrder) {
  // A later item to the same address wins, so address 1 ends at 12; 1023 and axis 3 are the
  // highest allowed.
  wire_write(0, {{1, 0, 1, 11}, {2, 1, 2, 0x20000}, {1, 0, 1, 12}, {1023, 3, 3, -2}});
  EXPECT_EQ(emu.param(kId, 1, 0), 12);
  EXPECT_EQ(emu.param(kId, 2, 1), 0x20000);
  EXPECT_EQ(emu.param(kId, 1023, 3), -2);
  // A read reply: all value words in order, then their sum.
  const Frame r = exchange(read_frame(kId, ++seq, {{2, 1, 2, 0}, {1, 0, 1, 0}, {1023, 3, 3, 0}}));
  // The expected words are 0x20000 as 0000 0002, then 12, then -2 as FFFE FFFF FFFF. Their sum
  // 0x3000A is kept as 0x000A.
  const Words expect = {0x0000, 0x0002, 12, 0xFFFE, 0xFFFF, 0xFFFF, 0x000A};
  for (std::size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(word_at(r, 20 + 2 * i), expect[i]) << i;

  // The largest read (242 items) fits one frame; its reply is 20 + 2 x 243 bytes.
  Words headers(242, item(7, 1, 1));
  // The payload is N, marker, command 242, 242 headers and the sum, so 246 words and 512 bytes;
  // the 243 reply words are 242 values plus the sum.
  const Frame big = request(kId, ++seq, 0, param_payload(242, headers), 243);
  ASSERT_EQ(big.size(), 512u);
  EXPECT_EQ(exchange(big).size(), 20u + 2 * 243);
}

TEST_F(Card, BitWriteIsOrThenXorOnTheLowWord) {
  emu.set_param(kId, 200, 1, 0x1234'0000'F0F0);
  // 0xF0F0 | 0x000F = 0xF0FF, then ^ 0x0101 = 0xF1FE; the high words 0x1234'0000 stay.
  EXPECT_EQ(status_of(bit_frame(kId, ++seq, 0, 200, 1, 0x000F, 0x0101)), 0);
  EXPECT_EQ(emu.param(kId, 200, 1), 0x1234'0000'F1FE);
  // With an OR word of 0, only the XOR clears bit 15: 0xF1FE becomes 0x71FE.
  EXPECT_EQ(status_of(bit_frame(kId, ++seq, 0, 200, 1, 0, 0x8000)), 0);
  EXPECT_EQ(emu.param(kId, 200, 1), 0x1234'0000'71FE);
}

TEST_F(Card, FixedParameters) {
  // A second card with 2 axes and two identification words. Reading 634, 635 and 511 gives 2,
  // 0xABCD and 0x0102, so 634 reports the axis count.
  emu.add_card(5, 2, 0xABCD, 0x0102);
  // Indexing [0] assumes exactly one reply; read_frame always produces 64 bytes.
  const Frame r =
      emu.receive(read_frame(5, 1, {{634, 1, 1, 0}, {635, 0, 1, 0}, {511, 0, 1, 0}}).data(), 64)[0];
  EXPECT_EQ(word_at(r, 20), 2);
  EXPECT_EQ(word_at(r, 22), 0xABCD);
  EXPECT_EQ(word_at(r, 24), 0x0102);
  // Identification words cannot be written over the wire; 307 takes anything.
  wire_write(0, {{511, 0, 1, 1}, {634, 0, 1, 9}, {635, 0, 1, 9}, {307, 0, 1, 0xFFFF}});
  // Card 3's defaults are expected back unchanged, since the writes to 511, 634 and 635 must not
  // take.
  EXPECT_EQ(wire_read(511, 0, 1), 0x1F2Bu);
  EXPECT_EQ(wire_read(634, 0, 1), 4u);
  EXPECT_EQ(wire_read(635, 0, 1), 0x3412u);
  EXPECT_EQ(wire_read(307, 0, 1), 0xFFFFu);
  EXPECT_NE(wire_read(633, 0, 1), 0u);
}

TEST_F(Card, RefusedRequestsCarryStatusBitsAndChangeNothing) {
  // The value 7 lets the end of the test show that no refused write landed.
  emu.set_param(kId, 50, 0, 7);
  const Words ok_write = param_payload(0x4001, {item(50, 0, 1), 99});
  struct Case {
    const char *name;
    Frame frame;
    std::uint16_t status;
  };
  auto with_word = [&](Words p, std::size_t i, std::uint16_t v) {
    p[i] = v;
    return p;
  };
  // Recomputes the sum over words 1..size-2 (marker through last data), so only the deliberately
  // bad field is wrong.
  auto resum = [](Words p) {
    unsigned s = 0;
    for (std::size_t i = 1; i + 1 < p.size(); ++i) s += p[i];
    p.back() = static_cast<std::uint16_t>(s);
    return p;
  };
  // Status 0x0001 marks a wrong payload sum, and 0x0002 every other refusal. A single bad item
  // refuses the whole batch, and bit writes must use width 2.
  const std::vector<Case> cases = {
      {"payload checksum", request(kId, 1, 0, with_word(ok_write, 4, 1), 0), 0x0001},
      {"axis = axis count", write_frame(kId, 2, 0, {{50, 4, 1, 1}}), 0x0002},
      {"one bad axis refuses the batch", write_frame(kId, 3, 0, {{50, 0, 1, 1}, {51, 15, 1, 1}}), 0x0002},
      {"width field 11", request(kId, 4, 0, resum(with_word(ok_write, 3, 0xC000 | 50)), 0), 0x0002},
      {"marker", request(kId, 5, 0, resum(with_word(ok_write, 1, 0xFFA6)), 0), 0x0002},
      {"count word", request(kId, 6, 0, resum(with_word(ok_write, 2, 0x4002)), 0), 0x0002},
      {"N and length word disagree", request(kId, 7, 0, with_word(ok_write, 0, 3), 0), 0x0002},
      {"write asks for reply words", request(kId, 8, 0, ok_write, 3), 0x0002},
      {"bit write with width field 00",
       request(kId, 9, 0, param_payload(0x4000, {item(50, 0, 1), 0xFFFF, 0}), 0), 0x0002},
      {"bit write axis", bit_frame(kId, 10, 1, 50, 4, 0xFFFF, 0), 0x0002},
      {"unknown channel", request(kId, 11, 5, ok_write, 0), 0x0002},
      {"payload too short", request(kId, 12, 0, {2, 0xFFA5}, 0), 0x0002},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(status_of(c.frame), c.status) << c.name;
  }
  // Address 50 still reads 7, axis 3 of address 51 was never written, and the bit write on channel
  // 1 was not queued.
  EXPECT_EQ(emu.param(kId, 50, 0), 7);
  EXPECT_EQ(emu.param(kId, 51, 3), 0);
  EXPECT_EQ(emu.fifo_fill(kId, 1), 0u);

  // Reads: the same checks, and no value words in a refusal.
  const std::vector<Case> reads = {
      {"axis", read_frame(kId, 20, {{634, 4, 1, 0}}), 0x0002},
      {"reply length byte", request(kId, 21, 0, param_payload(1, {item(634, 0, 2)}), 2), 0x0002},
      {"read on a FIFO channel", request(kId, 22, 9, param_payload(1, {item(634, 0, 1)}), 2), 0x0002},
      {"read of no items", request(kId, 23, 0, param_payload(0, {}), 1), 0x0002},
  };
  for (const auto &c : reads) {
    const Frame r = exchange(c.frame);
    EXPECT_EQ(word_at(r, 16), c.status) << c.name;
    // A refused read still gets a full 64-byte reply.
    EXPECT_EQ(r.size(), 64u) << c.name;
  }
}

TEST_F(Card, LaterKindsAndServiceChannelsAreAcknowledged) {
  struct Case {
    const char *name;
    std::uint8_t channel;
    Words payload;
    std::uint8_t reply_words;
    std::uint16_t reply = 0;  // every reply word
  };
  // Each kind must get status 0 and reply words equal to the case's reply value, which is 0 unless
  // given.
  const std::vector<Case> cases = {
      {"line segment", 9, param_payload(0x8001, {1, 2, 3}), 0},
      {"arc-line with velocities", 0, param_payload(0xE001, {1, 2, 3}), 0},
      {"event installation", 1, param_payload(0x6001, {1, 2}), 0},
      {"capture read", 0, param_payload(0x200A, {0x4C00}), 22},
      {"contour data", 4, {3, 1, 2, 3, 6}, 0},
      {"service send", 2, {0x0005}, 0},
      {"service fetch", 3, {}, 4},
      {"serial byte", 15, {0x00A5}, 1, 0xFF},  // no memory selected: the line floats high
      {"select line", 14, {1}, 0},
  };
  for (const auto &c : cases) {
    const Frame r = exchange(request(kId, ++seq, c.channel, c.payload, c.reply_words));
    EXPECT_EQ(word_at(r, 16), 0) << c.name;
    ASSERT_GE(r.size(), 20u + 2 * c.reply_words) << c.name;
    for (int i = 0; i < c.reply_words; ++i) EXPECT_EQ(word_at(r, 20 + 2 * i), c.reply) << c.name;
  }
  // Every case counts as exactly one request.
  EXPECT_EQ(emu.requests(kId), cases.size());
}

TEST_F(Card, LaterKindsTakeTheirPlaceInAFifo) {
  // The wait on 633 holds FIFO 2, so the segment and the write queue behind it.
  queue_wait(2, 633, 0, 0xFFFF, 0, 50);
  EXPECT_EQ(status_of(request(kId, ++seq, 9, param_payload(0x8001, {1, 2, 3}), 0)), 0);
  wire_write(9, {{77, 0, 1, 1}});
  // Address 565 reads the FIFO 2 fill: the wait, the segment and the write make 3.
  EXPECT_EQ(emu.param(kId, 565, 0), 3);
  emu.advance(50);
  EXPECT_EQ(emu.param(kId, 565, 0), 0);
  EXPECT_EQ(emu.param(kId, 77, 0), 1);
}

TEST_F(Card, FifoWaitHoldsUntilConditionOrTimeout) {
  for (int fifo = 1; fifo <= 3; ++fifo) {
    SCOPED_TRACE(fifo);
    // reset_cards clears the previous round's FIFOs and parameters, which is why 701 reads 0
    // again.
    emu.reset_cards();
    const std::uint8_t ch = std::array<std::uint8_t, 3>{1, 9, 10}[fifo - 1];
    // The wait is released when the masked value of address 700 on axis 2 equals 0x0300, or after
    // 100 ms.
    queue_wait(fifo, 700, 2, 0x0F00, 0x0300, 100);
    wire_write(ch, {{701, 0, 1, 1}});
    wire_write(ch, {{701, 0, 1, 2}});
    // The fill is the wait plus the two queued writes; neither write has run.
    EXPECT_EQ(emu.fifo_fill(kId, fifo), 3u);
    EXPECT_EQ(emu.param(kId, 701, 0), 0);
    emu.set_param(kId, 700, 2, 0x0200);  // masked value differs
    emu.advance(99);
    EXPECT_EQ(emu.fifo_fill(kId, fifo), 3u);
    wire_write(0, {{700, 2, 1, 0xF3FF}});  // (0xF3FF & 0x0F00) == 0x0300
    // A wire write that meets the condition releases the FIFO at once, without an advance, and the
    // queued writes run in order.
    EXPECT_EQ(emu.fifo_fill(kId, fifo), 0u);
    EXPECT_EQ(emu.param(kId, 701, 0), 2);

    // 0x1234 never matches 0xF3FF, so only the 100 ms timeout can end this wait: 99 ms is not
    // enough, one more is.
    queue_wait(fifo, 700, 2, 0xFFFF, 0x1234, 100);
    wire_write(ch, {{701, 0, 1, 3}});
    emu.advance(99);
    EXPECT_EQ(emu.fifo_fill(kId, fifo), 2u);
    emu.advance(1);
    EXPECT_EQ(emu.fifo_fill(kId, fifo), 0u);
    EXPECT_EQ(emu.param(kId, 701, 0), 3);
  }
}

TEST_F(Card, WaitsRunBackToBackWithinOneAdvance) {
  // Two timed waits on 633 (which never reads 0) and a write between them.
  queue_wait(2, 633, 0, 0xFFFF, 0, 100);
  wire_write(9, {{10, 0, 1, 1}});
  queue_wait(2, 633, 0, 0xFFFF, 0, 100);
  wire_write(9, {{10, 0, 1, 2}});
  // Address 565 shows the four queued entries, both directly and over the wire.
  EXPECT_EQ(emu.param(kId, 565, 0), 4);
  EXPECT_EQ(wire_read(565, 0, 1), 4u);
  // ms_to_next_deadline gives the time left on the earliest timed wait, and is empty when none is
  // pending.
  EXPECT_EQ(emu.ms_to_next_deadline(), 100u);
  emu.advance(150);  // first wait ends at 100, the second began then
  EXPECT_EQ(emu.param(kId, 10, 0), 1);
  EXPECT_EQ(emu.fifo_fill(kId, 2), 2u);
  EXPECT_EQ(emu.ms_to_next_deadline(), 50u);
  emu.advance(50);
  EXPECT_EQ(emu.param(kId, 10, 0), 2);
  EXPECT_EQ(emu.fifo_fill(kId, 2), 0u);
  EXPECT_FALSE(emu.ms_to_next_deadline().has_value());
}

TEST_F(Card, FifosAreIndependentAndForeverMeansForever) {
  // A timeout of 0xFFFFFFFF never expires and sets no deadline.
  queue_wait(1, 633, 0, 0xFFFF, 0, 0xFFFFFFFF);
  wire_write(1, {{20, 0, 1, 1}});
  wire_write(10, {{21, 0, 1, 1}});  // FIFO 3 is not held by FIFO 1
  wire_write(0, {{22, 0, 1, 1}});   // nor is immediate execution
  EXPECT_EQ(emu.param(kId, 21, 0), 1);
  EXPECT_EQ(emu.param(kId, 22, 0), 1);
  EXPECT_FALSE(emu.ms_to_next_deadline().has_value());
  // Three maximal advances still do not release it.
  for (int i = 0; i < 3; ++i) emu.advance(0xFFFFFFFF);
  EXPECT_EQ(emu.param(kId, 20, 0), 0);
  EXPECT_EQ(emu.fifo_fill(kId, 1), 2u);
  emu.set_param(kId, 633, 0, 0);  // 633 still reads nonzero
  EXPECT_EQ(emu.fifo_fill(kId, 1), 2u);
  // Only a reset empties a FIFO held for ever.
  emu.reset_cards();
  EXPECT_EQ(emu.fifo_fill(kId, 1), 0u);
}

TEST_F(Card, WaitWatchingAnotherFifo) {
  // FIFO 3 waits on the low byte of address 30, axis 1, being 0x42.
  queue_wait(3, 30, 1, 0x00FF, 0x0042, 0xFFFFFFFF);
  wire_write(10, {{31, 0, 1, 5}});
  queue_wait(1, 633, 0, 0xFFFF, 0, 10);
  wire_write(1, {{30, 1, 1, 0x1142}});
  EXPECT_EQ(emu.param(kId, 31, 0), 0);
  // 0x1142 & 0x00FF = 0x42.
  emu.advance(10);  // FIFO 1 finishes its wait, writes 30, which releases FIFO 3
  EXPECT_EQ(emu.param(kId, 31, 0), 5);
  EXPECT_EQ(emu.fifo_fill(kId, 1) + emu.fifo_fill(kId, 3), 0u);
}

// next_write writes the new sequence byte as the value of address 40, so each write's effect is
// distinguishable.
class Faulty : public Card {
 protected:
  Frame next_write() {
    ++seq;
    return write_frame(kId, seq, 0, {{40, 0, 1, seq}});
  }
};

TEST_F(Faulty, StatusWordReplacesTheStatus) {
  // status_word replaces the status of the next status_count replies, then the count reaches 0. A
  // word without bits 0x0001 or 0x0002 still lets the request be taken.
  emu.set_faults({.status_word = 0x0004, .status_count = 2});
  EXPECT_EQ(status_of(next_write()), 4);
  EXPECT_EQ(emu.param(kId, 40, 0), seq);  // taken: no refusal bit
  EXPECT_EQ(status_of(read_frame(kId, ++seq, {{40, 0, 1, 0}})), 4);
  EXPECT_EQ(status_of(next_write()), 0);
  EXPECT_EQ(emu.faults().status_count, 0);

  // A refusal bit means the card did not take the request.
  emu.set_faults({.status_word = 0x0001, .status_count = 1});
  const auto before = emu.param(kId, 40, 0);
  EXPECT_EQ(status_of(next_write()), 1);
  EXPECT_EQ(emu.param(kId, 40, 0), before);
  emu.set_faults({.status_word = 0x0002, .status_count = 1});
  // With status 2 forced, the channel 9 write is neither queued nor run.
  EXPECT_EQ(status_of(write_frame(kId, ++seq, 9, {{41, 0, 1, 1}})), 2);
  EXPECT_EQ(emu.fifo_fill(kId, 2), 0u);
  EXPECT_EQ(emu.param(kId, 41, 0), 0);
  // Refused requests are counted too: five requests were sent in this test.
  EXPECT_EQ(emu.requests(kId), 5u);
}

TEST_F(Faulty, DropStillExecutes) {
  // drop withholds the replies of the next two requests, but each one is still executed and
  // counted.
  emu.set_faults({.drop = 2});
  EXPECT_TRUE(send(next_write()).empty());
  EXPECT_EQ(emu.param(kId, 40, 0), seq);
  EXPECT_TRUE(send(next_write()).empty());
  EXPECT_EQ(status_of(next_write()), 0);
  EXPECT_EQ(emu.requests(kId), 3u);
}

TEST_F(Faulty, CorruptedReplies) {
  struct Case {
    Faults faults;
    bool wrong_seq, wrong_sum;
  };
  // Each fault corrupts one reply. With wrong_sequence alone, the header sum is recomputed over
  // the changed byte.
  const Case cases[] = {
      {{.bad_checksum = 1, .wrong_sequence = 1}, true, true},
      {{.wrong_sequence = 1}, true, false},  // the header checksum is right for the wrong byte
      {{.bad_checksum = 1}, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "wrong_seq " << c.wrong_seq << " wrong_sum " << c.wrong_sum);
    emu.set_faults(c.faults);
    const Frame f = next_write();
    const auto out = send(f);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][14] != f[14], c.wrong_seq);
    EXPECT_EQ(sum9(out[0]) != word_at(out[0], 18), c.wrong_sum);
  }
  // The faults are used up, so the next reply is normal.
  exchange(next_write());  // back to normal
}

TEST_F(Faulty, LateDuplicateComesBeforeTheFollowingReply) {
  // late_duplicate re-sends the previous reply ahead of the next request's reply.
  emu.set_faults({.late_duplicate = 1});
  const Frame first = next_write();
  const Frame reply1 = exchange(first);
  const Frame second = next_write();
  auto out = send(second);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], reply1);
  EXPECT_TRUE(is_reply(out[1], kId, second[14]));
  EXPECT_EQ(send(next_write()).size(), 1u);

  // Dropped and duplicated: the reply arrives late only, as after a resend.
  emu.set_faults({.drop = 1, .late_duplicate = 1});
  // The first send has its reply withheld; the resend gets that reply and its own, both with the
  // same sequence byte.
  const Frame third = next_write();
  EXPECT_TRUE(send(third).empty());
  out = send(third);  // the resend, same sequence byte
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(is_reply(out[0], kId, third[14]));
  EXPECT_TRUE(is_reply(out[1], kId, third[14]));
}

TEST_F(Faulty, ShortReplyCutsReadsOnly) {
  // Address 60 holds the words 1, 2, 3 from low to high.
  emu.set_param(kId, 60, 0, 0x0003'0002'0001);
  emu.set_faults({.short_reply = 1});
  // short_reply waits for a read; a write leaves the count untouched.
  exchange(next_write());  // a write does not use it up
  auto r = exchange(read_frame(kId, ++seq, {{60, 0, 3, 0}, {60, 0, 1, 0}}));
  EXPECT_EQ(r.size(), 20u + 2 * 3);  // 4 value words minus the last; no checksum, no padding
  EXPECT_EQ(word_at(r, 20), 1);
  // The third value word is the top word of address 60.
  EXPECT_EQ(word_at(r, 24), 3);
  r = exchange(read_frame(kId, ++seq, {{60, 0, 1, 0}}));
  EXPECT_EQ(r.size(), 64u);
  emu.set_faults({.short_reply = 1});
  // A single-value read cut this way leaves only the 20-byte header.
  EXPECT_EQ(exchange(read_frame(kId, ++seq, {{60, 0, 1, 0}})).size(), 20u);
}

TEST_F(Faulty, ForeignFramesPrecedeEveryReply) {
  // Five foreign frames, all broadcast, precede each reply. The count is not consumed and stays at
  // 5.
  emu.set_faults({.foreign_frames = 5});
  for (int round = 0; round < 2; ++round) {
    const Frame f = read_frame(kId, ++seq, {{634, 0, 1, 0}});
    const auto out = send(f);
    ASSERT_EQ(out.size(), 6u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_FALSE(is_reply(out[i], kId, f[14])) << i;
      EXPECT_EQ(Frame(out[i].begin(), out[i].begin() + 6), Frame(6, 0xFF)) << "broadcast " << i;
    }
    EXPECT_TRUE(is_reply(out[5], kId, f[14]));
    EXPECT_EQ(word_at(out[5], 20), 4);
  }
  EXPECT_EQ(emu.faults().foreign_frames, 5);
}

// A fixed-seed fuzz over 40000 frames; the only check is that every frame out is at least a header
// long. The four kinds are random bytes under a request EtherType and card 3's ID, payload bytes,
// header bytes 15..19 with truncation, and the length word.
TEST_F(Card, MalformedFramesNeverCrash) {
  std::mt19937 rng(12345);
  auto byte = [&] { return static_cast<std::uint8_t>(rng() & 0xFF); };
  const Frame seeds[] = {
      read_frame(kId, 1, {{634, 0, 1, 0}, {100, 1, 3, 0}}),
      write_frame(kId, 2, 9,
                  {{359, 0, 1, 0}, {360, 0, 1, 0}, {398, 0, 1, 633}, {397, 0, 1, 0}, {399, 0, 2, 5}}),
      bit_frame(kId, 3, 1, 5, 0, 1, 2),
      request(kId, 4, 15, {0x00A5}, 1),
  };
  // Large fault counts keep the duplicate and short-reply paths in use throughout.
  emu.set_faults({.late_duplicate = 1000, .short_reply = 1000, .foreign_frames = 1});
  for (int i = 0; i < 40000; ++i) {
    Frame f = seeds[rng() % 4];
    const int kind = static_cast<int>(rng() % 4);
    if (kind == 0) {
      f.resize(rng() % 80);
      for (auto &b : f) b = byte();
      if (f.size() >= 14) f[12] = 0xBA, f[13] = 0xDC;
      if (!f.empty()) f[0] = kId;
    } else if (kind == 1) {
      // Every seed is at least 64 bytes, so size - 20 is positive.
      for (int k = 0; k < 3; ++k) f[20 + rng() % (f.size() - 20)] = byte();
    } else if (kind == 2) {
      f[15 + rng() % 5] = byte();
      f.resize(rng() % (f.size() + 1));
    } else {
      f[16] = byte();
      f[17] = byte();
    }
    // Half the frames of 20 bytes or more get a correct header sum.
    if (f.size() >= 20 && rng() % 2) {  // make the header checksum right to reach the payload code
      const std::uint16_t s = sum9(f);
      f[18] = static_cast<std::uint8_t>(s);
      f[19] = static_cast<std::uint8_t>(s >> 8);
    }
    for (const auto &out : emu.receive(f.data(), f.size())) ASSERT_GE(out.size(), 20u);
    // Advancing every 100 frames lets queued waits time out between frames.
    if (i % 100 == 0) emu.advance(static_cast<std::uint32_t>(rng() % 20));
  }
  emu.set_faults({});
  send(read_frame(kId, 199, {{634, 0, 1, 0}}));      // takes a pending duplicate
  // The card still answers normally after the fuzz.
  exchange(read_frame(kId, 200, {{634, 0, 1, 0}}));  // still serving
}

// Under ThreadSanitizer this shows the one lock covers every entry point.
TEST(Threads, ConcurrentCallersAreSerialised) {
  // The wire, clock and main threads share one emulator. lines has no lock of its own, so any log
  // call made outside the emulator's lock would show as a race.
  Emulator emu;
  emu.add_card(1);
  std::vector<std::string> lines;
  emu.set_log([&](const std::string &l) { lines.push_back(l.substr(0, 1)); });
  std::thread wire([&] {
    for (int i = 0; i < 2000; ++i) {
      // Odd iterations go to channel 9; with no wait pending they run at once, so the last write,
      // 1999, is the final value.
      const Frame f = write_frame(1, static_cast<std::uint8_t>(i), i % 2 ? 9 : 0, {{5, 0, 1, i}});
      emu.receive(f.data(), f.size());
    }
  });
  std::thread clock([&] {
    for (int i = 0; i < 2000; ++i) emu.advance(1);
  });
  for (int i = 0; i < 2000; ++i) {
    emu.set_param(1, 6, 0, i);
    (void)emu.param(1, 5, 0);
    (void)emu.fifo_fill(1, 2);
    emu.set_faults(emu.faults());
  }
  wire.join();
  clock.join();
  EXPECT_EQ(emu.requests(1), 2000u);
  EXPECT_EQ(emu.param(1, 5, 0), 1999);
  // now_ms is the sum of 2000 advances of 1 ms.
  EXPECT_EQ(emu.now_ms(), 2000u);
}

// Shared fault commands, their reset, set and get of parameters, and the refusal of malformed
// commands.
TEST(Control, CommandsSetFaultsAndParameters) {
  Emulator emu;
  emu.add_card(2, 4);
  EXPECT_EQ(qelemu::run_control_command(emu, "drop 3\n"), "ok");
  EXPECT_EQ(qelemu::run_control_command(emu, "status 0x2 1"), "ok");
  EXPECT_EQ(qelemu::run_control_command(emu, "foreign 2"), "ok");
  EXPECT_EQ(qelemu::run_control_command(emu, "late-duplicate 4"), "ok");
  Faults f = emu.faults();
  EXPECT_EQ(f.drop, 3);
  EXPECT_EQ(f.status_word, 2);
  EXPECT_EQ(f.status_count, 1);
  EXPECT_EQ(f.foreign_frames, 2);
  EXPECT_EQ(f.late_duplicate, 4);
  EXPECT_EQ(qelemu::run_control_command(emu, "reset"), "ok");
  f = emu.faults();
  EXPECT_EQ(f.drop + f.status_count + f.foreign_frames + f.late_duplicate, 0);
  EXPECT_EQ(qelemu::run_control_command(emu, "set 2 12 1 -5"), "ok");
  EXPECT_EQ(emu.param(2, 12, 1), -5);
  EXPECT_EQ(qelemu::run_control_command(emu, "get 2 0xC 1"), "ok -5");
  EXPECT_EQ(qelemu::run_control_command(emu, "fill 2 2"), "ok 0");
  for (const char *bad : {"", "drop", "drop x", "drop -1", "status 0x10000 1", "set 3 12 1 5",
                          "set 2 1024 0 1", "set 2 1 4 1", "fill 2 4", "explode", "drop 1 2"}) {
    EXPECT_EQ(qelemu::run_control_command(emu, bad).rfind("error: ", 0), 0u) << bad;
  }
}

// Decimal and hex parsing with an optional minus sign, and the refusal of malformed or overflowing
// input.
TEST(Control, Numbers) {
  std::int64_t v = 0;
  EXPECT_TRUE(qelemu::parse_number("0x1F2B", v));
  EXPECT_EQ(v, 0x1F2B);
  EXPECT_TRUE(qelemu::parse_number("-0x8000", v));
  EXPECT_EQ(v, -0x8000);
  EXPECT_TRUE(qelemu::parse_number("42", v));
  EXPECT_EQ(v, 42);
  for (const char *bad : {"", "0x", "-", "12a", " 1", "99999999999999999999", "0x1g"})
    EXPECT_FALSE(qelemu::parse_number(bad, v)) << bad;
}

TEST(Log, OneLinePerFrame) {
  const std::uint8_t bytes[] = {0x03, 0x21, 0xAB};
  // A log line is the time with six decimals, then ">card" for a frame in or "<card" for a frame
  // out, then the bytes as uppercase hex.
  EXPECT_EQ(qelemu::format_log_line(12.3456781, true, bytes, 3), "12.345678 >card 03 21 AB");
  EXPECT_EQ(qelemu::format_log_line(0.5, false, bytes, 0), "0.500000 <card");

  Emulator emu;
  emu.add_card(3);
  std::vector<std::string> lines;
  emu.set_log([&](const std::string &l) { lines.push_back(l); });
  emu.set_faults({.foreign_frames = 1});
  const Frame f = read_frame(3, 1, {{634, 0, 1, 0}});
  emu.receive(f.data(), f.size());
  const Frame other = read_frame(9, 1, {{634, 0, 1, 0}});  // not ours: logged, unanswered
  emu.receive(other.data(), other.size());
  // The four lines are the request in, the foreign frame out, the reply out, and the unserved
  // request in.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find(" >card 03 21 43 65 87 A9 FF"), std::string::npos);
  EXPECT_NE(lines[1].find(" <card FF FF FF FF FF FF"), std::string::npos);
  EXPECT_NE(lines[2].find(" <card FF FF FF FF FF FF 03 21 43 65 87 A9 A5 5A 01 00 00 00"), std::string::npos);
  // Each of the reply's 64 bytes adds three characters, " XX".
  EXPECT_EQ(lines[2].size(), lines[2].find(" <card") + 6 + 3 * 64);
  EXPECT_NE(lines[3].find(" >card 09 21"), std::string::npos);
}

}  // namespace
