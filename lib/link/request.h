// The wire reference: docs/protocol.md, sections 3 (payload forms) and 4 (command words).
//
// Building one request in a card's frame buffer.  Every request kind goes
// through here: the payload words, the payload's count and checksum, the
// sequence byte and the header are written in one place, in that order.
//
//   Request rq(card, Payload::kParameter, kCommandWrite | count);
//   rq.Put(header_word); rq.Put32(value);
//   return rq.Exchange(channel);     // transaction with its resends
//
// The caller holds the card's adapter lock from the constructor to the end of
// the exchange.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/card.h"

namespace qel::link {

enum class Payload {
  kParameter,  // count, marker, command word, data, checksum of words 1..count
  kContour,    // count, data, checksum of words 1..count
  kRaw,        // data words as they stand (service requests)
};

class Request {
 public:
  Request(QELCard &card, Payload form, std::uint16_t command = 0);
  Request(const Request &) = delete;
  Request &operator=(const Request &) = delete;

  // Appends data words: one word, a 32-bit value as two words and a 48-bit
  // value as three, lowest word first.  Words that would not fit the frame
  // buffer are dropped and the request is refused when it is finished.
  void Put(std::uint16_t word);
  void Put32(std::uint32_t value);
  void Put48(std::uint64_t value);

  std::size_t data_words() const { return data_words_; }
  // Words of the whole payload, count and checksum included.
  std::size_t payload_words() const;

  // Seals the payload, steps the handle's sequence counter and finishes the
  // header.  Returns the frame length to send, or 0 when the data overflowed
  // the frame buffer.
  std::size_t Finish(std::uint8_t channel, std::size_t reply_words = 0);

  // Finish, then the write transaction with its resends (QEL_ERANGE when the
  // data overflowed).
  std::int32_t Exchange(std::uint8_t channel);

 private:
  std::size_t lead_words() const;  // payload words before the data
  QELCard &card_;
  Payload form_;
  std::uint16_t command_;
  std::size_t data_words_ = 0;
  bool overflow_ = false;
};

}  // namespace qel::link
