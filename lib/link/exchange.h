// The four exchanges of a request with its reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/card.h"

namespace qel::link {

// Consecutive capture read errors tolerated within one exchange; past this the
// exchange ends with QEL_ENOREPLY.
inline constexpr int kMaxReadErrors = 16;
// Refused frames tolerated within one wait (a flood of foreign broadcast
// traffic must not hold an exchange for ever); past this the wait times out.
inline constexpr int kMaxRefusedFrames = 1024;

// Write transaction: sends the first `length` bytes of the card's frame buffer
// and waits for the acknowledgement, resending up to three sends in all.
// The caller holds the adapter lock and has stepped the sequence counter.
std::int32_t Transaction(QELCard &card, std::size_t length);

// Read transaction of a parameter read: sends the request in the frame buffer
// and, on an accepted reply, stores the values into items (only when the
// values' checksum is right).  Caller holds the lock.
std::int32_t ReadTransaction(QELCard &card, std::size_t length, ParamItem *items, std::size_t count,
                             std::size_t total_width);

enum class ServiceMode { kSend, kFetch };

// Service transaction on channel 2, 3, 14 or 15: looks the handle up, locks,
// steps the sequence counter itself, sends once.  In fetch mode the reply's
// first `count` words are copied into words.
std::int32_t ServiceTransaction(QELHandle handle, std::uint8_t channel, std::uint16_t *words,
                                std::size_t count, ServiceMode mode);

// Service byte exchange: one word out on channel 15, the reply's first word back.
std::int32_t ServiceByteExchange(QELHandle handle, std::uint16_t *word);

}  // namespace qel::link
