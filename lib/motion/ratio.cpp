#include "motion/ratio.h"

#include <cmath>

namespace qel::motion {

bool RatioToFixed(double ratio, std::int64_t *fixed) {
  // Written so that a NaN fails the test: every comparison with it is false.
  if (!(ratio >= kMinRatio && ratio <= kMaxRatio)) return false;
  // Scaling by a power of two is exact, and the result lies within the signed
  // 48-bit range, so the conversion (which truncates toward zero) is defined.
  *fixed = static_cast<std::int64_t>(std::ldexp(ratio, 32));
  return true;
}

}  // namespace qel::motion
