// The path: segments of FIFOs 2 and 3 that take card time, and the
// interpolation start.
#pragma once

#include "card.h"

namespace qelemu {

// The FIFO entry of a segment of FIFO f (1 or 2: card FIFO 2 or 3): it waits
// for the interpolation start when the timing says so, then runs for the
// segment time (PathTiming), or as long as its move on the kinematic path.
Entry segment_entry(const Segment &s, int f);

// The card axis of each of the first `slots` segment slots, as the card's
// parameters stand now.
std::vector<SlotAxis> slot_axes(const Card &c, std::size_t slots);

// The interpolation start (service channel 2, word 0x0000).
void start_interpolation(Card &c);

}  // namespace qelemu
