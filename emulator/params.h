// The parameter store: 1024 parameters of 48 bits per axis, and the
// parameters that have a meaning of their own on this card.
#pragma once

#include <cstdint>

#include "card.h"

namespace qelemu {

// Every parameter 0, then the fixed ones set (axis count, model, firmware).
void power_on_params(Card &c);

// What a read of the parameter returns (48 bits).
std::uint64_t read_value(const Card &c, int address, int axis);

// Writes of the wire: the low `width` words of the value replace the low
// words of the parameter; a bit write changes the low word to (old | OR) ^ XOR.
// Read-only parameters keep their value.
void write_value(Card &c, int address, int axis, int width, std::uint64_t value);
void bit_write(Card &c, int address, int axis, std::uint16_t or_word, std::uint16_t xor_word);

// An item header word: width (1..3) in bits 15-14, axis in 13-10, address in
// 9-0; false when the card refuses it (width field 11, axis not on the card).
bool decode_item(const Card &c, std::uint16_t header, int &address, int &axis, int &width);

}  // namespace qelemu
