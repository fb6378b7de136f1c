// Holding a card's adapter for one exchange or a run of them (link/card.h).
#include "link/card.h"

namespace qel::link {
namespace {

// The adapter that this thread holds, if any.
thread_local Adapter *t_held = nullptr;

}  // namespace

AdapterHold::AdapterHold(Adapter &adapter) : adapter_(&adapter) {
  if (t_held == adapter_) {  // inside this thread's own hold
    if (!adapter_->capture) status_ = QEL_EHANDLE;
    return;
  }
  adapter_->lock.lock();
  outer_ = true;
  if (!adapter_->capture) {
    status_ = QEL_EHANDLE;
    return;
  }
  bool drain = true;
  status_ = adapter_->process_lock.Acquire(&drain);
  if (status_ != QEL_OK) return;
  process_held_ = true;
  // The replies to other programs' exchanges answer nothing of ours.
  if (drain) adapter_->capture->DiscardReceived();
  previous_ = t_held;
  t_held = adapter_;
}

AdapterHold::~AdapterHold() {
  if (!outer_) return;
  if (process_held_) {
    t_held = previous_;
    adapter_->process_lock.Release();
  }
  adapter_->lock.unlock();
}

LineMark MarkLine(QELCard &card, bool selected) {
  Adapter &a = *card.adapter;
  if (a.process_lock.shared())
    return a.process_lock.ExchangeMark(card.card_id, selected) ? LineMark::kSet : LineMark::kClear;
  const std::uint64_t bit = std::uint64_t{1} << (card.card_id & 63);
  const bool before = (a.line_marks & bit) != 0;
  a.line_marks = selected ? a.line_marks | bit : a.line_marks & ~bit;
  if (a.other_programs) return LineMark::kUnknown;
  return before ? LineMark::kSet : LineMark::kClear;
}

}  // namespace qel::link
