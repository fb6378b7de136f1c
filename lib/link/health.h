// Link health: what the exchange engine counts per card handle (exchanges,
// resends by cause, dropped frames, failed calls by status) and the round
// trip of each reply as a histogram.  Counters are relaxed atomics: the
// exchange engine bumps them under the adapter lock, failed calls are counted
// outside it, and a reader may look at any time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct QELLinkHealth;

namespace qel::link {

// Why a request was sent again.
enum class ResendCause { kNoReply, kBadChecksum, kWrongSequence, kStatusBit0, kStatusBit2, kCount };

// Round trips in microseconds, in buckets of a quarter power of two: bucket
// 4e + f holds the values whose top bit is e and whose next two bits are f.
class RoundTrips {
 public:
  static constexpr std::size_t kBuckets = 4 * 32;
  void Add(std::uint32_t us);
  // The value below which `fraction` of the samples lie (the lower end of
  // its bucket, within min and max); 0 without samples.
  std::uint32_t Quantile(double fraction) const;
  std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }
  std::uint32_t min() const { return min_.load(std::memory_order_relaxed); }
  std::uint32_t max() const { return max_.load(std::memory_order_relaxed); }
  void Reset();

 private:
  static std::size_t Bucket(std::uint32_t us);
  static std::uint32_t BucketFloor(std::size_t bucket);
  std::atomic<std::uint32_t> buckets_[kBuckets] = {};
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint32_t> min_{0};
  std::atomic<std::uint32_t> max_{0};
};

class Health {
 public:
  static constexpr std::size_t kStatusSlots = 32;
  using Counter = std::atomic<std::uint64_t>;

  void Exchange() { Bump(exchanges_); }
  void Resend(ResendCause cause) { Bump(resends_[static_cast<std::size_t>(cause)]); }
  // A frame the reply check refused, by its refusal code (3 EtherType,
  // 2 sequence byte, 1 addresses, 0 header checksum).
  void Refused(int refusal);
  // A call that ended in this status (QEL_OK is not counted).
  void Failed(std::int32_t status);
  void RoundTrip(std::uint32_t us) { round_trips_.Add(us); }
  // A reply of this card with the sequence byte of another handle's,
  // program's or scan's exchange (already counted as refused for its byte).
  void OtherExchange() { Bump(other_exchange_); }
  // A release of the memory line sent before a select (service/memory.cpp).
  void LineReleased() { Bump(line_releases_); }

  // Frames of this wait that the reply check refused for their sequence
  // byte and for their header checksum, to tell a resend's cause.
  std::uint64_t stale() const { return stale_.load(std::memory_order_relaxed); }
  std::uint64_t bad_headers() const { return bad_headers_.load(std::memory_order_relaxed); }

  // Fills the public record (its size field already says how much of it the
  // caller has; nothing past that is written).
  void Read(QELLinkHealth &out) const;
  void Reset();

 private:
  static void Bump(Counter &c) { c.fetch_add(1, std::memory_order_relaxed); }
  Counter exchanges_{0};
  Counter resends_[static_cast<std::size_t>(ResendCause::kCount)] = {};
  Counter foreign_{0};
  Counter stale_{0};
  Counter bad_headers_{0};
  Counter other_exchange_{0};
  Counter failed_[kStatusSlots] = {};
  Counter line_releases_{0};
  RoundTrips round_trips_;
};

}  // namespace qel::link
