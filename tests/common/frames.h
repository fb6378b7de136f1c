// The card protocol's frames as the tests and the benchmark build and read
// them, written apart from the library and from the card model so that both
// are checked against a third reading of the wire: hex text, little-endian
// words, request and reply frames, parameter payloads, and the worked-example
// frames of the protocol.  Header-only; needs nothing but the standard library.
// The wire reference: docs/protocol.md, sections 1, 3 and 5 (and 6 for items).
//
//   Bytes rq = Request(3, 2, kChannelImmediate, Seal(kCommandWrite | 1, {ItemHeader(12, 1), 0x1234}));
//   Bytes ack = Reply(3, 2, 0x0000);
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qelwire {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;

// ---- Layout -------------------------------------------------------------------------

inline constexpr std::size_t kHeaderBytes = 20;
inline constexpr std::size_t kMinFrameBytes = 64;  // shorter requests and replies are padded to this
inline constexpr std::size_t kSequenceAt = 14;
inline constexpr std::size_t kChannelAt = 15;
inline constexpr std::size_t kLengthAt = 16;  // request: payload words, then reply words asked for
inline constexpr std::size_t kStatusAt = 16;  // reply: the status word
inline constexpr std::size_t kHeaderSumAt = 18;

inline constexpr std::uint8_t kRequestType[2] = {0xBA, 0xDC};
inline constexpr std::uint8_t kReplyType[2] = {0xA5, 0x5A};
inline constexpr std::uint8_t kCardAddressTail[5] = {0x21, 0x43, 0x65, 0x87, 0xA9};

inline constexpr std::uint8_t kChannelImmediate = 0;
inline constexpr std::uint16_t kMarker = 0xFFA5;
// Command words: the request kind in the top three bits, the item count below.
inline constexpr std::uint16_t kCommandRead = 0x0000;
inline constexpr std::uint16_t kCommandWrite = 0x4000;

// ---- Bytes and words ----------------------------------------------------------------

// "03 21 a9" (spaces optional) into bytes; false on anything but pairs of hex digits.
inline bool ParseHex(std::string_view text, Bytes &out) {
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const int hi = nibble(text[i]);
    const int lo = i + 1 < text.size() ? nibble(text[i + 1]) : -1;
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    i += 2;
  }
  return true;
}

// Hex text written into a test; bad text is a mistake in the test and throws.
inline Bytes Hex(std::string_view text) {
  Bytes out;
  if (!ParseHex(text, out)) throw std::invalid_argument("bad hex text: " + std::string(text));
  return out;
}

inline bool StartsWith(const Bytes &frame, const Bytes &prefix) {
  return frame.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), frame.begin());
}

inline std::uint16_t GetWord(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline void PutWord(std::uint8_t *p, std::uint16_t w) {
  p[0] = static_cast<std::uint8_t>(w & 0xFF);
  p[1] = static_cast<std::uint8_t>(w >> 8);
}
// Sum of `words` little-endian words from p on, modulo 65536 (every checksum of the protocol).
inline std::uint16_t WordSum(const std::uint8_t *p, std::size_t words) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < words; ++i) sum += GetWord(p + 2 * i);
  return static_cast<std::uint16_t>(sum);
}

// ---- Addresses and payloads ---------------------------------------------------------

// A card's MAC address: the low six bits of its ID, then kCardAddressTail.
inline std::array<std::uint8_t, 6> CardAddress(int card_id) {
  return {static_cast<std::uint8_t>(card_id & 0x3F),
          kCardAddressTail[0],
          kCardAddressTail[1],
          kCardAddressTail[2],
          kCardAddressTail[3],
          kCardAddressTail[4]};
}
inline bool IsCardAddress(const std::uint8_t *mac, int card_id) {
  const auto a = CardAddress(card_id);
  return std::equal(a.begin(), a.end(), mac);
}

// Item header word of a parameter request: width 1..3, axis 0..15, address 0..1023.
inline std::uint16_t ItemHeader(int address, int axis, int width = 1) {
  return static_cast<std::uint16_t>((((width - 1) * 16 + axis) * 1024 + address) & 0xFFFF);
}

// Parameter payload: count N, marker, command word, data, then the checksum of
// words 1..N.  N counts the words after it up to the checksum.
inline Words Seal(std::uint16_t command, const Words &data) {
  Words p = {static_cast<std::uint16_t>(2 + data.size()), kMarker, command};
  p.insert(p.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (std::size_t i = 1; i < p.size(); ++i) sum += p[i];
  p.push_back(static_cast<std::uint16_t>(sum));
  return p;
}

// Contour payload: count N, data, then the checksum of words 1..N (no marker, no command word).
inline Words SealContour(const Words &data) {
  Words p = {static_cast<std::uint16_t>(data.size())};
  p.insert(p.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const std::uint16_t w : data) sum += w;
  p.push_back(static_cast<std::uint16_t>(sum));
  return p;
}

// ---- Frames -------------------------------------------------------------------------

// Bytes on the wire of a frame with this many payload words.
inline std::size_t FrameLength(std::size_t payload_words) {
  return std::max(kMinFrameBytes, kHeaderBytes + 2 * payload_words);
}

// A request from the PC: card address, source FF x 6, EtherType BA DC, sequence
// byte, channel byte, length word (payload words, reply words asked for),
// header checksum, payload; zero-padded to 64 bytes.
inline Bytes Request(int card_id, std::uint8_t sequence, std::uint8_t channel, const Words &payload,
                     std::uint8_t reply_words = 0) {
  Bytes f(FrameLength(payload.size()), 0);
  const auto address = CardAddress(card_id);
  std::copy(address.begin(), address.end(), f.begin());
  std::fill_n(f.begin() + 6, 6, std::uint8_t{0xFF});
  f[12] = kRequestType[0];
  f[13] = kRequestType[1];
  f[kSequenceAt] = sequence;
  f[kChannelAt] = channel;
  f[kLengthAt] = static_cast<std::uint8_t>(payload.size());
  f[kLengthAt + 1] = reply_words;
  PutWord(&f[kHeaderSumAt], WordSum(f.data(), 9));
  for (std::size_t i = 0; i < payload.size(); ++i) PutWord(&f[kHeaderBytes + 2 * i], payload[i]);
  return f;
}

// A reply from a card: broadcast destination, card address, EtherType A5 5A,
// the request's sequence byte, status word, header checksum, payload;
// zero-padded to 64 bytes.
inline Bytes Reply(int card_id, std::uint8_t sequence, std::uint16_t status, const Words &payload = {}) {
  Bytes f(FrameLength(payload.size()), 0);
  std::fill_n(f.begin(), 6, std::uint8_t{0xFF});
  const auto address = CardAddress(card_id);
  std::copy(address.begin(), address.end(), f.begin() + 6);
  f[12] = kReplyType[0];
  f[13] = kReplyType[1];
  f[kSequenceAt] = sequence;
  PutWord(&f[kStatusAt], status);
  PutWord(&f[kHeaderSumAt], WordSum(f.data(), 9));
  for (std::size_t i = 0; i < payload.size(); ++i) PutWord(&f[kHeaderBytes + 2 * i], payload[i]);
  return f;
}

// True when the frame is the reply to the request with this sequence byte
// to this card: reply EtherType, the sequence byte, broadcast destination and
// the card's address as source, and a right header checksum.
inline bool IsReply(const std::uint8_t *frame, std::size_t len, int card_id, std::uint8_t sequence) {
  return len >= kHeaderBytes && frame[12] == kReplyType[0] && frame[13] == kReplyType[1] &&
         frame[kSequenceAt] == sequence &&
         std::all_of(frame, frame + 6, [](std::uint8_t b) { return b == 0xFF; }) &&
         IsCardAddress(frame + 6, card_id) && WordSum(frame, 9) == GetWord(frame + kHeaderSumAt);
}
inline bool IsReply(const Bytes &frame, int card_id, std::uint8_t sequence) {
  return IsReply(frame.data(), frame.size(), card_id, sequence);
}

// The payload words of a request, as many as its length word says (and the frame holds).
inline Words PayloadWords(const Bytes &request) {
  Words w;
  if (request.size() < kHeaderBytes) return w;
  const std::size_t n = std::min<std::size_t>(request[kLengthAt], (request.size() - kHeaderBytes) / 2);
  for (std::size_t i = 0; i < n; ++i) w.push_back(GetWord(&request[kHeaderBytes + 2 * i]));
  return w;
}

// ---- Worked examples ----------------------------------------------------------------
// How each frame begins; the requests go out as 64 bytes, and what follows the
// payload carries no meaning.

// Card 3, the first request of a new handle (sequence byte 1): the read of
// parameter 634 (the axis count) of axis 0 as one width-1 item ...
inline const Bytes kExampleOpenRead =
    Hex("03 21 43 65 87 A9 FF FF FF FF FF FF BA DC 01 00 05 02 8A 0E 03 00 A5 FF 01 00 7A 02 20 02");
// ... and the reply reporting 4 axes.
inline const Bytes kExampleOpenReadReply =
    Hex("FF FF FF FF FF FF 03 21 43 65 87 A9 A5 5A 01 00 00 00 70 8A 04 00 04 00");
// Card 3, sequence byte 2: the immediate 16-bit write of 0x1234 to parameter
// 12 of axis 1 ...
inline const Bytes kExampleWrite =
    Hex("03 21 43 65 87 A9 FF FF FF FF FF FF BA DC 02 00 06 00 8C 0C 04 00 A5 FF 01 40 0C 04 34 12 E6 55");
// ... and its acknowledgement with status word 0.
inline const Bytes kExampleWriteAck = Hex("FF FF FF FF FF FF 03 21 43 65 87 A9 A5 5A 02 00 00 00 71 8A");

}  // namespace qelwire
