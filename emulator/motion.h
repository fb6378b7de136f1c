// The kinematic path: how a card moves the axes of its segments in card
// time. Each of FIFO 2 and FIFO 3 runs one path; a segment runs a
// trapezoidal path-velocity profile (docs/protocol.md, "How the card moves").
#pragma once

#include "card.h"

namespace qelemu {

// The card's interpolation period: 1/16 ms.
inline constexpr int kPeriodsPerMs = 16;

// The geometry of segment s from where the path stands (slot axes from
// parameters 371 + slot, absolute or relative by parameter 205 of the axis);
// moves the path's planned position (Path::at) on to its end. An arc-line
// runs its arc in slots 0 and 1, in its direction, about its centre (given
// as the end is: absolute, or from the start); any other segment its
// straight line.
Geometry take_geometry(Card &c, const Segment &s);

// Starts segment s on the path of FIFO f (1 or 2, card FIFO 2 or 3) with the
// acceleration (366), feed ratio (368) and override in force now.
void start_move(Card &c, int f, const Segment &s);

// True while the move of segment `seq` runs on the path of FIFO f.
bool move_running(const Card &c, int f, std::uint64_t seq);

// Runs the path of FIFO f on for up to dt ms from card time Path::clock.
// When its move ends within dt, the move is finished (Path::clock at its end)
// and the time left over is returned; otherwise -1.
double step_path(Card &c, int f, double dt);

// After the FIFOs ran at the end of a move: a path that did not go on into a
// next segment stands still.
void settle_path(Card &c, int f);

// True when a path has a move that can go on (not standing in a hold).
bool path_moving(const Card &c);

// FIFO 2's path: idle (no segment), holding (feed override 0, standing) or
// running (braking into a hold included).
PathState path_state(const Card &c);

// A FIFO-2 or FIFO-3 clear stops that path where it stands.
void drop_path(Card &c, int f);

// One motion log sample at the current Path::clock.
void sample_motion(Card &c);

}  // namespace qelemu
