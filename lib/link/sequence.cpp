#include "link/sequence.h"

#include <atomic>

#include "link/card.h"

namespace qel::link {
namespace {

// The record may be in a page that other programs map: every access is atomic.
template <class T>
std::atomic_ref<T> Shared(T &v) {
  return std::atomic_ref<T>(v);
}

}  // namespace

std::uint8_t TakeSequence(CardCount &card, std::uint64_t owner, HandleSequence &handle) {
  const std::uint64_t before = Shared(card.owner).load(std::memory_order_relaxed);
  std::uint32_t count = Shared(card.count).load(std::memory_order_relaxed);
  if (before == 0) count = handle.counter;  // nobody else: the handle's own count goes on
  ++count;
  Shared(card.count).store(count, std::memory_order_relaxed);
  Shared(card.owner).store(owner, std::memory_order_relaxed);

  // The bytes between the handle's last exchange and this one were others'.
  const std::uint32_t others = handle.last == 0 ? 256 : count - handle.last - 1;
  if (others >= 255) {
    handle.mine.reset();
  } else {
    for (std::uint32_t k = 1; k <= others; ++k) handle.mine.reset((handle.last + k) & 0xFF);
  }
  handle.mine.set(count & 0xFF);
  handle.last = count;
  handle.counter = static_cast<std::uint16_t>(count);
  return static_cast<std::uint8_t>(count & 0xFF);
}

std::uint8_t Adapter::TakeSequence(std::int32_t card_id, std::uint32_t serial, HandleSequence &handle) {
  CardCount *counts = process_lock.card_counts();
  if (counts == nullptr) counts = local_counts;
  const std::uint64_t owner = SequenceOwner(process_lock.claim(), serial);
  return link::TakeSequence(counts[card_id & kCardIdMask], owner, handle);
}

}  // namespace qel::link
