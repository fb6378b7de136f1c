// Parameter access: the internal forms of the parameter exports, used by the
// exports themselves and by the rest of the library (motion, G-code, open).
// Each takes a card that the caller has looked up and checks its arguments in
// the order of the export; none of them goes through an exported symbol.
#pragma once

#include <cstdint>

#include "link/card.h"
#include "link/registers.h"
#include "qelnet.h"

namespace qel::params {

// Low 16 bits of a 32-bit argument slot.
inline std::uint16_t Low16(std::int32_t v) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFF);
}

// Item header word, the form of an item on the wire: width - 1 in bits
// 15-14, axis in bits 13-10, address in bits 9-0.
std::uint16_t ItemHeaderWord(std::uint16_t address, std::uint16_t axis, unsigned width);
// True when address (0..1023) and axis (0..15) fit the item header word.
bool ItemEncodable(std::uint16_t address, std::uint16_t axis);

// An item of width 1..3 with the low 16 bits of address and axis.
ParamItem MakeItem(std::int32_t address, std::int32_t axis, unsigned width, std::int64_t value);
inline ParamItem MakeItem(reg::Register r, std::int32_t axis, std::int64_t value) {
  return MakeItem(r.number, axis, r.width, value);
}

// Batch write of count items in one frame (QEL_SetMulParam).
std::int32_t SetMulParam(QELCard &card, const ParamItem *items, std::int32_t count, std::int32_t fifo);
// One item of width 1..3 written in one frame: the low `width` words of value.
std::int32_t WriteSingle(QELCard &card, std::int32_t address, std::int32_t axis, unsigned width,
                         std::int64_t value, std::int32_t fifo);
inline std::int32_t WriteSingle(QELCard &card, reg::Register r, std::int32_t axis, std::int64_t value,
                                std::int32_t fifo) {
  return WriteSingle(card, r.number, axis, r.width, value, fifo);
}
// Bit write: the parameter becomes (old OR or_word) XOR xor_word.
std::int32_t WriteBits(QELCard &card, std::int32_t address, std::int32_t axis, std::uint16_t or_word,
                       std::uint16_t xor_word, std::int32_t fifo);

// Batch read (QEL_GetMulParam); the items change only when the read succeeds.
std::int32_t GetMulParam(QELCard &card, ParamItem *items, std::int32_t count);
// One item read; on success *value holds it (width 3 sign-extended, widths 1
// and 2 zero-extended).
std::int32_t ReadSingle(QELCard &card, std::int32_t address, std::int32_t axis, unsigned width,
                        std::int64_t *value);
inline std::int32_t ReadSingle(QELCard &card, reg::Register r, std::int32_t axis, std::int64_t *value) {
  return ReadSingle(card, r.number, axis, r.width, value);
}

// True for the FIFO selectors a wait command takes (1..3).
bool WaitFifo(std::int32_t fifo);
// Wait command queued into card FIFO 1..3 (QEL_WaitParamMask).
std::int32_t WaitParamMask(QELCard &card, std::int32_t address, std::uint16_t mask, std::uint16_t value,
                           std::uint32_t timeout, std::int32_t axis, std::int32_t fifo);

}  // namespace qel::params
