// The gear ratio on the wire: a signed 48-bit fixed-point number with 16
// integer and 32 fraction bits.
#pragma once

#include <bit>
#include <cstdint>

namespace qel::motion {

// The accepted range of gear ratios, both bounds included.  The upper bound is
// the double nearest 32767.9999999998 and maps onto 0x7FFFFFFFFFFF; the lower
// bound maps onto 0x800000000000.  Doubles between the upper bound and 32768
// would still fit 48 bits but are refused.
inline constexpr double kMinRatio = -32768.0;
inline constexpr double kMaxRatio = std::bit_cast<double>(std::uint64_t{0x40DFFFFFFFFFFFC9});
static_assert(kMaxRatio == 32767.9999999998);

// Converts a ratio within [kMinRatio, kMaxRatio] to ratio x 2^32 truncated
// toward zero.  Returns false, leaving *fixed alone, for any other value:
// out of range, infinite or not a number.
bool RatioToFixed(double ratio, std::int64_t *fixed);

}  // namespace qel::motion
