/*
 * Builds one request in the card's frame buffer: Put and its wider forms append data behind the
 * form's lead words, Finish seals count, marker, command and checksum, steps the sequence and
 * writes the header, and Exchange sends the result.
 */
#include "link/request.h"

#include "link/exchange.h"

namespace qel::link {

Request::Request(QELCard &card, Payload form, std::uint16_t command)
    : card_(card), form_(form), command_(command) {}

// Lead words come before the data, and Finish fills them in.
std::size_t Request::lead_words() const {
  switch (form_) {
    case Payload::kParameter:
      return 3;
    case Payload::kContour:
      return 1;
    case Payload::kRaw:
      return 0;
  }
  return 0;
}

std::size_t Request::payload_words() const {
  // The count and checksum words frame everything but raw data.
  return form_ == Payload::kRaw ? data_words_ : lead_words() + data_words_ + 1;
}

void Request::Put(std::uint16_t word) {
  const std::size_t at = kHeaderBytes + 2 * (lead_words() + data_words_);
  // Room is kept for the checksum word behind the data.
  if (at + 4 > kFrameBufferBytes) {
    overflow_ = true;
    return;
  }
  PutWord(card_.frame + at, word);
  ++data_words_;
}

void Request::Put32(std::uint32_t value) {
  Put(static_cast<std::uint16_t>(value & 0xFFFF));
  Put(static_cast<std::uint16_t>(value >> 16));
}

void Request::Put48(std::uint64_t value) {
  for (int k = 0; k < 3; ++k) Put(static_cast<std::uint16_t>((value >> (16 * k)) & 0xFFFF));
}

std::size_t Request::Finish(std::uint8_t channel, std::size_t reply_words) {
  // A refused request leaves the sequence counter unstepped.
  if (overflow_) return 0;
  std::uint8_t *payload = card_.frame + kHeaderBytes;
  if (form_ != Payload::kRaw) {
    // Word 0 counts the words between it and the checksum, which sums them.
    const std::size_t counted = lead_words() - 1 + data_words_;
    PutWord(payload, static_cast<std::uint16_t>(counted));
    if (form_ == Payload::kParameter) {
      PutWord(payload + 2, kMarker);
      PutWord(payload + 4, command_);
    }
    PutWord(payload + 2 * (counted + 1), WordSum(payload + 2, counted));
  }
  card_.NextSequence();
  FinishHeader(card_.frame, channel, reply_words, payload_words());
  return FrameLength(payload_words());
}

std::int32_t Request::Exchange(std::uint8_t channel) {
  const std::size_t length = Finish(channel);
  if (length == 0) return QEL_ERANGE;
  return Transaction(card_, length);
}

}  // namespace qel::link
