// A lock handed out in the order it was asked for.  The exchanges of one
// adapter take it: a call waits for the exchanges queued before it and never
// for one asked for after it, so a thread that exchanges in a tight loop (with
// a card that does not answer, say) cannot keep another thread waiting for
// more than one exchange of each thread ahead of it.  Unlocking hands the lock
// straight to the first waiter and wakes that one alone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace qel::link {

class FifoLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> g(mu_);
    if (!held_) {
      held_ = true;
      return;
    }
    Waiter me;
    waiters_.push_back(&me);
    me.turn.wait(g, [&] { return me.granted; });
  }
  void unlock() {
    std::lock_guard<std::mutex> g(mu_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    Waiter *next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;  // held_ stays true: the lock passes on
    next->turn.notify_one();
  }
  // The holder and the waiters.
  std::size_t queued() {
    std::lock_guard<std::mutex> g(mu_);
    return waiters_.size() + (held_ ? 1 : 0);
  }

 private:
  struct Waiter {
    std::condition_variable turn;
    bool granted = false;
  };
  std::mutex mu_;
  bool held_ = false;
  std::deque<Waiter *> waiters_;  // in the order they asked
};

}  // namespace qel::link
