// The stream of a run into card FIFO 2: exact or batched.
//
// The exact stream sends every parameter write of a block in an exchange of
// its own and reads parameter 565 before every block that waits for room.
// The batched stream (opt-in: the configuration key batchStream, or
// QEL_GSetBatchStream) queues the very same writes and segments, in the same
// order, in fewer exchanges:
// - a motion block's setup writes go in one batch write into FIFO 2 (the
//   writes a single write would refuse before sending are left out of it, as
//   the exact stream leaves them out), then its segment;
// - parameter 565 is read once and then counted up locally by every request
//   the card handle sends (FifoCount), and read again only when the count
//   reaches 64: the card holds no more entries than the count says, so a
//   block goes out only when the exact stream's wait would have let it go.
//   A failed read, as in the exact wait, lets the block go; the next block
//   reads again.
// A stop, a pause or a failed card call ends a run at the same block, with
// the same result index and error code, in both streams.  The count trusts
// that the run is the only one queueing into the card's FIFO 2 through other
// handles, and that a request the card took is not taken twice (a reply lost
// and its resend taken once more would be one entry the count misses, until
// the next read).
#pragma once

#include <cstdint>

#include "gcode/state.h"
#include "qelnet.h"

namespace qel::gcode::stream {

// Readies the run's FIFO count for a run on the current card: batched as
// the interpreter says, fill not known.
void Begin(Run &run, bool batched);

// The longest the room wait goes without the fill dropping, when the
// configuration's roomWait is not above 0: the longest dwell the front end
// writes (an hour) and five minutes more.  roomWait is used up to kMaxRoomWait.
inline constexpr double kDefaultRoomWait = 3900;
inline constexpr double kMaxRoomWait = 86400;

// Holds the host until card FIFO 2 has room for a block (parameter 565 below
// 64), polling every 10 ms; a stop request or a failed read ends it (the
// block goes).  False when the fill has not dropped for roomWait seconds: the
// run then ends before the block with error 9 (fifo.no_room set).
bool RoomWait(Run &run);

// The bound of the room wait in seconds (roomWait, or its default).
double RoomWaitSeconds(const Run &run);

// The writes of a block's setup, in order, into FIFO 2: one exchange each
// (exact) or one batch write (batched).  Returns the status that decides the
// setup: that of the last write.
std::int32_t Setup(Run &run, const ParamItem *items, std::int32_t count);

}  // namespace qel::gcode::stream
