// Gearing, hand wheel and profiled moves.  The free gearing commands are
// chains of single writes ending with the gear trigger; the gear-in and
// profile commands send their operands in one batch, so that the card takes
// them in one frame.
#include <array>
#include <span>

#include "motion/chain.h"
#include "motion/motion.h"
#include "motion/ratio.h"
#include "params/params.h"

namespace qel::motion {
namespace {

using namespace reg;
using params::Low16;

// Master source codes, indexed by the source selector.
constexpr std::array<std::uint16_t, 5> kSourceCodes = {227, 75, 4, 27, 83};
// The hand wheel is gearing to source 4.
constexpr std::int32_t kHandWheelSource = 4;
// Reference quantity codes, indexed by the reference selector.
constexpr std::array<std::uint16_t, 5> kReferenceCodes = {225, 78, 10, 33, 86};
// Reference code of the commands measured in time; those measured in the
// travel of a reference axis use reference selector 0.
constexpr std::uint16_t kTimeReference = 502;
constexpr std::uint16_t kDistReference = kReferenceCodes[0];
// Values of the mode parameters (profile start and move) and of the low word
// of the home stop position, which gearing clears.
constexpr std::int64_t kOff = 0;
constexpr std::int64_t kOn = 0xFFFF;

// The code of a selector, false for a selector outside the table.
bool CodeOf(std::span<const std::uint16_t> table, std::int32_t selector, std::int64_t *code) {
  if (selector < 0 || static_cast<std::size_t>(selector) >= table.size()) return false;
  *code = table[static_cast<std::size_t>(selector)];
  return true;
}

// Master and reference axes are only tested against the top of the range: a
// negative one is sent as its low 16 bits.
bool BelowAxisCount(const QELCard &card, std::int32_t other_axis) { return other_axis < card.axis_count; }

// The first checks of every gearing command: slave axis, then master (8).
bool GearAxesInRange(const QELCard &card, std::int32_t axis, std::int32_t master) {
  return AxisInRange(card, axis) && BelowAxisCount(card, master);
}

}  // namespace

std::int32_t GearFree(QELCard &card, double ratio, std::int32_t master, std::int32_t source,
                      std::int32_t axis, std::int32_t fifo) {
  if (!GearAxesInRange(card, axis, master)) return QEL_EAXIS;
  std::int64_t fixed = 0;
  if (!RatioToFixed(ratio, &fixed)) return QEL_ERANGE;
  const Write head[] = {{kGearRatio, fixed}, {kMasterAxis, Low16(master)}};
  if (const std::int32_t status = WriteChain(card, head, axis, fifo); status != QEL_OK) return status;
  // The source is looked at only now: ratio and master stay written when it is refused.
  std::int64_t code = 0;
  if (!CodeOf(kSourceCodes, source, &code)) return QEL_EINVAL;
  const Write tail[] = {{kMasterSource, code}, {kHomeStopPosition, 1, kOff}, {kGearTrigger, kTrigger}};
  return WriteChain(card, tail, axis, fifo);
}

std::int32_t HandWheel(QELCard &card, double ratio, std::int32_t master, std::int32_t axis,
                       std::int32_t fifo) {
  return GearFree(card, ratio, master, kHandWheelSource, axis, fifo);
}

std::int32_t GearInTime(QELCard &card, double ratio, std::int32_t master, std::int32_t source,
                        std::int32_t span, std::int32_t axis, std::int32_t fifo) {
  if (!GearAxesInRange(card, axis, master)) return QEL_EAXIS;
  std::int64_t fixed = 0;
  if (!RatioToFixed(ratio, &fixed)) return QEL_ERANGE;
  std::int64_t source_code = 0;
  if (!CodeOf(kSourceCodes, source, &source_code)) return QEL_EINVAL;
  const Write batch[] = {
      {kProfileStart, kOn},
      {kGearRatio, fixed},
      {kMasterAxis, Low16(master)},
      {kMasterSource, source_code},
      {kReferenceCode, kTimeReference},
      {kSpan, span},
      {kProfileMove, kOff},
      {kGearTrigger, kTrigger},
  };
  return WriteBatch(card, batch, axis, fifo);
}

std::int32_t GearInDist(QELCard &card, double ratio, std::int32_t master, std::int32_t source,
                        std::int32_t ref_axis, std::int32_t ref_kind, std::int32_t span, std::int32_t axis,
                        std::int32_t fifo) {
  if (!GearAxesInRange(card, axis, master)) return QEL_EAXIS;
  std::int64_t fixed = 0;
  if (!RatioToFixed(ratio, &fixed)) return QEL_ERANGE;
  // The ratio goes ahead on its own and stays written when a selector is
  // refused or the batch fails.
  const Write ratio_write[] = {{kGearRatio, fixed}};
  if (const std::int32_t status = WriteChain(card, ratio_write, axis, fifo); status != QEL_OK) return status;
  std::int64_t source_code = 0;
  std::int64_t ref_code = 0;
  if (!CodeOf(kSourceCodes, source, &source_code)) return QEL_EINVAL;
  if (!CodeOf(kReferenceCodes, ref_kind, &ref_code)) return QEL_EINVAL;
  // The reference axis is not range-tested here; its low 16 bits are sent.
  const Write batch[] = {
      {kProfileStart, kOn},
      {kGearRatio, fixed},
      {kMasterAxis, Low16(master)},
      {kMasterSource, source_code},
      {kReferenceAxis, Low16(ref_axis)},
      {kReferenceCode, ref_code},
      {kSpan, span},
      {kProfileMove, kOff},
      {kGearTrigger, kTrigger},
  };
  return WriteBatch(card, batch, axis, fifo);
}

// The profiled moves: each is the table of writes the card's profile takes
// (start, kind, reference, span, then target or velocity), so the four read
// alike; what differs is the table.
std::int32_t MoveInTime(QELCard &card, std::int32_t span, std::int32_t target, std::int32_t axis,
                        std::int32_t fifo) {
  if (!AxisInRange(card, axis)) return QEL_EAXIS;
  const Write batch[] = {{kProfileStart, kOn},
                         {kProfileMove, kOn},
                         {kReferenceCode, kTimeReference},
                         {kSpan, span},
                         {kMoveTarget, target}};
  return WriteBatch(card, batch, axis, fifo);
}

std::int32_t MoveInDist(QELCard &card, std::int32_t span, std::int32_t ref_axis, std::int32_t target,
                        std::int32_t axis, std::int32_t fifo) {
  if (!AxisInRange(card, axis) || !BelowAxisCount(card, ref_axis)) return QEL_EAXIS;
  const Write batch[] = {{kProfileStart, kOn},
                         {kProfileMove, kOn},
                         {kReferenceCode, kDistReference},
                         {kReferenceAxis, Low16(ref_axis)},
                         {kSpan, span},
                         {kMoveTarget, target}};
  return WriteBatch(card, batch, axis, fifo);
}

std::int32_t TgvelInTime(QELCard &card, std::int32_t span, std::int32_t velocity, std::int32_t axis,
                         std::int32_t fifo) {
  if (!AxisInRange(card, axis)) return QEL_EAXIS;
  const Write batch[] = {{kProfileStart, kOn},
                         {kProfileMove, kOff},
                         {kReferenceCode, kTimeReference},
                         {kSpan, span},
                         {kVelocity, velocity}};
  return WriteBatch(card, batch, axis, fifo);
}

std::int32_t TgvelInDist(QELCard &card, std::int32_t span, std::int32_t ref_axis, std::int32_t velocity,
                         std::int32_t axis, std::int32_t fifo) {
  if (!AxisInRange(card, axis) || !BelowAxisCount(card, ref_axis)) return QEL_EAXIS;
  const Write batch[] = {{kProfileStart, kOn},
                         {kProfileMove, kOff},
                         {kReferenceCode, kDistReference},
                         {kReferenceAxis, Low16(ref_axis)},
                         {kSpan, span},
                         {kVelocity, velocity}};
  return WriteBatch(card, batch, axis, fifo);
}

}  // namespace qel::motion

// ---- Exports -------------------------------------------------------------------

namespace {

using namespace qel::motion;
using qel::link::WithCard;

}  // namespace

extern "C" QEL_API int32_t QEL_GearFree(QELHandle handle, double ratio, int32_t master, int32_t source,
                                        int32_t axis, int32_t fifo) {
  return WithCard(handle, [&](QELCard &card) { return GearFree(card, ratio, master, source, axis, fifo); });
}

extern "C" QEL_API int32_t QEL_GearInDist(QELHandle handle, double ratio, int32_t master, int32_t source,
                                          int32_t refAxis, int32_t refKind, int32_t span, int32_t axis,
                                          int32_t fifo) {
  return WithCard(handle, [&](QELCard &card) {
    return GearInDist(card, ratio, master, source, refAxis, refKind, span, axis, fifo);
  });
}

extern "C" QEL_API int32_t QEL_GearInTime(QELHandle handle, double ratio, int32_t master, int32_t source,
                                          int32_t span, int32_t axis, int32_t fifo) {
  return WithCard(handle,
                  [&](QELCard &card) { return GearInTime(card, ratio, master, source, span, axis, fifo); });
}

extern "C" QEL_API int32_t QEL_HandWheel(QELHandle handle, double ratio, int32_t master, int32_t axis,
                                         int32_t fifo) {
  return WithCard(handle, [&](QELCard &card) { return HandWheel(card, ratio, master, axis, fifo); });
}

extern "C" QEL_API int32_t QEL_MoveInTime(QELHandle handle, int32_t span, int32_t target, int32_t axis,
                                          int32_t fifo) {
  return WithCard(handle, [&](QELCard &card) { return MoveInTime(card, span, target, axis, fifo); });
}

extern "C" QEL_API int32_t QEL_MoveInDist(QELHandle handle, int32_t span, int32_t refAxis, int32_t target,
                                          int32_t axis, int32_t fifo) {
  return WithCard(handle, [&](QELCard &card) { return MoveInDist(card, span, refAxis, target, axis, fifo); });
}

extern "C" QEL_API int32_t QEL_TgvelInTime(QELHandle handle, int32_t span, int32_t velocity, int32_t axis,
                                           int32_t fifo) {
  return WithCard(handle, [&](QELCard &card) { return TgvelInTime(card, span, velocity, axis, fifo); });
}

extern "C" QEL_API int32_t QEL_TgvelInDist(QELHandle handle, int32_t span, int32_t refAxis, int32_t velocity,
                                           int32_t axis, int32_t fifo) {
  return WithCard(handle,
                  [&](QELCard &card) { return TgvelInDist(card, span, refAxis, velocity, axis, fifo); });
}
