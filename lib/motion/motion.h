// Single-axis motion, gearing and profiled moves: the internal forms of the
// motion exports, on a card that the caller has looked up.  The G-code
// interpreter calls these directly.  Each checks its arguments in the order of
// its export and then writes card parameters of `axis`; the library keeps no
// motion state.
#pragma once

#include <cstdint>

#include "link/card.h"

namespace qel::motion {

// ---- Point-to-point, velocity and homing ----------------------------------------

std::int32_t MoveAbsolute(QELCard &card, std::int32_t position, std::int32_t axis, std::int32_t fifo);
// A distance of 0 succeeds at once without sending anything.
std::int32_t MoveRelative(QELCard &card, std::int32_t distance, std::int32_t axis, std::int32_t fifo);
std::int32_t MoveSuperimposed(QELCard &card, std::int32_t distance, std::int32_t axis, std::int32_t fifo);
std::int32_t Phasing(QELCard &card, std::int32_t distance, std::int32_t axis, std::int32_t fifo);
std::int32_t MoveVelocity(QELCard &card, std::int32_t velocity, std::int32_t axis, std::int32_t fifo);

// The seven homing procedures, numbered as the interpreter's home type 0..6.
enum class HomeKind : std::uint8_t {
  kSwitch1,
  kSwitch2,
  kSwitch3,
  kSwitchIndex1,
  kSwitchIndex2,
  kSwitchIndex3,
  kIndex,
};
inline constexpr int kHomeKinds = 7;

// The home mode word of a procedure: direction 0 or 1 in bit 15, edge (only
// for the switch-based procedures) in bit 14, stop in bit 12, the procedure
// number below.  Edge and stop count as zero or nonzero.
std::uint16_t HomeModeWord(HomeKind kind, std::uint16_t direction, std::uint16_t edge, std::uint16_t stop);
// Starts a homing procedure; a direction above 1 is refused with QEL_ERANGE.
// QEL_HomeIndex takes no edge argument: pass 0.
std::int32_t Home(QELCard &card, HomeKind kind, std::uint16_t direction, std::uint16_t edge,
                  std::uint16_t stop, std::int32_t axis, std::int32_t fifo);

// ---- Gearing, hand wheel and profiled moves ------------------------------------

std::int32_t GearFree(QELCard &card, double ratio, std::int32_t master, std::int32_t source,
                      std::int32_t axis, std::int32_t fifo);
std::int32_t HandWheel(QELCard &card, double ratio, std::int32_t master, std::int32_t axis,
                       std::int32_t fifo);
std::int32_t GearInTime(QELCard &card, double ratio, std::int32_t master, std::int32_t source,
                        std::int32_t span, std::int32_t axis, std::int32_t fifo);
std::int32_t GearInDist(QELCard &card, double ratio, std::int32_t master, std::int32_t source,
                        std::int32_t ref_axis, std::int32_t ref_kind, std::int32_t span, std::int32_t axis,
                        std::int32_t fifo);
std::int32_t MoveInTime(QELCard &card, std::int32_t span, std::int32_t target, std::int32_t axis,
                        std::int32_t fifo);
std::int32_t MoveInDist(QELCard &card, std::int32_t span, std::int32_t ref_axis, std::int32_t target,
                        std::int32_t axis, std::int32_t fifo);
std::int32_t TgvelInTime(QELCard &card, std::int32_t span, std::int32_t velocity, std::int32_t axis,
                         std::int32_t fifo);
std::int32_t TgvelInDist(QELCard &card, std::int32_t span, std::int32_t ref_axis, std::int32_t velocity,
                         std::int32_t axis, std::int32_t fifo);

}  // namespace qel::motion
