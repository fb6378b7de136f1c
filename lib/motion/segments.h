// Path segments, contour data and FIFO control: the internal forms of the
// segment exports, which the G-code interpreter calls directly.  Each takes a
// card that the caller has looked up and checks its arguments in the order of
// its export: FIFO selector (QEL_EFIFO), then slot count or size.
#pragma once

#include <cstdint>

#include "link/card.h"
#include "qelnet.h"

namespace qel::motion {

// Largest slot count of a segment: the size of the records' pos[] array.
inline constexpr std::int32_t kMaxSlots = 16;
// Largest contour body: a 512-byte frame holds the count, 244 words and the sum.
inline constexpr std::uint16_t kMaxContourWords = 244;
// FIFO selector of the contour channel (QEL_PutContourData, QEL_ClearFIFO).
inline constexpr std::int32_t kContourFifo = 4;

// True for the selectors that take segments: card FIFO 2 and 3.
bool SegmentFifo(std::int32_t fifo);

// One segment into card FIFO 2 or 3 (fifo 2 or 3, else QEL_EFIFO); a slot
// count outside 0..min(axis count - 1, 16) gives QEL_EINVAL.  Nothing is
// sent on a refusal.
std::int32_t AddLineN(QELCard &card, const LineNRecord &record, std::int32_t fifo);
std::int32_t AddLineNWithVel(QELCard &card, const LineNWithVelRecord &record, std::int32_t fifo);
std::int32_t AddArcLine(QELCard &card, const ArcLineRecord &record, std::int32_t fifo);
std::int32_t AddArcLineWithVel(QELCard &card, const ArcLineWithVelRecord &record, std::int32_t fifo);

// The caller's words as one contour frame on the contour channel (fifo 4) or
// card FIFO 2 or 3.  count is taken as unsigned 16-bit; above
// kMaxContourWords: QEL_ERANGE.  A count of 0 sends the empty contour frame
// (no payload words) and never reads words.
std::int32_t PutContourData(QELCard &card, const std::uint16_t *words, std::int32_t count, std::int32_t fifo);

// True for the selectors QEL_ClearFIFO takes (0..4).
bool ClearableFifo(std::int32_t fifo);
// Resets the queue of one FIFO selector with immediate writes of 0 on axis 0
// (see kClearWrites in segments.cpp); QEL_EINVAL for a selector above 4.
std::int32_t ClearFIFO(QELCard &card, std::int32_t fifo);

}  // namespace qel::motion
