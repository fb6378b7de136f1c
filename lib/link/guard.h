// Every export runs its body through Guard so that no exception (in practice
// only memory exhaustion) ever crosses the C boundary.
#pragma once

#include <utility>

namespace qel {

template <class R, class F>
R Guard(R on_exception, F &&body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return on_exception;
  }
}

}  // namespace qel
