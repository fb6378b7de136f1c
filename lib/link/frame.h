// Frame layout shared by every request: header fields, checksums, reply check.
// The wire reference: docs/protocol.md, sections 1 (frames), 2 (channels) and 5 (replies).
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

// Header fields, as byte offsets into a request (PC to card).
inline constexpr std::size_t kDestinationAt = 0;  // 6 bytes: card ID, then kCardAddressTail
inline constexpr std::size_t kSourceAt = 6;       // 6 bytes of 0xFF
inline constexpr std::size_t kEtherTypeAt = 12;   // 2 bytes, high byte first
inline constexpr std::size_t kSequenceAt = 14;
inline constexpr std::size_t kChannelAt = 15;
inline constexpr std::size_t kLengthAt = 16;     // word: payload words + 256 x reply words
inline constexpr std::size_t kHeaderSumAt = 18;  // sum of the nine words before it
inline constexpr std::size_t kHeaderSumWords = 9;
// In a reply (card to PC) the source is the card and the length word is the status word.
inline constexpr std::size_t kStatusAt = 16;

inline constexpr std::uint8_t kRequestEtherType[2] = {0xBA, 0xDC};
inline constexpr std::uint8_t kReplyEtherType[2] = {0xA5, 0x5A};

// Channel bytes (byte 15 of a request).
inline constexpr std::uint8_t kChannelImmediate = 0;
inline constexpr std::uint8_t kChannelContour = 4;
inline constexpr std::uint8_t kChannelRegisterSelect = 2;
inline constexpr std::uint8_t kChannelRegisterData = 3;
inline constexpr std::uint8_t kChannelMemSelect = 14;
inline constexpr std::uint8_t kChannelMemByte = 15;

// Request kinds: the top three bits of a parameter payload's command word.
inline constexpr std::uint16_t kCommandRead = 0x0000;
inline constexpr std::uint16_t kCommandCapture = 0x2000;
inline constexpr std::uint16_t kCommandWrite = 0x4000;
inline constexpr std::uint16_t kCommandEvent = 0x6000;
inline constexpr std::uint16_t kCommandLine = 0x8000;
inline constexpr std::uint16_t kCommandArcLine = 0xA000;
inline constexpr std::uint16_t kCommandLineWithVel = 0xC000;
inline constexpr std::uint16_t kCommandArcLineWithVel = 0xE000;
// Item count field of reads, writes, capture reads and event installations.
inline constexpr std::uint16_t kCommandCountMask = 0x3FF;

// The card address: card ID (low six bits) then this fixed tail.
inline constexpr std::uint8_t kCardIdMask = 0x3F;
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
// sequence byte (14) is already in place.  The length word is the payload
// word count plus 256 times the reply word count, modulo 65536: the two bytes
// of the header when both counts fit a byte.
void FinishHeader(std::uint8_t *frame, std::uint8_t channel, std::size_t reply_words,
                  std::size_t payload_words);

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
