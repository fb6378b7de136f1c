// Card parameters (per axis) that the single-axis, gearing and profile
// commands write.
#pragma once

#include <cstdint>

namespace qel::motion::param {

constexpr std::int16_t kVelocity = 6;  // velocity command; target velocity of a profile
constexpr std::int16_t kTargetPosition = 12;
constexpr std::int16_t kRelativeDistance = 14;
constexpr std::int16_t kMoveTrigger = 23;  // absolute and relative moves
constexpr std::int16_t kSuperimposedDistance = 37;
constexpr std::int16_t kSuperimposedTrigger = 46;
constexpr std::int16_t kHomeMode = 151;
constexpr std::int16_t kHomeTrigger = 152;
constexpr std::int16_t kGearMode = 163;
constexpr std::int16_t kMasterAxis = 169;
constexpr std::int16_t kMasterSource = 170;
constexpr std::int16_t kGearTrigger = 171;
constexpr std::int16_t kPhasingMode = 174;  // 0: superimposed move, 0xFFFF: phasing
constexpr std::int16_t kGearRatio = 175;    // 48-bit fixed point
constexpr std::int16_t kProfileStart = 188;
constexpr std::int16_t kProfileMove = 190;  // 0xFFFF: move to a target, 0: velocity change or gear-in
constexpr std::int16_t kReferenceCode = 191;
constexpr std::int16_t kReferenceAxis = 192;
constexpr std::int16_t kSpan = 193;  // time or reference travel
constexpr std::int16_t kMoveTarget = 197;

}  // namespace qel::motion::param
