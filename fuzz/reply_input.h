// The input of the reply fuzz target, read by the target and written by the
// seed generator.
//
//   byte 0       axis count the card reports when the handle is opened
//   bytes 1-4    send failures: bit i set makes the i-th send of the calls fail
//   byte 5       number of calls, 1 + (byte % kMaxCalls)
//   per call     operation byte, argument length L, L argument bytes
//   the rest     the read script: what each capture read of the library returns
//
// Read script, one record per read; once it is used up every read is empty:
//
//   control byte  bits 0-1: kRaw, kBuilt, kEmpty or kError
//   kRaw:   length (2 bytes, low first), then that many frame bytes as they stand
//   kBuilt: length (2 bytes), then the status word and payload of a reply that
//           the target completes: broadcast destination, the card's address,
//           reply EtherType, the last request's sequence byte, header checksum;
//           control bits: kPad pads it to 64 bytes, kStale takes the sequence
//           byte before the last one, kOtherCard the next card's address,
//           kSeal replaces the last payload word by the sum of those before it.
//
// Every frame is handed to the library in a heap buffer of exactly its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input_reader.h"

namespace qelfuzz {

inline constexpr int kMaxCalls = 4;
inline constexpr int kHarnessCard = 3;  // the card the target opens for the calls

enum ReadKind : std::uint8_t { kRaw = 0, kBuilt = 1, kEmpty = 2, kError = 3 };
inline constexpr std::uint8_t kPad = 0x04;
inline constexpr std::uint8_t kStale = 0x08;
inline constexpr std::uint8_t kOtherCard = 0x10;
inline constexpr std::uint8_t kSeal = 0x20;
inline constexpr std::size_t kMaxFrame = 1600;

// Builds inputs (the seed generator).
struct InputWriter {
  std::vector<std::uint8_t> out;
  void U8(std::uint8_t b) { out.push_back(b); }
  void U16(std::uint16_t w) {
    U8(static_cast<std::uint8_t>(w));
    U8(static_cast<std::uint8_t>(w >> 8));
  }
  void Append(const std::vector<std::uint8_t> &b) { out.insert(out.end(), b.begin(), b.end()); }
  void Header(std::uint8_t axes, std::uint32_t send_failures, int calls) {
    U8(axes);
    for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(send_failures >> (8 * i)));
    U8(static_cast<std::uint8_t>(calls - 1));
  }
  void Call(std::uint8_t op, const std::vector<std::uint8_t> &args) {
    U8(op);
    U8(static_cast<std::uint8_t>(args.size()));
    Append(args);
  }
  void RawFrame(const std::vector<std::uint8_t> &frame) {
    U8(kRaw);
    U16(static_cast<std::uint16_t>(frame.size()));
    Append(frame);
  }
  // status word and payload words, completed by the target.
  void BuiltFrame(std::uint16_t status, const std::vector<std::uint16_t> &payload,
                  std::uint8_t flags = kPad) {
    U8(static_cast<std::uint8_t>(kBuilt | flags));
    U16(static_cast<std::uint16_t>(2 + 2 * payload.size()));
    U16(status);
    for (const std::uint16_t w : payload) U16(w);
  }
  void Empty() { U8(kEmpty); }
  void Error() { U8(kError); }
};

}  // namespace qelfuzz
