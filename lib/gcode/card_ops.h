// The card operations of the interpreter: each looks the handle up, runs one
// internal parameter or motion command and returns its status.  Handlers and
// the configuration only reach the card through these.
//
// Why a layer of its own: the interpreter keeps the caller's handle, not a
// card, for a whole configuration or program run, and another thread may
// close it while the run goes on.  Looking the handle up per operation turns
// that into QEL_EHANDLE from the next operation, which the interpreter's
// failure rules handle like any failed card call, where holding one card for
// the run would go on writing through a closed handle.  It is also where a
// register of the map is written at its width.
#pragma once

#include <cstdint>

#include "link/registers.h"
#include "qelnet.h"

namespace qel::gcode::card {

inline constexpr std::int32_t kImmediate = 0;    // FIFO selector of the configuration writes
inline constexpr std::int32_t kProgramFifo = 2;  // card FIFO 2: everything of a program run

// One write of the register at its own width: the low 16 or 32 bits of value.
std::int32_t Write(QELHandle h, reg::Register r, std::int64_t value, std::int32_t axis, std::int32_t fifo);
// The register becomes (old OR or_word) XOR xor_word.
std::int32_t WriteBits(QELHandle h, reg::Register r, std::uint16_t or_word, std::uint16_t xor_word,
                       std::int32_t axis, std::int32_t fifo);
// One read of a 16-bit register; *value zero-extended.
std::int32_t Read(QELHandle h, reg::Register r, std::int32_t axis, std::int64_t *value);
// Wait command: holds the FIFO until (register AND mask) equals value, or
// `timeout` time steps passed (0: no limit).
std::int32_t WaitMask(QELHandle h, reg::Register r, std::uint16_t mask, std::uint16_t value,
                      std::uint32_t timeout, std::int32_t axis, std::int32_t fifo);
std::int32_t MoveVelocity(QELHandle h, std::int32_t velocity, std::int32_t axis, std::int32_t fifo);
// Homing procedure `kind` 0..6 (switch 1..3, switch-index 1..3, index).
std::int32_t Home(QELHandle h, int kind, std::int16_t direction, std::int16_t edge, std::int16_t stop,
                  std::int32_t axis, std::int32_t fifo);
std::int32_t AddLine(QELHandle h, const LineNWithVelRecord &record, std::int32_t fifo);
std::int32_t AddArc(QELHandle h, const ArcLineWithVelRecord &record, std::int32_t fifo);

}  // namespace qel::gcode::card
