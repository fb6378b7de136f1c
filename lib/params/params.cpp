// Parameter reads and writes, bit writes and the wait commands queued into
// the card's FIFOs.
#include "params/params.h"

#include <cstring>

#include "link/exchange.h"
#include "link/request.h"

namespace qel::params {

// Whether an address and axis fit the item header word that ItemHeaderWord builds; this is
// separate from the axis-count test, so an axis below the card's count can still be refused here.
bool ItemEncodable(std::uint16_t address, std::uint16_t axis) {
  constexpr unsigned kMaxAddress = 1023;    // ten address bits in the item header word
  constexpr unsigned kMaxEncodedAxis = 15;  // four axis bits
  return address <= kMaxAddress && axis <= kMaxEncodedAxis;
}

// Packs width - 1 into bits 14..15, the axis into bits 10..13 and the address into bits 0..9.
// Example: address 5, axis 2, width 2 gives (1 * 16 + 2) * 1024 + 5 = 0x4805. The callers here
// pass only encodable values and widths 1..3, so no field spills into the next.
std::uint16_t ItemHeaderWord(std::uint16_t address, std::uint16_t axis, unsigned width) {
  return static_cast<std::uint16_t>((((width - 1) * 16 + axis) * 1024 + address) & 0xFFFF);
}

namespace {

using link::Payload;
using link::Request;

constexpr std::size_t kMaxReadWidth = 254;  // the reply-length byte holds widths + 1
// Payload words of a batch besides its items: count, marker, command, checksum.
constexpr std::size_t kBatchOverheadWords = 4;

// Axis check of items: the axis, taken as unsigned 16-bit, must be below the count.
bool ItemAxisInRange(const QELCard &card, std::uint16_t axis) {
  // A negative axis, held as its low 16 bits, is a large number and so is refused along with any
  // axis equal to or above the count.
  return static_cast<std::int32_t>(axis) < card.axis_count;
}

bool Encodable(std::uint16_t address, std::uint16_t axis) { return ItemEncodable(address, axis); }

std::uint16_t HeaderWord(std::uint16_t address, std::uint16_t axis, unsigned width) {
  return ItemHeaderWord(address, axis, width);
}
std::uint16_t HeaderWord(const ParamItem &item) {
  return ItemHeaderWord(static_cast<std::uint16_t>(item.address), item.axis, item.width);
}

// Copies the item's 64-bit value into four 16-bit words as it lies in memory; the write path sends
// the first width of them.
void ItemWords(const ParamItem &item, std::uint16_t words[4]) { std::memcpy(words, &item.value, 8); }

// The item checks of reads and writes, the first failing item deciding: axis
// (8), then width (7).  Adds up the widths.
std::int32_t CheckItems(const QELCard &card, const ParamItem *items, std::size_t count,
                        std::size_t *total_width) {
  *total_width = 0;
  // Items are checked one by one, so item 0 with a bad width is reported before item 1 with a bad
  // axis.
  for (std::size_t i = 0; i < count; ++i) {
    if (!ItemAxisInRange(card, items[i].axis)) return QEL_EAXIS;
    if (items[i].width < 1 || items[i].width > 3) return QEL_EINVAL;
    *total_width += items[i].width;
  }
  return QEL_OK;
}

// Items that pass CheckItems may still not fit the item header word; they are
// refused after all the other checks.
bool ItemsEncodable(const ParamItem *items, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // The address is reinterpreted as unsigned, so a negative address fails the 1023 limit.
    if (!Encodable(static_cast<std::uint16_t>(items[i].address), items[i].axis)) return false;
  }
  return true;
}

// Stores the value words of a read reply into the items, width by width.
void StoreValues(const std::uint8_t *values, ParamItem *items, std::size_t count) {
  // The reply holds each item's words back to back in item order, so the pointer steps 2 * width
  // bytes per item. Words above the width keep the item's previous contents, except that a width-3
  // value gets word 3 filled from bit 15 of word 2: words 0x0000, 0x0000, 0x8000 make word 3
  // 0xFFFF.
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t v[4];
    ItemWords(items[i], v);
    const unsigned width = items[i].width;
    for (unsigned k = 0; k < width; ++k) v[k] = link::GetWord(values + 2 * k);
    if (width == 3) v[3] = (v[2] & 0x8000) ? 0xFFFF : 0;
    std::memcpy(&items[i].value, v, sizeof v);
    values += 2 * width;
  }
}

}  // namespace

// Only truncates and stores; width and address are checked later by SetMulParam or GetMulParam,
// not here.
ParamItem MakeItem(std::int32_t address, std::int32_t axis, unsigned width, std::int64_t value) {
  ParamItem item{};
  item.address = static_cast<std::int16_t>(Low16(address));
  item.axis = Low16(axis);
  item.width = static_cast<std::uint16_t>(width);
  item.value = value;
  return item;
}

std::int32_t SetMulParam(QELCard &card, const ParamItem *items, std::int32_t count, std::int32_t fifo) {
  // Order of refusals: missing items or count below 1 (QEL_EINVAL), item axis and width, FIFO
  // selector (QEL_EFIFO), payload size (QEL_ERANGE), header encoding (QEL_EINVAL); nothing is sent
  // on any of them.
  if (items == nullptr || count < 1) return QEL_EINVAL;
  const auto n = static_cast<std::size_t>(count);
  std::size_t total_width = 0;
  if (const std::int32_t status = CheckItems(card, items, n, &total_width); status != QEL_OK) return status;
  std::uint8_t channel = 0;
  if (!link::ChannelOfFifo(fifo, &channel)) return QEL_EFIFO;
  // Each item costs one header word plus its width. Example: two items of widths 2 and 3 need 4 +
  // 2 + 5 = 11 payload words.
  if (kBatchOverheadWords + n + total_width > link::kMaxParamPayloadWords) return QEL_ERANGE;
  if (!ItemsEncodable(items, n)) return QEL_EINVAL;

  return link::Locked(card, [&] {
    // The item count goes in the command word's count field; each item then follows as its header
    // word and its first width value words.
    Request rq(card, Payload::kParameter,
               static_cast<std::uint16_t>(link::kCommandWrite | (n & link::kCommandCountMask)));
    for (std::size_t i = 0; i < n; ++i) {
      std::uint16_t w[4];
      ItemWords(items[i], w);
      rq.Put(HeaderWord(items[i]));
      for (unsigned k = 0; k < items[i].width; ++k) rq.Put(w[k]);
    }
    return rq.Exchange(channel);
  });
}

std::int32_t WriteSingle(QELCard &card, std::int32_t address, std::int32_t axis, unsigned width,
                         std::int64_t value, std::int32_t fifo) {
  // A one-item batch, so every SetMulParam check applies to it, including the count and payload
  // tests.
  const ParamItem item = MakeItem(address, axis, width, value);
  return SetMulParam(card, &item, 1, fifo);
}

std::int32_t WriteBits(QELCard &card, std::int32_t address, std::int32_t axis, std::uint16_t or_word,
                       std::uint16_t xor_word, std::int32_t fifo) {
  const std::uint16_t ax = Low16(axis);
  const std::uint16_t addr = Low16(address);
  // Unlike SetMulParam there is no width to check; the axis, FIFO and encoding tests run in that
  // order.
  if (!ItemAxisInRange(card, ax)) return QEL_EAXIS;
  std::uint8_t channel = 0;
  if (!link::ChannelOfFifo(fifo, &channel)) return QEL_EFIFO;
  if (!Encodable(addr, ax)) return QEL_EINVAL;

  return link::Locked(card, [&] {
    // A bit write is a write of count 0 followed by one width-2 item.
    Request rq(card, Payload::kParameter, link::kCommandWrite);
    rq.Put(HeaderWord(addr, ax, 2));
    rq.Put(or_word);
    rq.Put(xor_word);
    return rq.Exchange(channel);
  });
}

std::int32_t GetMulParam(QELCard &card, ParamItem *items, std::int32_t count) {
  const std::size_t n = Low16(count);
  if (items == nullptr || n == 0) return QEL_EINVAL;
  std::size_t total_width = 0;
  if (const std::int32_t status = CheckItems(card, items, n, &total_width); status != QEL_OK) return status;
  // The request carries only header words, so its size test counts items rather than widths; the
  // widths bound the reply instead, through kMaxReadWidth.
  if (n + kBatchOverheadWords > link::kMaxParamPayloadWords) return QEL_ERANGE;
  if (total_width > kMaxReadWidth || !ItemsEncodable(items, n)) return QEL_EINVAL;

  return link::Locked(card, [&] {
    Request rq(card, Payload::kParameter,
               static_cast<std::uint16_t>(link::kCommandRead | (n & link::kCommandCountMask)));
    for (std::size_t i = 0; i < n; ++i) rq.Put(HeaderWord(items[i]));
    // Reads take no FIFO selector and always use the immediate channel; total_width + 1 matches
    // the value words plus the checksum word that the reply check expects.
    const std::size_t length = rq.Finish(link::kChannelImmediate, total_width + 1);
    // Value words then their sum; a reply too short to hold them all counts
    // as a bad checksum and is never read past its end.
    return link::Exchange(card, length, link::kParamReadRules,
                          [&](const std::uint8_t *values, std::size_t bytes) {
                            // Example: items of widths 1 and 2 give total_width 3, so at least 8
                            // bytes are needed and the sum of words 0..2 must equal word 3.
                            if (bytes < 2 * (total_width + 1)) return false;
                            if (link::WordSum(values, total_width) != link::GetWord(values + 2 * total_width))
                              return false;
                            // Items are changed only once the whole reply has passed both tests.
                            StoreValues(values, items, n);
                            return true;
                          });
  });
}

std::int32_t ReadSingle(QELCard &card, std::int32_t address, std::int32_t axis, unsigned width,
                        std::int64_t *value) {
  ParamItem item = MakeItem(address, axis, width, 0);
  const std::int32_t status = GetMulParam(card, &item, 1);
  if (status == QEL_OK) {
    std::uint16_t w[4];
    ItemWords(item, w);
    // The item value started at 0 and the words above the width are zeroed here, so a width-1 or
    // width-2 result is never sign-extended, while a width-3 result keeps the sign fill from
    // StoreValues.
    if (width < 3) w[3] = w[2] = 0;
    if (width < 2) w[1] = 0;
    std::memcpy(value, w, sizeof w);
  }
  return status;
}

namespace {

// The time-out sent when the caller passes 0.
constexpr std::uint32_t kWaitForever = 0xFFFFFFFF;

}  // namespace

bool WaitFifo(std::int32_t fifo) { return fifo >= 1 && fifo <= 3; }  // waits cannot run at once

std::int32_t WaitParamMask(QELCard &card, std::int32_t address, std::uint16_t mask, std::uint16_t value,
                           std::uint32_t timeout, std::int32_t axis, std::int32_t fifo) {
  if (!WaitFifo(fifo)) return QEL_EFIFO;
  // Unlike item axes, the watched axis is only refused above the axis count.
  if (axis > card.axis_count) return QEL_EAXIS;
  // A time-out of 0 is never sent as 0; it becomes kWaitForever.
  if (timeout == 0) timeout = kWaitForever;
  // FIFO 1 uses entry 0; the WaitFifo test above keeps the index within the three entries.
  const reg::WaitRegisters &r = reg::kWaitRegisters[static_cast<std::size_t>(fifo - 1)];
  // Value, mask, watched address, watched axis and time-out go to that FIFO's wait registers in
  // one SetMulParam batch queued into the same FIFO, so the five writes travel in one request.
  const ParamItem items[5] = {
      MakeItem(r.value, 0, value),
      MakeItem(r.mask, 0, mask),
      MakeItem(r.address, 0, Low16(address)),
      MakeItem(r.axis, 0, Low16(axis)),
      MakeItem(r.timeout, 0, timeout),
  };
  return SetMulParam(card, items, 5, fifo);
}

}  // namespace qel::params

// ---- Exports -------------------------------------------------------------------

namespace {

using namespace qel::params;
using qel::link::WithCard;

// The single bit of a bit number 0..15; false for any other number.
bool BitMask(std::int32_t bit, std::uint16_t *mask) {
  // Example: bit 3 gives mask 0x0008; 16 or more is refused before the handle is looked up.
  const std::uint16_t b = Low16(bit);
  if (b > 15) return false;
  *mask = static_cast<std::uint16_t>(1u << b);
  return true;
}

}  // namespace

extern "C" QEL_API int32_t QEL_SetMulParam(QELHandle handle, const ParamItem *items, int32_t count,
                                           int32_t fifo) {
  return WithCard(handle, [&](QELCard &card) { return SetMulParam(card, items, count, fifo); });
}

extern "C" QEL_API int32_t QEL_SetParam16(QELHandle handle, int32_t address, uint16_t value, int32_t axis,
                                          int32_t fifo) {
  // Widths 1, 2 and 3 carry 16, 32 and 48 bits; the value is widened to 64 bits, and only its
  // first width words are sent.
  return WithCard(handle, [&](QELCard &card) { return WriteSingle(card, address, axis, 1, value, fifo); });
}

extern "C" QEL_API int32_t QEL_SetParam32(QELHandle handle, int32_t address, int32_t value, int32_t axis,
                                          int32_t fifo) {
  return WithCard(handle, [&](QELCard &card) { return WriteSingle(card, address, axis, 2, value, fifo); });
}

extern "C" QEL_API int32_t QEL_SetParam48(QELHandle handle, int32_t address, int64_t value, int32_t axis,
                                          int32_t fifo) {
  return WithCard(handle, [&](QELCard &card) { return WriteSingle(card, address, axis, 3, value, fifo); });
}

extern "C" QEL_API int32_t QEL_ORXORParam(QELHandle handle, int32_t address, uint16_t orWord,
                                          uint16_t xorWord, int32_t axis, int32_t fifo) {
  return WithCard(handle,
                  [&](QELCard &card) { return WriteBits(card, address, axis, orWord, xorWord, fifo); });
}

extern "C" QEL_API int32_t QEL_SetParamBit(QELHandle handle, int32_t address, int32_t bit, int32_t level,
                                           int32_t axis, int32_t fifo) {
  std::uint16_t mask = 0;
  if (!BitMask(bit, &mask)) return QEL_EINVAL;
  return WithCard(handle, [&](QELCard &card) {
    // A nonzero level sends the mask as the OR word and 0 as the XOR word; level 0 sends the mask
    // in both.
    return WriteBits(card, address, axis, mask, Low16(level) != 0 ? 0 : mask, fifo);
  });
}

extern "C" QEL_API int32_t QEL_TurnParamBit(QELHandle handle, int32_t address, int32_t bit, int32_t axis,
                                            int32_t fifo) {
  std::uint16_t mask = 0;
  if (!BitMask(bit, &mask)) return QEL_EINVAL;
  return WithCard(handle, [&](QELCard &card) { return WriteBits(card, address, axis, 0, mask, fifo); });
}

extern "C" QEL_API int32_t QEL_GetMulParam(QELHandle handle, ParamItem *items, int32_t count) {
  return WithCard(handle, [&](QELCard &card) { return GetMulParam(card, items, count); });
}

extern "C" QEL_API int32_t QEL_GetParam16(QELHandle handle, int32_t address, uint16_t *value, int32_t axis) {
  if (value == nullptr) return QEL_EINVAL;
  return WithCard(handle, [&](QELCard &card) -> int32_t {
    std::int64_t v = 0;
    const int32_t status = ReadSingle(card, address, axis, 1, &v);
    // Only the low 16 bits of the read are kept; *value is left alone on failure.
    if (status == QEL_OK) *value = static_cast<uint16_t>(v);
    return status;
  });
}

extern "C" QEL_API int32_t QEL_GetParam32(QELHandle handle, int32_t address, int32_t *value, int32_t axis) {
  if (value == nullptr) return QEL_EINVAL;
  return WithCard(handle, [&](QELCard &card) -> int32_t {
    std::int64_t v = 0;
    const int32_t status = ReadSingle(card, address, axis, 2, &v);
    if (status == QEL_OK) *value = static_cast<int32_t>(static_cast<std::uint32_t>(v));
    return status;
  });
}

extern "C" QEL_API int32_t QEL_GetParam48(QELHandle handle, int32_t address, int64_t *value, int32_t axis) {
  if (value == nullptr) return QEL_EINVAL;
  return WithCard(handle, [&](QELCard &card) -> int32_t {
    return ReadSingle(card, address, axis, 3, value);  // leaves *value alone on failure
  });
}

extern "C" QEL_API int32_t QEL_GetParamBit(QELHandle handle, int32_t address, uint16_t *value, int32_t bit,
                                           int32_t axis) {
  std::uint16_t mask = 0;
  // The bit and the pointer are both checked before the handle is looked up.
  if (!BitMask(bit, &mask) || value == nullptr) return QEL_EINVAL;
  return WithCard(handle, [&](QELCard &card) {
    std::int64_t v = 0;
    // Unlike the other reads, *value is always written, with 0 on failure.
    const int32_t status = ReadSingle(card, address, axis, 1, &v);
    *value = (status == QEL_OK && (v & mask) != 0) ? 1 : 0;
    return status;
  });
}

extern "C" QEL_API int32_t QEL_WaitParamMask(QELHandle handle, int32_t address, uint16_t mask, uint16_t value,
                                             uint32_t timeout, int32_t axis, int32_t fifo) {
  if (!WaitFifo(fifo)) return QEL_EFIFO;  // checked before the handle
  return WithCard(
      handle, [&](QELCard &card) { return WaitParamMask(card, address, mask, value, timeout, axis, fifo); });
}

extern "C" QEL_API int32_t QEL_WaitParam(QELHandle handle, int32_t address, uint16_t value, uint32_t timeout,
                                         int32_t axis, int32_t fifo) {
  if (!WaitFifo(fifo)) return QEL_EFIFO;
  return WithCard(handle, [&](QELCard &card) {
    return WaitParamMask(card, address, 0xFFFF, value, timeout, axis, fifo);
  });
}

extern "C" QEL_API int32_t QEL_WaitTime(QELHandle handle, uint32_t time, int32_t fifo) {
  if (!WaitFifo(fifo)) return QEL_EFIFO;
  // The delay timer's number is the watched address, with full mask, value 0 and axis 0; time
  // becomes the time-out, so a time of 0 turns into kWaitForever inside WaitParamMask.
  return WithCard(handle, [&](QELCard &card) {
    return WaitParamMask(card, qel::reg::kDelayTimer.number, 0xFFFF, 0, time, 0, fifo);
  });
}

extern "C" QEL_API int32_t QEL_WaitParamBit(QELHandle handle, int32_t address, int32_t bit, int32_t level,
                                            uint32_t timeout, int32_t axis, int32_t fifo) {
  std::uint16_t mask = 0;
  // The bit is checked before the FIFO and both before the handle, so a bad bit wins over a bad
  // FIFO.
  if (!BitMask(bit, &mask)) return QEL_EINVAL;
  if (!WaitFifo(fifo)) return QEL_EFIFO;
  // A nonzero level makes the compared value equal to the mask, level 0 makes it 0; the mask
  // limits the comparison to that one bit.
  return WithCard(handle, [&](QELCard &card) {
    return WaitParamMask(card, address, mask, Low16(level) != 0 ? mask : 0, timeout, axis, fifo);
  });
}
