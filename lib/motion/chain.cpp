/*
 * Sends a motion command's parameter writes to the card, either one write at a time, stopping at
 * the first failure, or as a single frame of at most nine items.
 */
#include "motion/chain.h"

#include <array>

#include "params/params.h"

namespace qel::motion {
namespace {

// The longest batch of a motion command has nine items.
constexpr std::size_t kMaxBatchItems = 9;

}  // namespace

std::int32_t WriteChain(QELCard &card, std::span<const Write> writes, std::int32_t axis, std::int32_t fifo) {
  for (const Write &w : writes) {
    const std::int32_t status = params::WriteSingle(card, w.address, axis, w.width, w.value, fifo);
    if (status != QEL_OK) return status;
  }
  return QEL_OK;
}

std::int32_t WriteBatch(QELCard &card, std::span<const Write> writes, std::int32_t axis, std::int32_t fifo) {
  std::array<ParamItem, kMaxBatchItems> items{};
  // An empty list or one longer than nine writes is refused before anything is sent.
  if (writes.empty() || writes.size() > items.size()) return QEL_EINVAL;
  for (std::size_t i = 0; i < writes.size(); ++i)
    items[i] = params::MakeItem(writes[i].address, axis, writes[i].width, writes[i].value);
  // Only the first writes.size() items are passed, so the unused zeroed slots are never sent.
  return params::SetMulParam(card, items.data(), static_cast<std::int32_t>(writes.size()), fifo);
}

}  // namespace qel::motion
