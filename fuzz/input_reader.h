// Reads a fuzz input as a stream of little-endian numbers and byte runs; the
// fuzz targets and the seed generator share it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qelfuzz {

// Bytes read in order; past the end every read gives zeros.
class Reader {
 public:
  Reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
  std::uint32_t U32() { return U16() | (std::uint32_t{U16()} << 16); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
  std::int64_t I64() { return static_cast<std::int64_t>(U32() | (std::uint64_t{U32()} << 32)); }
  // A small number: mostly in 0..limit-1, now and then the whole 32-bit range.
  std::int32_t Small(std::int32_t limit) {
    const std::uint8_t b = U8();
    if (b == 0xFF) return I32();
    return b % limit;
  }
  // Up to n bytes as they stand (fewer at the end).
  std::vector<std::uint8_t> Bytes(std::size_t n) {
    n = std::min(n, size_ - pos_);
    std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }
  bool AtEnd() const { return pos_ >= size_; }
  std::size_t Left() const { return size_ - pos_; }

 private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace qelfuzz
