// Every export runs its body through Guard so that no exception (in practice
// only memory exhaustion) ever crosses the C boundary.  An export that
// returns a status gives kOutOfMemory for it, whatever it does; one that
// returns a value gives its documented failure value.
#pragma once

#include <cstdint>
#include <utility>

#include "qelnet.h"

namespace qel {

// The status of any export when the library runs out of memory (qelnet.h,
// QEL_EINVAL).
inline constexpr std::int32_t kOutOfMemory = QEL_EINVAL;

template <class R, class F>
R Guard(R on_exception, F &&body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return on_exception;
  }
}

// Guard for an export that returns a status.
template <class F>
std::int32_t GuardStatus(F &&body) noexcept {
  return Guard<std::int32_t>(kOutOfMemory, std::forward<F>(body));
}

}  // namespace qel
