// The path: segments of FIFOs 2 and 3 that take card time, and the
// interpolation start.
#pragma once

#include "card.h"

namespace qelemu {

// The FIFO entry of a segment: it waits for the interpolation start when the
// timing says so, then runs for the segment time (PathTiming).
Entry segment_entry(const Segment &s);

// Timing by velocity: the card time, in ms, segment s runs from where the
// path stands (the axes of its slots from parameters 371 + slot, absolute or
// relative by parameter 205 of the axis); moves the path on to its end.
// An arc-line with two slots runs its arc, in its direction, about its
// centre (given as the end is: absolute, or from the start); any other
// segment its straight line.
double segment_run_ms(Card &c, const Segment &s);

// The card axis of each of the first `slots` segment slots, as the card's
// parameters stand now.
std::vector<SlotAxis> slot_axes(const Card &c, std::size_t slots);

// The interpolation start (service channel 2, word 0x0000).
void start_interpolation(Card &c);

}  // namespace qelemu
