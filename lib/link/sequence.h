// The sequence bytes of a card, shared by every handle on it.
//
// A reply is matched to its request by card and sequence byte.  If each
// handle counted on its own, two handles (or two programs) that take turns at
// a card would send the same byte one after the other, and a reply delivered
// late or twice to one of them could be taken by the other.  So the count of
// a card belongs to the card: the lock of its adapter keeps one count per
// card ID (in the shared page of the process lock, or in the adapter entry
// when no other program can reach the adapter), and every exchange takes the
// next byte of that count under the lock.  Two exchanges with one card thus
// never carry the same byte until 256 more have been made, and a frame with
// an earlier exchange's byte is refused by the reply check.
//
// A handle alone keeps the byte-exact sequence of the wire format: its count
// starts from 0 when no one else uses the adapter (the record is emptied then)
// and goes on from its own value while it is the card's only user.  Once
// another handle, program or card scan exchanged with the card, the handle
// goes on from the card's count instead.
#pragma once

#include <bitset>
#include <cstdint>

namespace qel::link {

// Card IDs that an adapter can address: the low six bits of a card ID.
inline constexpr int kCardIds = 64;

// One card's count.  All zeros: nobody exchanged with the card yet.
struct CardCount {
  std::uint32_t count;  // exchanges so far; its low byte is the last sequence byte sent
  std::uint32_t unused;
  std::uint64_t owner;  // who made the last exchange (see SequenceOwner), 0 for nobody
};

// Names one handle of one program: the program's claim on the lock (0
// without a shared lock) and the handle's serial number in its program.
inline std::uint64_t SequenceOwner(std::uint32_t claim, std::uint32_t serial) {
  return static_cast<std::uint64_t>(claim) << 32 | serial;
}

// The serial that card scans use in place of a handle's.
inline constexpr std::uint32_t kScanSerial = 0xFFFFFFFF;

// What a handle remembers of its own sequence.
struct HandleSequence {
  std::uint16_t counter = 0;  // the handle's sequence counter (its low byte is on the wire)
  std::uint32_t last = 0;     // the card count of its last exchange, 0 before the first
  std::bitset<256> mine;      // the bytes of its own among the card's last 256 exchanges
};

// Takes the next sequence byte of the card for `owner`: the handle's own
// next value while nobody else exchanged with the card, else the card's.
// Caller holds the adapter's lock.
std::uint8_t TakeSequence(CardCount &card, std::uint64_t owner, HandleSequence &handle);

}  // namespace qel::link
