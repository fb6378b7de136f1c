// The path: segments of FIFOs 2 and 3 that take card time, and the
// interpolation start.
#pragma once

#include "card.h"

namespace qelemu {

// The FIFO entry of a segment: it waits for the interpolation start when the
// timing says so, then runs for the segment time.
Entry segment_entry();

// The interpolation start (service channel 2, word 0x0000).
void start_interpolation(Card &c);

}  // namespace qelemu
