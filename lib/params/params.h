// Parameter access used by the other parts of the library.
#pragma once

#include <cstdint>

#include "qelnet.h"

namespace qel::params {

// One item of width 1..3 written in one frame: the low `width` words of value.
std::int32_t WriteSingle(QELHandle handle, std::int32_t address, std::int32_t axis, unsigned width,
                         std::int64_t value, std::int32_t fifo);

// Bit write: the parameter becomes (old OR or_word) XOR xor_word.
std::int32_t WriteBits(QELHandle handle, std::int32_t address, std::int32_t axis, std::uint16_t or_word,
                       std::uint16_t xor_word, std::int32_t fifo);

}  // namespace qel::params
