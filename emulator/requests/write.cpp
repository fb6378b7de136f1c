// Parameter write (0x4000 + count: header word and value words per item) and
// bit write (0x4000, count 0: one header word with width field 01, the OR
// word, the XOR word). In a FIFO, a write of the FIFO's time-out register
// makes the entry a wait command, which holds after its writes.
#include <vector>

#include "../fifo.h"
#include "../params.h"
#include "requests.h"

namespace qelemu {
namespace {

struct Op {
  bool bits = false;  // bit write: value = OR word, xor_word
  int address = 0;
  int axis = 0;
  int width = 1;
  std::uint64_t value = 0;
  std::uint16_t xor_word = 0;
};

void apply(Card &c, const Op &op) {
  if (op.bits)
    bit_write(c, op.address, op.axis, static_cast<std::uint16_t>(op.value), op.xor_word);
  else
    write_value(c, op.address, op.axis, op.width, op.value);
}

// The ops of the request, or nothing when the card refuses it.
std::optional<std::vector<Op>> decode_ops(const Card &c, const Request &rq, const ParamPayload &p) {
  if (rq.reply_words != 0 || (p.command & 0x1C00) != 0) return std::nullopt;
  const std::size_t count = p.command & 0x3FF;
  std::vector<Op> ops;
  if (count == 0) {
    if (p.n != 5 || (rq.word(3) >> 14) != 1) return std::nullopt;
    Op op;
    op.bits = true;
    if (!decode_item(c, rq.word(3), op.address, op.axis, op.width)) return std::nullopt;
    op.value = rq.word(4);
    op.xor_word = rq.word(5);
    ops.push_back(op);
    return ops;
  }
  std::size_t i = 3;
  while (i <= p.n) {
    Op op;
    if (!decode_item(c, rq.word(i), op.address, op.axis, op.width)) return std::nullopt;
    if (i + static_cast<std::size_t>(op.width) > p.n) return std::nullopt;
    for (int k = 0; k < op.width; ++k) op.value |= std::uint64_t{rq.word(i + 1 + k)} << (16 * k);
    ops.push_back(op);
    i += 1 + static_cast<std::size_t>(op.width);
  }
  if (ops.size() != count) return std::nullopt;
  return ops;
}

}  // namespace

Outcome decode_write(Card &c, const Request &rq, const ParamPayload &p, bool take) {
  auto ops = decode_ops(c, rq, p);
  if (!ops) return refusal();
  if (!take) return {};
  if (p.fifo < 0) {
    for (const auto &op : *ops) {
      apply(c, op);
      apply_clear(c, op.address, op.axis, c.at(op.address, op.axis));
    }
    return {};
  }
  bool wait = false;
  for (const auto &op : *ops) wait = wait || is_wait_trigger(p.fifo, op.address, op.axis);
  const int f = p.fifo;
  Entry e{[ops = std::move(*ops), wait, f, done = false](Card &card,
                                                         std::uint64_t now) mutable -> std::optional<Hold> {
            if (done) return std::nullopt;
            done = true;
            for (const auto &op : ops) apply(card, op);
            if (wait) return wait_hold(card, f, now);
            return std::nullopt;
          },
          wait ? EntryKind::kOther : EntryKind::kPasses};
  if (!push_entry(c, p.fifo, std::move(e))) return refusal(kStatusRetry);
  return {};
}

}  // namespace qelemu
