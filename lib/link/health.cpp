/*
 * Keeps per-card link counters and a round-trip histogram, and exposes them through two C exports.
 * The exchange engine calls Health's bump methods. QEL_GetLinkHealth copies a snapshot into the
 * caller's record, cut to the size that record declares, and QEL_ResetLinkHealth zeroes
 * everything. Every load and store is relaxed, so a snapshot taken while exchanges run may mix
 * counts from either side of an exchange.
 */
#include "link/health.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "link/card.h"
#include "link/guard.h"
#include "qelnet.h"

namespace qel::link {

std::size_t RoundTrips::Bucket(std::uint32_t us) {
  if (us < 4) return us;  // 0..3 exactly
  const int top = std::bit_width(us) - 1;
  // Example: 10 (binary 1010) has top bit 3 and next bits 01, so bucket 12 + 1 = 13;
  // BucketFloor(13) gives (4 + 1) << 1 = 10.
  return static_cast<std::size_t>(4 * top) + ((us >> (top - 2)) & 3);
}

std::uint32_t RoundTrips::BucketFloor(std::size_t bucket) {
  if (bucket < 4) return static_cast<std::uint32_t>(bucket);
  const std::size_t top = bucket / 4;
  return static_cast<std::uint32_t>((4 + bucket % 4) << (top - 2));
}

void RoundTrips::Add(std::uint32_t us) {
  buckets_[std::min(Bucket(us), kBuckets - 1)].fetch_add(1, std::memory_order_relaxed);
  // The first sample after a reset replaces the zero min even though it is larger.
  if (count_.fetch_add(1, std::memory_order_relaxed) == 0 || us < min())
    min_.store(us, std::memory_order_relaxed);
  if (us > max()) max_.store(us, std::memory_order_relaxed);
}

std::uint32_t RoundTrips::Quantile(double fraction) const {
  const std::uint64_t n = count();
  if (n == 0) return 0;
  // rank is the zero-based index of the wanted sample: with 101 samples and fraction 0.99 it is
  // 99, so the first bucket whose running count passes 99 is reported.
  const auto rank = static_cast<std::uint64_t>(fraction * static_cast<double>(n - 1));
  std::uint64_t seen = 0;
  for (std::size_t b = 0; b < kBuckets; ++b) {
    seen += buckets_[b].load(std::memory_order_relaxed);
    if (seen > rank) return std::clamp(BucketFloor(b), min(), max());
  }
  return max();
}

void RoundTrips::Reset() {
  for (auto &b : buckets_) b.store(0, std::memory_order_relaxed);
  count_.store(0, std::memory_order_relaxed);
  min_.store(0, std::memory_order_relaxed);
  max_.store(0, std::memory_order_relaxed);
}

void Health::Refused(int refusal) {
  switch (refusal) {
    case 2:
      Bump(stale_);
      break;
    case 0:
      Bump(bad_headers_);
      break;
    default:
      Bump(foreign_);
      break;
  }
}

void Health::Failed(std::int32_t status) {
  // Only statuses above QEL_OK and below 32 have a slot; any other status is not counted.
  if (status > QEL_OK && static_cast<std::size_t>(status) < kStatusSlots) Bump(failed_[status]);
}

void Health::Read(QELLinkHealth &out) const {
  QELLinkHealth full{};
  auto get = [](const Counter &c) { return c.load(std::memory_order_relaxed); };
  full.exchanges = get(exchanges_);
  full.resendNoReply = get(resends_[static_cast<std::size_t>(ResendCause::kNoReply)]);
  full.resendBadChecksum = get(resends_[static_cast<std::size_t>(ResendCause::kBadChecksum)]);
  full.resendWrongSequence = get(resends_[static_cast<std::size_t>(ResendCause::kWrongSequence)]);
  full.resendStatusBit0 = get(resends_[static_cast<std::size_t>(ResendCause::kStatusBit0)]);
  full.resendStatusBit2 = get(resends_[static_cast<std::size_t>(ResendCause::kStatusBit2)]);
  full.foreignFrames = get(foreign_);
  full.staleReplies = get(stale_);
  full.badHeaderFrames = get(bad_headers_);
  for (std::size_t i = 0; i < kStatusSlots; ++i) full.failedByStatus[i] = get(failed_[i]);
  full.rttCount = round_trips_.count();
  full.rttMinUs = round_trips_.min();
  full.rttMedianUs = round_trips_.Quantile(0.5);
  full.rttP99Us = round_trips_.Quantile(0.99);
  full.rttMaxUs = round_trips_.max();
  full.otherExchangeReplies = get(other_exchange_);
  full.lineReleases = get(line_releases_);
  // A shorter record gets only its leading bytes, with size set to that count; bytes of a longer
  // record past sizeof full are left as they were.
  const std::size_t bytes = std::min<std::size_t>(out.size, sizeof full);
  full.size = static_cast<std::uint32_t>(bytes);
  std::memcpy(&out, &full, bytes);
}

void Health::Reset() {
  for (Counter *c : {&exchanges_, &foreign_, &stale_, &bad_headers_, &other_exchange_, &line_releases_})
    c->store(0, std::memory_order_relaxed);
  for (auto &c : resends_) c.store(0, std::memory_order_relaxed);
  for (auto &c : failed_) c.store(0, std::memory_order_relaxed);
  round_trips_.Reset();
}

}  // namespace qel::link

using namespace qel::link;

extern "C" QEL_API int32_t QEL_GetLinkHealth(QELHandle handle, QELLinkHealth *health) {
  // Checked before the guard and the card lookup: a record smaller than two 32-bit words is
  // refused at once.
  if (health == nullptr || health->size < 2 * sizeof(std::uint32_t)) return QEL_EINVAL;
  return qel::GuardStatus([&]() -> int32_t {
    CardRef card = FindCard(handle);
    if (!card) return QEL_EHANDLE;
    card->health.Read(*health);
    return QEL_OK;
  });
}

extern "C" QEL_API int32_t QEL_ResetLinkHealth(QELHandle handle) {
  return qel::GuardStatus([&]() -> int32_t {
    CardRef card = FindCard(handle);
    if (!card) return QEL_EHANDLE;
    card->health.Reset();
    return QEL_OK;
  });
}
