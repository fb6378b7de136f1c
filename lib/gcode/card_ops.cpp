// The interpreter's card operations: the internal parameter and motion
// commands on the card looked up afresh for each (see card_ops.h).
#include "gcode/card_ops.h"

#include <mutex>

#include "link/card.h"
#include "motion/motion.h"
#include "motion/segments.h"
#include "params/params.h"

namespace qel::gcode::card {

using link::WithCard;

// Looks the handle up for this one call through WithCard, so a handle closed by another thread
// fails here with QEL_EHANDLE rather than writing through a stale card. The value is cut to the
// register's width before the card is reached.
std::int32_t Write(QELHandle h, reg::Register r, std::int64_t value, std::int32_t axis, std::int32_t fifo) {
  // Registers of width 1 or 2 keep only their low 16 or 32 bits: width 1 and value -1 send 0xFFFF,
  // width 2 and value 0x100000005 send 5. Width 3 or more sends the value whole.
  const std::int64_t low = r.width >= 3 ? value : value & ((std::int64_t{1} << (16 * r.width)) - 1);
  return WithCard(h, [&](QELCard &c) { return params::WriteSingle(c, r, axis, low, fifo); });
}

// Passes only the register's number, so the register's width plays no part here, unlike Write.
std::int32_t WriteBits(QELHandle h, reg::Register r, std::uint16_t or_word, std::uint16_t xor_word,
                       std::int32_t axis, std::int32_t fifo) {
  return WithCard(h,
                  [&](QELCard &c) { return params::WriteBits(c, r.number, axis, or_word, xor_word, fifo); });
}

// Reads through the register descriptor at the given axis; *value is written by
// params::ReadSingle.
std::int32_t Read(QELHandle h, reg::Register r, std::int32_t axis, std::int64_t *value) {
  return WithCard(h, [&](QELCard &c) { return params::ReadSingle(c, r, axis, value); });
}

std::int32_t WaitMask(QELHandle h, reg::Register r, std::uint16_t mask, std::uint16_t value,
                      std::uint32_t timeout, std::int32_t axis, std::int32_t fifo) {
  return WithCard(
      h, [&](QELCard &c) { return params::WaitParamMask(c, r.number, mask, value, timeout, axis, fifo); });
}

std::int32_t MoveVelocity(QELHandle h, std::int32_t velocity, std::int32_t axis, std::int32_t fifo) {
  return WithCard(h, [&](QELCard &c) { return motion::MoveVelocity(c, velocity, axis, fifo); });
}

// kind is checked before the handle is looked up, so a bad kind returns QEL_EINVAL without
// touching the card.
std::int32_t Home(QELHandle h, int kind, std::int16_t direction, std::int16_t edge, std::int16_t stop,
                  std::int32_t axis, std::int32_t fifo) {
  if (kind < 0 || kind >= motion::kHomeKinds) return QEL_EINVAL;
  // Reinterprets each signed 16-bit argument bit for bit: -1 becomes 0xFFFF.
  auto u16 = [](std::int16_t v) { return static_cast<std::uint16_t>(v); };
  return WithCard(h, [&](QELCard &c) {
    return motion::Home(c, static_cast<motion::HomeKind>(kind), u16(direction), u16(edge), u16(stop), axis,
                        fifo);
  });
}

// Each item is checked on its own. Only the items that pass are sent, together, in one SetMulParam
// call.
std::int32_t WriteSeries(QELHandle h, const ParamItem *items, std::int32_t count, std::int32_t fifo) {
  // Bounds count and sizes the stack array kept below, so at most 64 items are ever copied.
  constexpr std::int32_t kMaxSeries = 64;
  if (items == nullptr || count < 1 || count > kMaxSeries) return QEL_EINVAL;
  return WithCard(h, [&](QELCard &c) {
    ParamItem kept[kMaxSeries];
    std::int32_t n = 0;
    std::int32_t last = QEL_OK;
    for (std::int32_t i = 0; i < count; ++i) {
      // last holds only the newest check's status. The returned error therefore reflects the final
      // item: an earlier failing item followed by a passing one still returns the send's status.
      last = params::CheckMulParam(c, &items[i], 1, fifo);
      if (last == QEL_OK) kept[n++] = items[i];
    }
    // When no item passed, nothing is sent and sent stays QEL_OK.
    const std::int32_t sent = n > 0 ? params::SetMulParam(c, kept, n, fifo) : QEL_OK;
    return last != QEL_OK ? last : sent;
  });
}

std::int32_t RequestCounter(QELHandle h, std::uint16_t *counter) {
  return WithCard(h, [&](QELCard &c) {
    // The adapter lock is taken so the counter is read while no request is stepping it.
    std::lock_guard<link::FifoLock> lock(c.adapter->lock);  // the counter steps under it
    *counter = c.requests;
    return QEL_OK;
  });
}

// Adds one line segment record to the given FIFO; AddArc below does the same for an arc record.
std::int32_t AddLine(QELHandle h, const LineNWithVelRecord &record, std::int32_t fifo) {
  return WithCard(h, [&](QELCard &c) { return motion::AddLineNWithVel(c, record, fifo); });
}

std::int32_t AddArc(QELHandle h, const ArcLineWithVelRecord &record, std::int32_t fifo) {
  return WithCard(h, [&](QELCard &c) { return motion::AddArcLineWithVel(c, record, fifo); });
}

}  // namespace qel::gcode::card
