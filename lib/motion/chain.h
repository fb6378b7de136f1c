// Motion commands as data: each command is a list of parameter writes on its
// axis, sent either one transaction per write (a chain) or all in one frame (a
// batch).
#pragma once

#include <cstdint>
#include <span>

#include "link/card.h"
#include "link/registers.h"

namespace qel::motion {

// One parameter write of a command: parameter number, width in words (1..3)
// and the value whose low `width` words are sent.  A register is written with
// its own width unless one is given.
struct Write {
  constexpr Write(reg::Register r, std::int64_t v) : address(r.number), width(r.width), value(v) {}
  constexpr Write(reg::Register r, unsigned w, std::int64_t v) : address(r.number), width(w), value(v) {}
  std::int16_t address;
  unsigned width;
  std::int64_t value;
};

// The value that starts a command when written to its trigger parameter.
inline constexpr std::int64_t kTrigger = 0xFFFF;

// Writes the list in order, one single-parameter write each, on `axis` in FIFO
// `fifo`.  The first write that fails ends the chain with its status; writes
// already acknowledged stay in effect and the later ones are not made.
std::int32_t WriteChain(QELCard &card, std::span<const Write> writes, std::int32_t axis, std::int32_t fifo);

// Writes the list as one batch on `axis` in FIFO `fifo`: one frame, items in
// list order.
std::int32_t WriteBatch(QELCard &card, std::span<const Write> writes, std::int32_t axis, std::int32_t fifo);

// Slave axis test of every motion command: 0 to the axis count - 1, taken as
// the full signed 32-bit number.
inline bool AxisInRange(const QELCard &card, std::int32_t axis) {
  return axis >= 0 && axis < card.axis_count;
}

}  // namespace qel::motion
