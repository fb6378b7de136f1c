// Parameter read (command word = item count): the item header words; the
// reply carries the value words of all items in order, then their sum.
#include "../params.h"
#include "requests.h"

namespace qelemu {

Outcome decode_read(Card &c, const Request &rq, const ParamPayload &p, bool) {
  Outcome out;
  const std::size_t count = p.command & 0x1FFF;  // bits 10-12 must be clear
  if (rq.channel != kChanImmediate || count == 0 || count + 2 != p.n) return refusal();
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    int address = 0, axis = 0, width = 0;
    if (!decode_item(c, rq.word(3 + i), address, axis, width)) return refusal();
    const std::uint64_t v = read_value(c, address, axis);
    for (int k = 0; k < width; ++k) {
      const auto w = static_cast<std::uint16_t>(v >> (16 * k));
      out.payload.push_back(w);
      sum += w;
    }
  }
  if (out.payload.size() + 1 != rq.reply_words) return refusal();
  out.payload.push_back(static_cast<std::uint16_t>(sum));
  out.is_read = true;
  return out;
}

}  // namespace qelemu
