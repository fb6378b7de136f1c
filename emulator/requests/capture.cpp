// Capture data read (0x2000 + N, channel 0): one item word, parameter 0 of
// width 2 on the axis; the reply-length byte asks for 2N + 2 words. Reply:
// M, the count of values the card holds for the axis, then min(M, N) values
// (two words each, low word first), zero words up to word 2N, and at word
// 2N + 1 the sum of words 0..2 min(M, N). The values sent leave the card.
#include <algorithm>

#include "../params.h"
#include "requests.h"

namespace qelemu {

Outcome decode_capture(Card &c, const Request &rq, const ParamPayload &p, bool take) {
  if (rq.channel != kChanImmediate || (p.command & 0x1C00) != 0 || p.n != 3) return refusal();
  const std::size_t asked = p.command & 0x3FF;
  int address = 0, axis = 0, width = 0;
  if (!decode_item(c, rq.word(3), address, axis, width) || address != 0 || width != 2) return refusal();
  if (rq.reply_words != 2 * asked + 2) return refusal();
  auto &queue = c.captures[static_cast<std::size_t>(axis)];
  const std::size_t held = std::min<std::size_t>(queue.size(), 0xFFFF);
  const std::size_t sent = std::min(held, asked);
  Outcome out;
  out.payload.assign(rq.reply_words, 0);
  out.payload[0] = static_cast<std::uint16_t>(held);
  for (std::size_t i = 0; i < sent; ++i) {
    const auto v = static_cast<std::uint32_t>(queue[i]);
    out.payload[1 + 2 * i] = static_cast<std::uint16_t>(v);
    out.payload[2 + 2 * i] = static_cast<std::uint16_t>(v >> 16);
  }
  unsigned sum = 0;
  for (std::size_t i = 0; i <= 2 * sent; ++i) sum += out.payload[i];
  out.payload.back() = static_cast<std::uint16_t>(sum);
  if (take) queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(sent));
  return out;
}

}  // namespace qelemu
