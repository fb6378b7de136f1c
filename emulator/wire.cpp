// Request parsing and reply building.
#include "wire.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace qelemu {
namespace {
// Bytes 1..5 of every card address: parse_request requires them in the destination, and
// build_reply writes them after the ID byte of the source.
constexpr std::uint8_t kMacTail[5] = {0x21, 0x43, 0x65, 0x87, 0xA9};
}  // namespace

// Little-endian: bytes 0x34 0x12 give 0x1234.
std::uint16_t get16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void put16(Frame &f, std::size_t at, std::uint16_t v) {
  f[at] = static_cast<std::uint8_t>(v & 0xFF);
  f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Sums words 0..8 (bytes 0..17) modulo 65536, so the checksum word at bytes 18..19 is never part
// of its own sum.
std::uint16_t header_sum(const std::uint8_t *p) {
  unsigned sum = 0;
  for (int i = 0; i < 9; ++i) sum += get16(p + 2 * i);
  return static_cast<std::uint16_t>(sum);
}

Frame broadcast_frame(std::size_t size, const std::array<std::uint8_t, 6> &src, std::uint8_t type_hi,
                      std::uint8_t type_lo) {
  Frame f(size, 0);
  std::fill_n(f.begin(), 6, std::uint8_t{0xFF});
  std::copy(src.begin(), src.end(), f.begin() + 6);
  f[12] = type_hi;
  f[13] = type_lo;
  return f;
}

bool is_request_frame(const std::uint8_t *data, std::size_t len) {
  return data != nullptr && len >= 14 && data[12] == 0xBA && data[13] == 0xDC;
}

std::optional<Request> parse_request(const std::uint8_t *data, std::size_t len) {
  if (!is_request_frame(data, len) || len < kHeaderBytes) return std::nullopt;
  // Byte 0 of the destination is the card ID and must be 0..63.
  if (data[0] >= 64 || !std::equal(kMacTail, kMacTail + 5, data + 1)) return std::nullopt;
  if (header_sum(data) != get16(data + 18)) return std::nullopt;
  Request rq;
  rq.card = data[0];
  rq.seq = data[14];
  rq.channel = data[15];
  rq.words = data[16];
  rq.reply_words = data[17];
  // Counts every whole word after the header, which can exceed the length word when the frame is
  // padded.
  rq.frame_words = (len - kHeaderBytes) / 2;
  rq.payload = data + kHeaderBytes;
  if (kHeaderBytes + 2 * std::size_t{rq.words} > len) return std::nullopt;  // cut on the way
  return rq;
}

Frame build_reply(int id, std::uint8_t seq, std::uint16_t status, const std::vector<std::uint16_t> &payload) {
  std::array<std::uint8_t, 6> src{};
  // Only the low six bits of the ID are used, so 64 gives 0.
  src[0] = static_cast<std::uint8_t>(id & 0x3F);
  std::copy(std::begin(kMacTail), std::end(kMacTail), src.begin() + 1);
  Frame f = broadcast_frame(std::max(kMinFrame, kHeaderBytes + 2 * payload.size()), src, 0xA5, 0x5A);
  f[14] = seq;
  f[15] = 0;
  put16(f, 16, status);
  // The checksum is taken after seq and status are placed and before the payload is written, so it
  // covers the header only.
  put16(f, 18, header_sum(f.data()));
  for (std::size_t i = 0; i < payload.size(); ++i) put16(f, kHeaderBytes + 2 * i, payload[i]);
  return f;
}

std::string format_log_line(double seconds, bool to_card, const std::uint8_t *data, std::size_t len) {
  char head[48];
  std::snprintf(head, sizeof head, "%.6f %s", seconds, to_card ? ">card" : "<card");
  std::string line = head;
  // A null buffer logs the time and direction with no bytes.
  if (data == nullptr) len = 0;
  line.reserve(line.size() + 3 * len);
  static const char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < len; ++i) {
    line += ' ';
    line += kHex[data[i] >> 4];
    line += kHex[data[i] & 0xF];
  }
  return line;
}

}  // namespace qelemu
