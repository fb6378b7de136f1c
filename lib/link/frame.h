// Frame layout shared by every request: header, checksums, reply check.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::link {

inline constexpr std::size_t kHeaderBytes = 20;
inline constexpr std::size_t kFrameBufferBytes = 1024;
inline constexpr std::size_t kMinFrameBytes = 64;
// Parameter requests and contour data are limited to 512-byte frames.
inline constexpr std::size_t kMaxParamPayloadWords = 246;
inline constexpr std::uint16_t kMarker = 0xFFA5;

// Channel bytes (byte 15 of a request).
inline constexpr std::uint8_t kChannelImmediate = 0;
inline constexpr std::uint8_t kChannelMemByte = 15;

// The card address: card ID (low six bits) then this fixed tail.
inline constexpr std::uint8_t kCardAddressTail[5] = {0x21, 0x43, 0x65, 0x87, 0xA9};

inline std::uint16_t GetWord(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline void PutWord(std::uint8_t *p, std::uint16_t w) {
  p[0] = static_cast<std::uint8_t>(w & 0xFF);
  p[1] = static_cast<std::uint8_t>(w >> 8);
}

// Sum of `words` little-endian words starting at p, modulo 65536.
std::uint16_t WordSum(const std::uint8_t *p, std::size_t words);

// Writes the fixed request header bytes 0-13 for a card ID.
void WriteRequestAddresses(std::uint8_t *frame, std::int32_t card_id);

// Maps a FIFO selector 0..3 to its channel byte; false for any other selector.
bool ChannelOfFifo(std::int32_t fifo, std::uint8_t *channel);

// Stores channel byte, length word and header checksum (bytes 15-19).  The
// sequence byte (14) is already in place.
void FinishHeader(std::uint8_t *frame, std::uint8_t channel, std::uint8_t reply_words,
                  std::uint8_t payload_words);

// Length on the wire of a request with this many payload words.
inline std::size_t FrameLength(std::size_t payload_words) {
  const std::size_t n = kHeaderBytes + 2 * payload_words;
  return n < kMinFrameBytes ? kMinFrameBytes : n;
}

// Reply check.  Returns -1 when the frame is the reply to the request with
// this sequence byte from this card, else the refusal code: 3 wrong EtherType,
// 2 wrong sequence byte, 1 wrong addresses, 0 wrong header checksum.  Frames
// too short to hold a field are refused at that field.
int CheckReply(const std::uint8_t *frame, std::size_t len, std::int32_t card_id, std::uint8_t sequence);

}  // namespace qel::link
