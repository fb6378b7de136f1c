#include "link/exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "link/request.h"

namespace qel::link {
namespace {

// True when a frame refused for its sequence byte is a reply of this card
// whose byte is not one of this handle's own recent exchanges.
bool IsOthersReply(const QELCard &card, const std::uint8_t *data, std::size_t len) {
  return len >= kHeaderBytes && data[kSourceAt] == static_cast<std::uint8_t>(card.card_id & kCardIdMask) &&
         !card.sequence.mine.test(data[kSequenceAt]);
}

// Reads frames until the reply to the request in the card's frame buffer
// arrives (kTaken, with *reply and *reply_len holding it until the next read),
// the wait count runs out (kTimeout) or the capture keeps failing (kReadError).
// See kWaitCountLimit for the wait count.
Attempt WaitForReply(QELCard &card, int &wait_count, const std::uint8_t **reply, std::size_t *reply_len) {
  const std::uint8_t sequence = card.frame[kSequenceAt];
  int errors = 0;
  int refused = 0;
  for (;;) {
    const std::uint8_t *data = nullptr;
    std::size_t len = 0;
    switch (card.capture().Read(&data, &len)) {
      case ReadResult::kError:
        if (++errors > kMaxReadErrors) return Attempt::kReadError;
        continue;
      case ReadResult::kEmpty:
        errors = 0;
        if (wait_count >= kWaitCountLimit) return Attempt::kTimeout;
        ++wait_count;
        continue;
      case ReadResult::kFrame:
        errors = 0;
        break;
    }
    const int refusal = CheckReply(data, len, card.card_id, sequence);
    if (refusal >= 0) card.health.Refused(refusal);
    if (refusal == 2 && IsOthersReply(card, data, len)) card.health.OtherExchange();
    if (refusal < 0) {
      wait_count = -1;
      *reply = data;
      *reply_len = len;
      return Attempt::kTaken;
    }
    wait_count = refusal;
    if (++refused > kMaxRefusedFrames) return Attempt::kTimeout;
  }
}

// One send of the request and the wait for its reply; a reply is judged by
// the status bits the transaction examines, then by its decoder.
Attempt SendAndWait(QELCard &card, std::size_t length, const Rules &rules, const Decoder &decode,
                    int &wait_count) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point sent = Clock::now();
  if (!card.capture().Send(card.frame, length)) return Attempt::kSendFailed;
  const std::uint8_t *reply = nullptr;
  std::size_t reply_len = 0;
  const Attempt waited = WaitForReply(card, wait_count, &reply, &reply_len);
  if (waited != Attempt::kTaken) return waited;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
  card.health.RoundTrip(static_cast<std::uint32_t>(std::clamp<std::int64_t>(us, 0, UINT32_MAX)));
  const std::uint16_t status = GetWord(reply + kStatusAt) & rules.status_bits;
  if (status & kStatusRefused) return Attempt::kRefused;
  if (status & kStatusResend) return Attempt::kResend;
  if (status & kStatusReadResend) return Attempt::kReadResend;
  return decode(reply + kHeaderBytes, reply_len - kHeaderBytes) ? Attempt::kTaken : Attempt::kBadReply;
}

// Why an attempt that is followed by a resend failed.  A wait that timed
// out after dropping stale replies or frames with a bad header checksum
// blames them.
ResendCause CauseOf(Attempt attempt, std::uint64_t stale, std::uint64_t bad_headers) {
  switch (attempt) {
    case Attempt::kResend:
      return ResendCause::kStatusBit0;
    case Attempt::kReadResend:
      return ResendCause::kStatusBit2;
    case Attempt::kBadReply:
      return ResendCause::kBadChecksum;
    default:
      if (stale > 0) return ResendCause::kWrongSequence;
      if (bad_headers > 0) return ResendCause::kBadChecksum;
      return ResendCause::kNoReply;
  }
}

}  // namespace

std::int32_t Exchange(QELCard &card, std::size_t length, const Rules &rules, const Decoder &decode) {
  std::int32_t before = QEL_ESEND;
  std::int32_t result = rules.exhausted;
  int wait_count = 0;  // belongs to the whole exchange: a resend does not reset it
  card.health.Exchange();
  for (int sends = 0; sends < rules.max_sends; ++sends) {
    const std::uint64_t stale = card.health.stale(), bad_headers = card.health.bad_headers();
    const Attempt attempt = SendAndWait(card, length, rules, decode, wait_count);
    const Rule &rule = rules.on[static_cast<std::size_t>(attempt)];
    const std::int32_t status = rule.status == kStatusBefore ? before : rule.status;
    if (rule.then == Then::kEnd) {
      result = status;
      break;
    }
    if (sends + 1 < rules.max_sends)
      card.health.Resend(
          CauseOf(attempt, card.health.stale() - stale, card.health.bad_headers() - bad_headers));
    before = status;
  }
  return result;  // the one place where the exchange's outcome is known
}

namespace {

// One service request, sent once: `out_words` words go out from byte 20 on
// and the reply's first `in_words` words come back (both may be 0).
std::int32_t ServiceExchange(QELCard &card, std::uint8_t channel, const std::uint16_t *out,
                             std::size_t out_words, std::uint16_t *in, std::size_t in_words) {
  if (out_words > 255 || in_words > 255 || (out_words > 0 && out == nullptr) ||
      (in_words > 0 && in == nullptr))
    return QEL_EINVAL;
  return Locked(card, [&]() -> std::int32_t {
    Request rq(card, Payload::kRaw);
    for (std::size_t i = 0; i < out_words; ++i) rq.Put(out[i]);
    const std::size_t length = rq.Finish(channel, in_words);
    return Exchange(card, length, kServiceRules, [&](const std::uint8_t *payload, std::size_t bytes) {
      if (bytes < 2 * in_words) return false;  // never read past the reply
      for (std::size_t i = 0; i < in_words; ++i) in[i] = GetWord(payload + 2 * i);
      return true;
    });
  });
}

}  // namespace

std::int32_t ServiceTransaction(QELCard &card, std::uint8_t channel, std::uint16_t *words, std::size_t count,
                                ServiceMode mode) {
  if (mode == ServiceMode::kSend) return ServiceExchange(card, channel, words, count, nullptr, 0);
  return ServiceExchange(card, channel, nullptr, 0, words, count);
}

std::int32_t ServiceByteExchange(QELCard &card, std::uint16_t *word) {
  if (word == nullptr) return QEL_EINVAL;
  return ServiceExchange(card, kChannelMemByte, word, 1, word, 1);
}

}  // namespace qel::link
