// Shared helpers of the card model tests: request frames built the way the
// protocol describes them, and a fixture with one card.
//
// These builders are the card's side of the wire, written apart from those of
// tests/common/frames.h (the library's side) on purpose: they make what a card
// must refuse as easily as what it takes (a length word that disagrees with
// the payload, reply words asked of a write, a bad sum), and a fault in one
// set of builders cannot hide the same fault in the card model and the
// library at once.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "qelemu/emulator.h"

namespace emutest {

using qelemu::Emulator;
using qelemu::Faults;
using qelemu::Frame;
using Words = std::vector<std::uint16_t>;

inline std::uint16_t word_at(const Frame &f, std::size_t at) {
  return static_cast<std::uint16_t>(f[at] | (f[at + 1] << 8));
}
inline std::uint16_t sum9(const Frame &f) {
  unsigned s = 0;
  for (std::size_t i = 0; i < 18; i += 2) s += word_at(f, i);
  return static_cast<std::uint16_t>(s);
}

// Builds request frames the way the protocol describes them.
inline Frame request(int id, std::uint8_t seq, std::uint8_t channel, const Words &payload,
                     std::uint8_t reply_words) {
  Frame f(std::max<std::size_t>(64, 20 + 2 * payload.size()), 0);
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
  // The length word: payload words + 256 x reply words (a payload of more
  // than 255 words carries its whole count there).
  const std::size_t length = payload.size() + 256u * reply_words;
  f[16] = static_cast<std::uint8_t>(length & 0xFF);
  f[17] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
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
inline Words param_payload(std::uint16_t command, const Words &data) {
  Words p = {static_cast<std::uint16_t>(2 + data.size()), 0xFFA5, command};
  p.insert(p.end(), data.begin(), data.end());
  unsigned s = 0;
  for (std::size_t i = 1; i < p.size(); ++i) s += p[i];
  p.push_back(static_cast<std::uint16_t>(s));
  return p;
}

inline std::uint16_t item(int address, int axis, int width) {
  return static_cast<std::uint16_t>((((width - 1) * 16 + axis) * 1024 + address) & 0xFFFF);
}

struct Item {
  int address, axis, width;
  std::int64_t value;
};

inline Frame write_frame(int id, std::uint8_t seq, std::uint8_t channel, std::initializer_list<Item> items) {
  Words data;
  for (const auto &it : items) {
    data.push_back(item(it.address, it.axis, it.width));
    for (int k = 0; k < it.width; ++k) data.push_back(static_cast<std::uint16_t>(it.value >> (16 * k)));
  }
  return request(id, seq, channel, param_payload(static_cast<std::uint16_t>(0x4000 + items.size()), data), 0);
}

inline Frame bit_frame(int id, std::uint8_t seq, std::uint8_t channel, int address, int axis,
                       std::uint16_t or_word, std::uint16_t xor_word) {
  return request(id, seq, channel, param_payload(0x4000, {item(address, axis, 2), or_word, xor_word}), 0);
}

inline Frame read_frame(int id, std::uint8_t seq, std::initializer_list<Item> items) {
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
inline bool is_reply(const Frame &f, int id, std::uint8_t seq) {
  if (f.size() < 20 || f[12] != 0xA5 || f[13] != 0x5A || f[14] != seq) return false;
  const std::uint8_t src[6] = {static_cast<std::uint8_t>(id & 0x3F), 0x21, 0x43, 0x65, 0x87, 0xA9};
  for (int i = 0; i < 6; ++i)
    if (f[i] != 0xFF || f[6 + i] != src[i]) return false;
  return sum9(f) == word_at(f, 18);
}

// Queues a wait into FIFO 1..3 as the library does: five items on axis 0.
inline Frame wait_frame(int id, std::uint8_t seq, int fifo, int address, int axis, std::uint16_t mask,
                        std::uint16_t value, std::uint32_t timeout) {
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

inline void push32(Words &w, std::int64_t v) {
  w.push_back(static_cast<std::uint16_t>(v));
  w.push_back(static_cast<std::uint16_t>(v >> 16));
}

// The parameter payload of a segment as the library lays it out.
inline Words segment_payload(const qelemu::Segment &s) {
  const bool arc = s.kind == qelemu::SegmentKind::kArcLine;
  const auto command = static_cast<std::uint16_t>(0x8000 | (arc ? 0x2000 : 0) |
                                                  (s.with_velocities ? 0x4000 : 0) | (s.pos.size() & 0x1F));
  Words data;
  if (s.with_velocities) {
    push32(data, s.vel);
    push32(data, s.end_vel);
  }
  for (auto p : s.pos) push32(data, p);
  if (arc) {
    push32(data, s.centre0);
    push32(data, s.centre1);
    data.push_back(s.dir ? 0xFFFF : 0x0000);
  }
  return param_payload(command, data);
}

// The contour payload: N, the words, their sum.
inline Words contour_payload(const Words &words) {
  Words p = {static_cast<std::uint16_t>(words.size())};
  unsigned s = 0;
  for (auto w : words) {
    p.push_back(w);
    s += w;
  }
  p.push_back(static_cast<std::uint16_t>(s));
  return p;
}

// The interpolation start: service channel 2, one word 0x0000.
inline Frame start_frame(int id, std::uint8_t seq) { return request(id, seq, 2, {0x0000}, 0); }

class Card : public ::testing::Test {
 protected:
  static constexpr int kId = 3;
  Card() { emu.add_card(kId); }

  std::vector<Frame> send(const Frame &f) { return emu.receive(f.data(), f.size()); }
  // Sends and expects exactly one well-formed reply; returns it.
  Frame exchange(const Frame &f) {
    auto out = send(f);
    EXPECT_EQ(out.size(), 1u);
    if (out.size() != 1) return Frame(64, 0);
    EXPECT_TRUE(is_reply(out[0], kId, f[14]));
    return out[0];
  }
  std::uint16_t status_of(const Frame &f) { return word_at(exchange(f), 16); }
  // Reads one item through the wire and checks the value checksum.
  std::uint64_t wire_read(int address, int axis, int width) {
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
  // A request the card must refuse, and the status bits of its refusal.
  struct Refusal {
    const char *name;
    std::uint8_t channel;
    Words payload;
    std::uint8_t reply_words;
    std::uint16_t status;
  };
  // Sends each request and expects its refusal.
  void expect_refused(const std::vector<Refusal> &cases) {
    for (const auto &c : cases) {
      const Frame r = exchange(request(kId, ++seq, c.channel, c.payload, c.reply_words));
      EXPECT_EQ(word_at(r, 16), c.status) << c.name;
    }
  }
  void queue_wait(int fifo, int address, int axis, std::uint16_t mask, std::uint16_t value,
                  std::uint32_t timeout) {
    EXPECT_EQ(status_of(wait_frame(kId, ++seq, fifo, address, axis, mask, value, timeout)), 0);
  }

  Emulator emu;
  std::uint8_t seq = 10;
};

}  // namespace emutest
