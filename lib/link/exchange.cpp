#include "link/exchange.h"

#include "link/request.h"

namespace qel::link {
namespace {

enum class Wait { kReply, kTimeout, kReadError };

// Reads frames until the reply to the request in the card's frame buffer
// arrives (see kWaitCountLimit for the wait count).
Wait WaitForReply(QELCard &card, int &wait_count, const std::uint8_t **reply, std::size_t *reply_len) {
  const std::uint8_t sequence = card.frame[kSequenceAt];
  int errors = 0;
  int refused = 0;
  for (;;) {
    const std::uint8_t *data = nullptr;
    std::size_t len = 0;
    switch (card.capture().Read(&data, &len)) {
      case ReadResult::kError:
        if (++errors > kMaxReadErrors) return Wait::kReadError;
        continue;
      case ReadResult::kEmpty:
        errors = 0;
        if (wait_count >= kWaitCountLimit) return Wait::kTimeout;
        ++wait_count;
        continue;
      case ReadResult::kFrame:
        errors = 0;
        break;
    }
    const int refusal = CheckReply(data, len, card.card_id, sequence);
    if (refusal < 0) {
      wait_count = -1;
      *reply = data;
      *reply_len = len;
      return Wait::kReply;
    }
    wait_count = refusal;
    if (++refused > kMaxRefusedFrames) return Wait::kTimeout;
  }
}

}  // namespace

Attempt SendAndWait(QELCard &card, std::size_t length, int &wait_count, const std::uint8_t **reply,
                    std::size_t *reply_len) {
  if (!card.capture().Send(card.frame, length)) return Attempt::kSendFailed;
  switch (WaitForReply(card, wait_count, reply, reply_len)) {
    case Wait::kReply:
      return Attempt::kReply;
    case Wait::kTimeout:
      return Attempt::kTimeout;
    case Wait::kReadError:
      return Attempt::kReadError;
  }
  return Attempt::kReadError;
}

std::int32_t Transaction(QELCard &card, std::size_t length) {
  std::int32_t outcome = QEL_ESEND;
  int wait_count = 0;
  for (int attempts = 0; attempts < kMaxAttempts; ++attempts) {
    const std::uint8_t *reply = nullptr;
    std::size_t reply_len = 0;
    switch (SendAndWait(card, length, wait_count, &reply, &reply_len)) {
      case Attempt::kSendFailed:
        return outcome;  // QEL_ESEND on the first send, else the previous attempt's outcome
      case Attempt::kReadError:
        return QEL_ENOREPLY;
      case Attempt::kTimeout:
        outcome = QEL_ENOREPLY;
        break;
      case Attempt::kReply: {
        const std::uint16_t status = GetWord(reply + kStatusAt);
        if (status & kStatusRefused) return QEL_ECARDREFUSED;
        outcome = (status & kStatusResend) ? QEL_ECARDRETRY : QEL_OK;
        break;
      }
    }
    if (outcome == QEL_OK) return QEL_OK;
  }
  return QEL_ENOREPLY;
}

std::int32_t ReadReplyStatus(std::uint16_t status) {
  if (status & kStatusRefused) return QEL_ECARDREFUSED;
  if (status & kStatusResend) return QEL_ECARDRETRY;
  if (status & kStatusReadResend) return QEL_ECARDREADRETRY;
  return QEL_OK;
}

namespace {

// One service request, sent once: `out_words` words go out from byte 20 on
// and the reply's first `in_words` words come back (both may be 0).
std::int32_t ServiceExchange(QELHandle handle, std::uint8_t channel, const std::uint16_t *out,
                             std::size_t out_words, std::uint16_t *in, std::size_t in_words) {
  CardRef card = FindCard(handle);
  if (!card) return QEL_EHANDLE;
  if (out_words > 255 || in_words > 255 || (out_words > 0 && out == nullptr) ||
      (in_words > 0 && in == nullptr))
    return QEL_EINVAL;
  return Locked(*card, [&]() -> std::int32_t {
    Request rq(*card, Payload::kRaw);
    for (std::size_t i = 0; i < out_words; ++i) rq.Put(out[i]);
    const std::size_t length = rq.Finish(channel, in_words);
    int wait_count = 0;
    const std::uint8_t *reply = nullptr;
    std::size_t reply_len = 0;
    switch (SendAndWait(*card, length, wait_count, &reply, &reply_len)) {
      case Attempt::kSendFailed:
        return QEL_ESEND;
      case Attempt::kTimeout:
      case Attempt::kReadError:
        return QEL_ENOREPLY;
      case Attempt::kReply:
        break;
    }
    if (reply_len < kHeaderBytes + 2 * in_words) return QEL_ENOREPLY;  // never read past the reply
    for (std::size_t i = 0; i < in_words; ++i) in[i] = GetWord(reply + kHeaderBytes + 2 * i);
    return QEL_OK;
  });
}

}  // namespace

std::int32_t ServiceTransaction(QELHandle handle, std::uint8_t channel, std::uint16_t *words,
                                std::size_t count, ServiceMode mode) {
  if (mode == ServiceMode::kSend) return ServiceExchange(handle, channel, words, count, nullptr, 0);
  return ServiceExchange(handle, channel, nullptr, 0, words, count);
}

std::int32_t ServiceByteExchange(QELHandle handle, std::uint16_t *word) {
  if (word == nullptr) return QEL_EINVAL;
  return ServiceExchange(handle, kChannelMemByte, word, 1, word, 1);
}

}  // namespace qel::link
