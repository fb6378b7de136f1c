// Waiting on an event in a test: poll a condition until it holds, with a
// deadline generous enough for a loaded machine.  The deadline only bounds a
// failing test; nothing is asserted about how long a passing wait took.
#pragma once

#include <chrono>
#include <thread>

namespace qeltest {

// True once pred() holds; false when it has not within `limit`.
template <class P>
bool Eventually(P pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qeltest
