// Point-to-point, velocity and homing commands: each loads its operands into
// parameters of the axis and, except the velocity command, ends with a write
// of the trigger parameter.  One transaction per write.
#include <array>

#include "motion/chain.h"
#include "motion/motion.h"

namespace qel::motion {
namespace {

using namespace reg;

// Home mode word bits besides the procedure number.
constexpr std::uint16_t kHomeDirectionBit = 0x8000;
// Set only when the procedure's row allows an edge and the edge argument is nonzero, so the
// index-only procedure never gets it.
constexpr std::uint16_t kHomeEdgeBit = 0x4000;
constexpr std::uint16_t kHomeStopBit = 0x1000;

// One row per HomeKind, kept in the enum's order because HomeModeWord indexes kHomeProcedures by
// the kind's value; number is the starting value of the mode word, to which the direction, edge
// and stop bits are ORed.
struct HomeProcedure {
  std::uint16_t number;
  bool takes_edge;  // the index-only procedure has no edge option
};
// Indexed by HomeKind.
constexpr std::array<HomeProcedure, kHomeKinds> kHomeProcedures = {{
    {0x005, true},   // switch 1
    {0x014, true},   // switch 2
    {0x104, true},   // switch 3
    {0x006, true},   // switch and index 1
    {0x024, true},   // switch and index 2
    {0x204, true},   // switch and index 3
    {0x007, false},  // index
}};

// The axis test that every command makes first, then the chain.
std::int32_t OnAxis(QELCard &card, std::span<const Write> writes, std::int32_t axis, std::int32_t fifo) {
  // A bad axis gives QEL_EAXIS before WriteChain is reached, so nothing is sent for it.
  if (!AxisInRange(card, axis)) return QEL_EAXIS;
  return WriteChain(card, writes, axis, fifo);
}

// A superimposed move and phasing differ only in the mode they write first.
std::int32_t Superimposed(QELCard &card, std::int64_t mode, std::int32_t distance, std::int32_t axis,
                          std::int32_t fifo) {
  // The mode goes ahead of the distance and the trigger comes last, so the trigger write follows
  // both operands; MoveSuperimposed passes mode 0 and Phasing passes 0xFFFF.
  const Write writes[] = {
      {kPhasingMode, mode}, {kSuperimposedDistance, distance}, {kSuperimposedTrigger, kTrigger}};
  return OnAxis(card, writes, axis, fifo);
}

}  // namespace

std::int32_t MoveAbsolute(QELCard &card, std::int32_t position, std::int32_t axis, std::int32_t fifo) {
  // The target is written before the trigger, the same operand-then-trigger order as the other
  // triggered commands here.
  const Write writes[] = {{kTargetPosition, position}, {kMoveTrigger, kTrigger}};
  return OnAxis(card, writes, axis, fifo);
}

std::int32_t MoveRelative(QELCard &card, std::int32_t distance, std::int32_t axis, std::int32_t fifo) {
  // The axis is tested here rather than through OnAxis so that a zero distance on a bad axis still
  // returns QEL_EAXIS, not QEL_OK.
  if (!AxisInRange(card, axis)) return QEL_EAXIS;
  if (distance == 0) return QEL_OK;  // nothing to move: nothing is sent
  const Write writes[] = {{kRelativeDistance, distance}, {kMoveTrigger, kTrigger}};
  return WriteChain(card, writes, axis, fifo);
}

std::int32_t MoveSuperimposed(QELCard &card, std::int32_t distance, std::int32_t axis, std::int32_t fifo) {
  return Superimposed(card, 0, distance, axis, fifo);
}

std::int32_t Phasing(QELCard &card, std::int32_t distance, std::int32_t axis, std::int32_t fifo) {
  // Only the mode value differs from MoveSuperimposed; the checks and the write order are shared
  // through Superimposed.
  return Superimposed(card, 0xFFFF, distance, axis, fifo);
}

std::int32_t MoveVelocity(QELCard &card, std::int32_t velocity, std::int32_t axis, std::int32_t fifo) {
  const Write writes[] = {{kVelocity, velocity}};  // takes effect without a trigger
  return OnAxis(card, writes, axis, fifo);
}

// Example: kSwitch2 (0x014) with direction 1, edge 5 and stop 0 gives 0x8000 | 0x4000 | 0x014 =
// 0xC014; kIndex with direction 0, edge 1 and stop 1 gives 0x1007, the edge being dropped. A
// direction other than 1 leaves bit 15 clear, which is why Home refuses values above 1 before
// building the word.
std::uint16_t HomeModeWord(HomeKind kind, std::uint16_t direction, std::uint16_t edge, std::uint16_t stop) {
  const HomeProcedure &p = kHomeProcedures[static_cast<std::size_t>(kind)];
  std::uint16_t word = p.number;
  if (direction == 1) word |= kHomeDirectionBit;
  if (p.takes_edge && edge != 0) word |= kHomeEdgeBit;
  if (stop != 0) word |= kHomeStopBit;
  return word;
}

std::int32_t Home(QELCard &card, HomeKind kind, std::uint16_t direction, std::uint16_t edge,
                  std::uint16_t stop, std::int32_t axis, std::int32_t fifo) {
  if (!AxisInRange(card, axis)) return QEL_EAXIS;
  // Checked after the axis, so a bad axis wins over a bad direction; the mode word is built only
  // once both pass.
  if (direction > 1) return QEL_ERANGE;
  const Write writes[] = {{kHomeMode, HomeModeWord(kind, direction, edge, stop)}, {kHomeTrigger, kTrigger}};
  return WriteChain(card, writes, axis, fifo);
}

}  // namespace qel::motion

// ---- Exports -------------------------------------------------------------------

namespace {

using namespace qel::motion;
using qel::link::WithCard;

// The int16 arguments are reinterpreted as unsigned 16-bit: a direction of -1 arrives as 0xFFFF
// and is refused with QEL_ERANGE, while a negative edge or stop is nonzero and so sets its bit.
std::int32_t HomeExport(QELHandle handle, HomeKind kind, int16_t direction, int16_t edge, int16_t stop,
                        int32_t axis, int32_t fifo) {
  return WithCard(handle, [&](QELCard &card) {
    return Home(card, kind, static_cast<std::uint16_t>(direction), static_cast<std::uint16_t>(edge),
                static_cast<std::uint16_t>(stop), axis, fifo);
  });
}

}  // namespace

extern "C" QEL_API int32_t QEL_MoveAbsolute(QELHandle handle, int32_t position, int32_t axis, int32_t fifo) {
  // WithCard resolves the handle to a card and runs the internal form on it; the argument checks
  // are all in the internal form.
  return WithCard(handle, [&](QELCard &card) { return MoveAbsolute(card, position, axis, fifo); });
}

extern "C" QEL_API int32_t QEL_MoveRelative(QELHandle handle, int32_t distance, int32_t axis, int32_t fifo) {
  return WithCard(handle, [&](QELCard &card) { return MoveRelative(card, distance, axis, fifo); });
}

extern "C" QEL_API int32_t QEL_MoveSuperimposed(QELHandle handle, int32_t distance, int32_t axis,
                                                int32_t fifo) {
  return WithCard(handle, [&](QELCard &card) { return MoveSuperimposed(card, distance, axis, fifo); });
}

extern "C" QEL_API int32_t QEL_Phasing(QELHandle handle, int32_t distance, int32_t axis, int32_t fifo) {
  return WithCard(handle, [&](QELCard &card) { return Phasing(card, distance, axis, fifo); });
}

extern "C" QEL_API int32_t QEL_MoveVelocity(QELHandle handle, int32_t velocity, int32_t axis, int32_t fifo) {
  return WithCard(handle, [&](QELCard &card) { return MoveVelocity(card, velocity, axis, fifo); });
}

extern "C" QEL_API int32_t QEL_HomeSwitch1(QELHandle handle, int16_t direction, int16_t edge, int16_t stop,
                                           int32_t axis, int32_t fifo) {
  // The home exports differ only in the HomeKind they pass.
  return HomeExport(handle, HomeKind::kSwitch1, direction, edge, stop, axis, fifo);
}

extern "C" QEL_API int32_t QEL_HomeSwitch2(QELHandle handle, int16_t direction, int16_t edge, int16_t stop,
                                           int32_t axis, int32_t fifo) {
  return HomeExport(handle, HomeKind::kSwitch2, direction, edge, stop, axis, fifo);
}

extern "C" QEL_API int32_t QEL_HomeSwitch3(QELHandle handle, int16_t direction, int16_t edge, int16_t stop,
                                           int32_t axis, int32_t fifo) {
  return HomeExport(handle, HomeKind::kSwitch3, direction, edge, stop, axis, fifo);
}

extern "C" QEL_API int32_t QEL_HomeSwitchIndex1(QELHandle handle, int16_t direction, int16_t edge,
                                                int16_t stop, int32_t axis, int32_t fifo) {
  return HomeExport(handle, HomeKind::kSwitchIndex1, direction, edge, stop, axis, fifo);
}

extern "C" QEL_API int32_t QEL_HomeSwitchIndex2(QELHandle handle, int16_t direction, int16_t edge,
                                                int16_t stop, int32_t axis, int32_t fifo) {
  return HomeExport(handle, HomeKind::kSwitchIndex2, direction, edge, stop, axis, fifo);
}

extern "C" QEL_API int32_t QEL_HomeSwitchIndex3(QELHandle handle, int16_t direction, int16_t edge,
                                                int16_t stop, int32_t axis, int32_t fifo) {
  return HomeExport(handle, HomeKind::kSwitchIndex3, direction, edge, stop, axis, fifo);
}

extern "C" QEL_API int32_t QEL_HomeIndex(QELHandle handle, int16_t direction, int16_t stop, int32_t axis,
                                         int32_t fifo) {
  // The edge is passed as 0; HomeModeWord would drop it for kIndex in any case.
  return HomeExport(handle, HomeKind::kIndex, direction, 0, stop, axis, fifo);
}
