// The three command FIFOs of a card: a queue each, and a scheduler that
// steps the front entry; an entry finishes, or holds until a card time, or
// holds while a condition lasts (see Hold in card.h).
#pragma once

#include <cstdint>
#include <optional>

#include "card.h"

namespace qelemu {

// Appends an entry to FIFO f (0..2); false when the FIFO is full.
bool push_entry(Card &c, int f, Entry e);

// Runs FIFO f as far as it can go at card time `now`; true when it moved.
bool run_fifo(Card &c, int f, std::uint64_t now);

// The earliest card time at which a holding entry of the card ends by its
// clock, if any holds with a time.
std::optional<std::uint64_t> next_deadline(const Card &c);

// The hold of a wait command in FIFO f, from that FIFO's wait registers at
// card time `now`: until the watched parameter, masked, equals the value, or
// until the time-out (ms; 0xFFFFFFFF for ever) has run out.
Hold wait_hold(const Card &c, int f, std::uint64_t now);

// True when a write of this parameter in FIFO f makes the entry a wait: the
// FIFO's time-out register.
bool is_wait_trigger(int f, int address, int axis);

// The clear registers: an immediate write whose low word is 0 to one of them
// (axis 0) empties the queue of that FIFO selector (1..3: card FIFO 1..3;
// 0 and 4, the immediate and contour channels, keep nothing) and is counted.
void apply_clear(Card &c, int address, int axis, std::uint64_t value);

}  // namespace qelemu
