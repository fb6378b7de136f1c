// Event tables and capture reads: the internal forms of QEL_InstallEvent and
// QEL_GetCapData on a looked-up card.
#pragma once

#include <cstdint>

#include "link/card.h"
#include "qelnet.h"

namespace qel::motion {

// Most records in one event table, and most values in one capture read.
inline constexpr std::uint16_t kMaxEvents = 32;
inline constexpr std::int32_t kMaxCaptureValues = 120;

// Event word of a record: base of its kind OR mask of its condition.  False
// when kind is outside 0..33 or cond outside 0..14.
bool EventWord(std::int16_t kind, std::int16_t cond, std::uint16_t *word);

// Installs count records (low 16 bits, at most kMaxEvents) in one frame, at
// once (fifo 0) or queued into card FIFO 1..3.  Checks, in order: FIFO
// selector (QEL_EFIFO), count (QEL_EINVAL), then every record, each for axis1,
// axis2, cond, kind (QEL_EINVAL); nothing is sent on a refusal.
std::int32_t InstallEvent(QELCard &card, const EventRecord *events, std::int32_t count, std::int32_t fifo);

// Reads up to min(count, kMaxCaptureValues) captured values of axis into
// data.  Checks, in order: axis (QEL_EAXIS), count below 1 or a missing
// pointer (QEL_EINVAL).  On success *received and *waiting hold the values
// taken and the values still held by the card; on failure data, *received and
// *waiting are left as they were.
std::int32_t GetCapData(QELCard &card, std::int32_t count, std::int32_t *data, std::int32_t *received,
                        std::int32_t *waiting, std::int32_t axis);

}  // namespace qel::motion
