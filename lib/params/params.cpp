// Parameter reads and writes, bit writes and the wait commands queued into
// the card's FIFOs.
#include "params/params.h"

#include <cstring>
#include <mutex>

#include "link/card.h"
#include "link/exchange.h"
#include "link/guard.h"

namespace qel::params {
namespace {

using link::CardRef;
using link::FindCard;
using link::FrameLength;
using link::kHeaderBytes;
using link::PutWord;
using link::WordSum;

constexpr unsigned kMaxAddress = 1023;      // ten address bits in the item header word
constexpr unsigned kMaxEncodedAxis = 15;    // four axis bits
constexpr std::size_t kMaxReadWidth = 254;  // the reply-length byte holds widths + 1

std::uint16_t Low16(std::int32_t v) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFF);
}

// Axis check of items: the axis, taken as unsigned 16-bit, must be below the count.
bool AxisInRange(const QELCard &card, std::uint16_t axis) {
  return static_cast<std::int32_t>(axis) < card.axis_count;
}

// True when address and axis fit the item header word.
bool Encodable(std::uint16_t address, std::uint16_t axis) {
  return address <= kMaxAddress && axis <= kMaxEncodedAxis;
}

std::uint16_t HeaderWord(std::uint16_t address, std::uint16_t axis, unsigned width) {
  return static_cast<std::uint16_t>((((width - 1) * 16 + axis) * 1024 + address) & 0xFFFF);
}

void ItemWords(const ParamItem &item, std::uint16_t words[4]) { std::memcpy(words, &item.value, 8); }

// The item checks of reads and writes, the first failing item deciding: axis
// (8), then width (7).  Adds up the widths.
std::int32_t CheckItems(const QELCard &card, const ParamItem *items, std::size_t count,
                        std::size_t *total_width) {
  *total_width = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!AxisInRange(card, items[i].axis)) return QEL_EAXIS;
    if (items[i].width < 1 || items[i].width > 3) return QEL_EINVAL;
    *total_width += items[i].width;
  }
  return QEL_OK;
}

// Items that pass CheckItems may still not fit the item header word; they are
// refused after all the other checks.
bool ItemsEncodable(const ParamItem *items, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!Encodable(static_cast<std::uint16_t>(items[i].address), items[i].axis)) return false;
  }
  return true;
}

// The single bit of a bit number 0..15; false for any other number.
bool BitMask(std::int32_t bit, std::uint16_t *mask) {
  const std::uint16_t b = Low16(bit);
  if (b > 15) return false;
  *mask = static_cast<std::uint16_t>(1u << b);
  return true;
}

// Writes the parameter payload (count word, marker, command word, body,
// checksum) into the frame; body_words are already at word 3 onward.
// Returns the payload length in words.
std::size_t SealPayload(std::uint8_t *frame, std::uint16_t command, std::size_t body_words) {
  std::uint8_t *payload = frame + kHeaderBytes;
  const std::size_t n = body_words + 2;
  PutWord(payload, static_cast<std::uint16_t>(n));
  PutWord(payload + 2, link::kMarker);
  PutWord(payload + 4, command);
  PutWord(payload + 2 * (n + 1), WordSum(payload + 2, n));
  return n + 2;
}

// Runs one write-type request already in the frame buffer body.  Caller holds the lock.
std::int32_t SendWrite(QELCard &card, std::uint16_t command, std::size_t body_words, std::uint8_t channel) {
  const std::size_t words = SealPayload(card.frame, command, body_words);
  card.NextSequence();
  link::FinishHeader(card.frame, channel, 0, static_cast<std::uint8_t>(words));
  return link::Transaction(card, FrameLength(words));
}

}  // namespace

std::int32_t WriteSingle(QELHandle handle, std::int32_t address, std::int32_t axis, unsigned width,
                         std::int64_t value, std::int32_t fifo) {
  ParamItem item{};
  item.address = static_cast<std::int16_t>(Low16(address));
  item.axis = Low16(axis);
  item.width = static_cast<std::uint16_t>(width);
  item.value = value;
  return QEL_SetMulParam(handle, &item, 1, fifo);
}

std::int32_t WriteBits(QELHandle handle, std::int32_t address, std::int32_t axis, std::uint16_t or_word,
                       std::uint16_t xor_word, std::int32_t fifo) {
  CardRef card = FindCard(handle);
  if (!card) return QEL_EHANDLE;
  const std::uint16_t ax = Low16(axis);
  const std::uint16_t addr = Low16(address);
  if (!AxisInRange(*card, ax)) return QEL_EAXIS;
  std::uint8_t channel = 0;
  if (!link::ChannelOfFifo(fifo, &channel)) return QEL_EFIFO;
  if (!Encodable(addr, ax)) return QEL_EINVAL;

  std::lock_guard<std::mutex> lock(card->adapter->lock);
  if (!card->adapter->capture) return QEL_EHANDLE;
  std::uint8_t *body = card->frame + kHeaderBytes + 6;
  PutWord(body, HeaderWord(addr, ax, 2));
  PutWord(body + 2, or_word);
  PutWord(body + 4, xor_word);
  return SendWrite(*card, 0x4000, 3, channel);
}

}  // namespace qel::params

using namespace qel::params;
using qel::Guard;

extern "C" QEL_API int32_t QEL_SetMulParam(QELHandle handle, const ParamItem *items, int32_t count,
                                           int32_t fifo) {
  return Guard<int32_t>(QEL_EINVAL, [&]() -> int32_t {
    CardRef card = FindCard(handle);
    if (!card) return QEL_EHANDLE;
    if (items == nullptr || count < 1) return QEL_EINVAL;
    const auto n = static_cast<std::size_t>(count);
    std::size_t total_width = 0;
    if (const std::int32_t status = CheckItems(*card, items, n, &total_width); status != QEL_OK)
      return status;
    std::uint8_t channel = 0;
    if (!qel::link::ChannelOfFifo(fifo, &channel)) return QEL_EFIFO;
    if (4 + n + total_width > qel::link::kMaxParamPayloadWords) return QEL_ERANGE;
    if (!ItemsEncodable(items, n)) return QEL_EINVAL;

    std::lock_guard<std::mutex> lock(card->adapter->lock);
    if (!card->adapter->capture) return QEL_EHANDLE;
    std::uint8_t *body = card->frame + kHeaderBytes + 6;
    std::size_t body_words = 0;
    for (int32_t i = 0; i < count; ++i) {
      const ParamItem &it = items[i];
      std::uint16_t w[4];
      ItemWords(it, w);
      PutWord(body + 2 * body_words++, HeaderWord(static_cast<std::uint16_t>(it.address), it.axis, it.width));
      for (unsigned k = 0; k < it.width; ++k) PutWord(body + 2 * body_words++, w[k]);
    }
    return SendWrite(*card, static_cast<std::uint16_t>(0x4000 | (count & 0x3FF)), body_words, channel);
  });
}

extern "C" QEL_API int32_t QEL_SetParam16(QELHandle handle, int32_t address, uint16_t value, int32_t axis,
                                          int32_t fifo) {
  return Guard<int32_t>(QEL_EINVAL, [&] { return WriteSingle(handle, address, axis, 1, value, fifo); });
}

extern "C" QEL_API int32_t QEL_SetParam32(QELHandle handle, int32_t address, int32_t value, int32_t axis,
                                          int32_t fifo) {
  return Guard<int32_t>(QEL_EINVAL, [&] { return WriteSingle(handle, address, axis, 2, value, fifo); });
}

extern "C" QEL_API int32_t QEL_SetParam48(QELHandle handle, int32_t address, int64_t value, int32_t axis,
                                          int32_t fifo) {
  return Guard<int32_t>(QEL_EINVAL, [&] { return WriteSingle(handle, address, axis, 3, value, fifo); });
}

extern "C" QEL_API int32_t QEL_ORXORParam(QELHandle handle, int32_t address, uint16_t orWord,
                                          uint16_t xorWord, int32_t axis, int32_t fifo) {
  return Guard<int32_t>(QEL_EINVAL, [&] { return WriteBits(handle, address, axis, orWord, xorWord, fifo); });
}

extern "C" QEL_API int32_t QEL_SetParamBit(QELHandle handle, int32_t address, int32_t bit, int32_t level,
                                           int32_t axis, int32_t fifo) {
  return Guard<int32_t>(QEL_EINVAL, [&]() -> int32_t {
    std::uint16_t mask = 0;
    if (!BitMask(bit, &mask)) return QEL_EINVAL;
    return WriteBits(handle, address, axis, mask, Low16(level) != 0 ? 0 : mask, fifo);
  });
}

extern "C" QEL_API int32_t QEL_TurnParamBit(QELHandle handle, int32_t address, int32_t bit, int32_t axis,
                                            int32_t fifo) {
  return Guard<int32_t>(QEL_EINVAL, [&]() -> int32_t {
    std::uint16_t mask = 0;
    if (!BitMask(bit, &mask)) return QEL_EINVAL;
    return WriteBits(handle, address, axis, 0, mask, fifo);
  });
}

extern "C" QEL_API int32_t QEL_GetMulParam(QELHandle handle, ParamItem *items, int32_t count) {
  return Guard<int32_t>(QEL_EINVAL, [&]() -> int32_t {
    CardRef card = FindCard(handle);
    if (!card) return QEL_EHANDLE;
    const std::size_t n = Low16(count);
    if (items == nullptr || n == 0) return QEL_EINVAL;
    std::size_t total_width = 0;
    if (const std::int32_t status = CheckItems(*card, items, n, &total_width); status != QEL_OK)
      return status;
    if (n + 4 > qel::link::kMaxParamPayloadWords) return QEL_ERANGE;
    if (total_width > kMaxReadWidth || !ItemsEncodable(items, n)) return QEL_EINVAL;

    std::lock_guard<std::mutex> lock(card->adapter->lock);
    if (!card->adapter->capture) return QEL_EHANDLE;
    std::uint8_t *body = card->frame + kHeaderBytes + 6;
    for (std::size_t i = 0; i < n; ++i) {
      const ParamItem &it = items[i];
      PutWord(body + 2 * i, HeaderWord(static_cast<std::uint16_t>(it.address), it.axis, it.width));
    }
    const std::size_t words = SealPayload(card->frame, static_cast<std::uint16_t>(n & 0x3FF), n);
    card->NextSequence();
    qel::link::FinishHeader(card->frame, qel::link::kChannelImmediate,
                            static_cast<std::uint8_t>(total_width + 1), static_cast<std::uint8_t>(words));
    return qel::link::ReadTransaction(*card, FrameLength(words), items, n, total_width);
  });
}

namespace {

// Reads one item of the given width; on success its value words go to out.
int32_t ReadOne(QELHandle handle, int32_t address, int32_t axis, unsigned width, std::uint16_t out[4]) {
  ParamItem item{};
  item.address = static_cast<std::int16_t>(Low16(address));
  item.axis = Low16(axis);
  item.width = static_cast<std::uint16_t>(width);
  const int32_t status = QEL_GetMulParam(handle, &item, 1);
  if (status == QEL_OK) ItemWords(item, out);
  return status;
}

}  // namespace

extern "C" QEL_API int32_t QEL_GetParam16(QELHandle handle, int32_t address, uint16_t *value, int32_t axis) {
  return Guard<int32_t>(QEL_EINVAL, [&]() -> int32_t {
    if (value == nullptr) return QEL_EINVAL;
    std::uint16_t w[4];
    const int32_t status = ReadOne(handle, address, axis, 1, w);
    if (status == QEL_OK) *value = w[0];
    return status;
  });
}

extern "C" QEL_API int32_t QEL_GetParam32(QELHandle handle, int32_t address, int32_t *value, int32_t axis) {
  return Guard<int32_t>(QEL_EINVAL, [&]() -> int32_t {
    if (value == nullptr) return QEL_EINVAL;
    std::uint16_t w[4];
    const int32_t status = ReadOne(handle, address, axis, 2, w);
    if (status == QEL_OK)
      *value = static_cast<int32_t>(static_cast<std::uint32_t>(w[0]) | (std::uint32_t{w[1]} << 16));
    return status;
  });
}

extern "C" QEL_API int32_t QEL_GetParam48(QELHandle handle, int32_t address, int64_t *value, int32_t axis) {
  return Guard<int32_t>(QEL_EINVAL, [&]() -> int32_t {
    if (value == nullptr) return QEL_EINVAL;
    std::uint16_t w[4];
    const int32_t status = ReadOne(handle, address, axis, 3, w);
    if (status == QEL_OK) std::memcpy(value, w, sizeof w);  // sign-extended by the read
    return status;
  });
}

extern "C" QEL_API int32_t QEL_GetParamBit(QELHandle handle, int32_t address, uint16_t *value, int32_t bit,
                                           int32_t axis) {
  return Guard<int32_t>(QEL_EINVAL, [&]() -> int32_t {
    std::uint16_t mask = 0;
    if (!BitMask(bit, &mask) || value == nullptr) return QEL_EINVAL;
    std::uint16_t w[4];
    const int32_t status = ReadOne(handle, address, axis, 1, w);
    *value = (status == QEL_OK && (w[0] & mask) != 0) ? 1 : 0;
    return status;
  });
}

// ---- Wait commands -----------------------------------------------------------

namespace {

struct WaitRegisters {
  std::int16_t value, mask, address, axis, timeout;
};
// Wait registers of card FIFO 1, 2 and 3 (all on axis 0).
constexpr WaitRegisters kWaitRegisters[3] = {
    {480, 479, 490, 491, 492},
    {359, 360, 398, 397, 399},
    {412, 413, 451, 450, 452},
};

ParamItem Item(std::int16_t address, unsigned width, std::uint64_t value) {
  ParamItem it{};
  it.address = address;
  it.axis = 0;
  it.width = static_cast<std::uint16_t>(width);
  it.value = static_cast<std::int64_t>(value);
  return it;
}

}  // namespace

extern "C" QEL_API int32_t QEL_WaitParamMask(QELHandle handle, int32_t address, uint16_t mask, uint16_t value,
                                             uint32_t timeout, int32_t axis, int32_t fifo) {
  return Guard<int32_t>(QEL_EINVAL, [&]() -> int32_t {
    if (fifo < 1 || fifo > 3) return QEL_EFIFO;  // waits cannot run at once
    CardRef card = FindCard(handle);
    if (!card) return QEL_EHANDLE;
    // Unlike item axes, the watched axis is only refused above the axis count.
    if (axis > card->axis_count) return QEL_EAXIS;
    if (timeout == 0) timeout = 0xFFFFFFFF;
    const WaitRegisters &r = kWaitRegisters[fifo - 1];
    const ParamItem items[5] = {
        Item(r.value, 1, value),      Item(r.mask, 1, mask),       Item(r.address, 1, Low16(address)),
        Item(r.axis, 1, Low16(axis)), Item(r.timeout, 2, timeout),
    };
    return QEL_SetMulParam(handle, items, 5, fifo);
  });
}

extern "C" QEL_API int32_t QEL_WaitParam(QELHandle handle, int32_t address, uint16_t value, uint32_t timeout,
                                         int32_t axis, int32_t fifo) {
  return QEL_WaitParamMask(handle, address, 0xFFFF, value, timeout, axis, fifo);
}

extern "C" QEL_API int32_t QEL_WaitTime(QELHandle handle, uint32_t time, int32_t fifo) {
  return QEL_WaitParamMask(handle, 633, 0xFFFF, 0, time, 0, fifo);
}

extern "C" QEL_API int32_t QEL_WaitParamBit(QELHandle handle, int32_t address, int32_t bit, int32_t level,
                                            uint32_t timeout, int32_t axis, int32_t fifo) {
  std::uint16_t mask = 0;
  if (!BitMask(bit, &mask)) return QEL_EINVAL;
  return QEL_WaitParamMask(handle, address, mask, Low16(level) != 0 ? mask : 0, timeout, axis, fifo);
}
