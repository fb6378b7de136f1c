#include "link/exchange.h"

#include <cstring>
#include <mutex>

namespace qel::link {
namespace {

enum class Wait { kReply, kTimeout, kReadError };

// Reads frames until the reply to the request in the card's frame buffer
// arrives.  wait_count is shared by all sends of one exchange: it starts at 0,
// takes the refusal code of every refused frame, goes up by one on every empty
// read and ends the wait on an empty read once it is 5 or more.
Wait WaitForReply(QELCard &card, int &wait_count, const std::uint8_t **reply, std::size_t *reply_len) {
  const std::uint8_t sequence = card.frame[14];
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
        if (wait_count >= 5) return Wait::kTimeout;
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

std::int32_t Transaction(QELCard &card, std::size_t length) {
  std::int32_t outcome = QEL_ESEND;
  int attempts = 0;
  int wait_count = 0;
  for (;;) {
    if (!card.capture().Send(card.frame, length)) return outcome;
    const std::uint8_t *reply = nullptr;
    std::size_t reply_len = 0;
    switch (WaitForReply(card, wait_count, &reply, &reply_len)) {
      case Wait::kReadError:
        return QEL_ENOREPLY;
      case Wait::kTimeout:
        outcome = QEL_ENOREPLY;
        break;
      case Wait::kReply: {
        const std::uint16_t status = GetWord(reply + 16);
        if (status & 0x2) return QEL_ECARDREFUSED;
        outcome = (status & 0x1) ? QEL_ECARDRETRY : QEL_OK;
        break;
      }
    }
    ++attempts;
    if (outcome == QEL_OK) return QEL_OK;
    if (attempts >= 3) return QEL_ENOREPLY;
  }
}

std::int32_t ReadTransaction(QELCard &card, std::size_t length, ParamItem *items, std::size_t count,
                             std::size_t total_width) {
  int attempts = 0;
  int wait_count = 0;
  for (;;) {
    if (!card.capture().Send(card.frame, length)) return QEL_ESEND;
    const std::uint8_t *reply = nullptr;
    std::size_t reply_len = 0;
    const Wait w = WaitForReply(card, wait_count, &reply, &reply_len);
    if (w != Wait::kReply) return QEL_ENOREPLY;  // a read is not resent after a time-out
    const std::uint16_t status = GetWord(reply + 16);
    if (status & 0x2) return QEL_ECARDREFUSED;
    if ((status & 0x5) == 0) {
      // Value words then their sum; a reply too short to hold them all counts
      // as a bad checksum and is never read past its end.
      if (reply_len >= kHeaderBytes + 2 * (total_width + 1)) {
        const std::uint8_t *values = reply + kHeaderBytes;
        if (WordSum(values, total_width) == GetWord(values + 2 * total_width)) {
          for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t v[4];
            std::memcpy(v, &items[i].value, sizeof v);
            const unsigned width = items[i].width;
            for (unsigned k = 0; k < width; ++k) v[k] = GetWord(values + 2 * k);
            if (width == 3) v[3] = (v[2] & 0x8000) ? 0xFFFF : 0;
            std::memcpy(&items[i].value, v, sizeof v);
            values += 2 * width;
          }
          return QEL_OK;
        }
      }
    }
    // Status bit 0, bit 2 or a bad value checksum: a failed attempt.
    if (++attempts >= 3) return QEL_ENOREPLY;
  }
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
  std::lock_guard<std::mutex> lock(card->adapter->lock);
  if (!card->adapter->capture) return QEL_EHANDLE;
  card->NextSequence();
  for (std::size_t i = 0; i < out_words; ++i) PutWord(card->frame + kHeaderBytes + 2 * i, out[i]);
  FinishHeader(card->frame, channel, static_cast<std::uint8_t>(in_words),
               static_cast<std::uint8_t>(out_words));
  if (!card->capture().Send(card->frame, FrameLength(out_words))) return QEL_ESEND;
  int wait_count = 0;
  const std::uint8_t *reply = nullptr;
  std::size_t reply_len = 0;
  if (WaitForReply(*card, wait_count, &reply, &reply_len) != Wait::kReply) return QEL_ENOREPLY;
  if (reply_len < kHeaderBytes + 2 * in_words) return QEL_ENOREPLY;  // never read past the reply
  for (std::size_t i = 0; i < in_words; ++i) in[i] = GetWord(reply + kHeaderBytes + 2 * i);
  return QEL_OK;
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
