// Event installation (0x6000 + count C, at most 32): eight words per record,
// the event word (kind base OR condition mask), parameter 1, axis 1, the
// 48-bit value in three words, parameter 2, axis 2. An event word that is not
// a known kind with a known condition, or an axis above 15, is refused.
#include "../fifo.h"
#include "requests.h"

namespace qelemu {
namespace {

constexpr std::size_t kMaxRecords = 32;
constexpr std::uint16_t kBaseBits = 0x740C;
constexpr std::uint16_t kMaskBits = 0x8B03;  // bits 15, 11, 9, 8, 1, 0 (bit 10 belongs to the kinds)

// Event word base of kind 0, 1, ...
constexpr std::uint16_t kKindBase[] = {
    0x0000, 0x0400, 0x0004, 0x0404, 0x1000, 0x1400, 0x1004, 0x1404, 0x2000, 0x2400, 0x2004, 0x2404,
    0x2008, 0x2408, 0x200C, 0x240C, 0x3000, 0x3004, 0x3008, 0x3400, 0x3404, 0x3408, 0x4000, 0x4400,
    0x4008, 0x4408, 0x6000, 0x6400, 0x6008, 0x6408, 0x7000, 0x7400, 0x7008, 0x7408,
};
// Event word mask of condition 0, 1, ... (4 and 7, 11 and 14 share theirs).
constexpr std::uint16_t kCondMask[] = {
    0x8000, 0x0A02, 0x0A00, 0x0B00, 0x0900, 0x0B01, 0x0901, 0x0900,
    0x0202, 0x0200, 0x0300, 0x0100, 0x0301, 0x0101, 0x0100,
};

template <std::size_t N>
int index_of(const std::uint16_t (&table)[N], std::uint16_t v) {
  for (std::size_t i = 0; i < N; ++i)
    if (table[i] == v) return static_cast<int>(i);
  return -1;
}

}  // namespace

Outcome decode_event(Card &c, const Request &rq, const ParamPayload &p, bool take) {
  if (rq.reply_words != 0 || (p.command & 0x1C00) != 0) return refusal();
  const std::size_t count = p.command & 0x3FF;
  if (count > kMaxRecords || p.n != 2 + 8 * count) return refusal();
  EventTable table;
  table.fifo = p.fifo + 1;
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t w = 3 + 8 * j;
    EventEntry e;
    e.word = rq.word(w);
    e.kind = index_of(kKindBase, e.word & kBaseBits);
    e.cond = index_of(kCondMask, e.word & kMaskBits);
    if ((e.word & ~(kBaseBits | kMaskBits)) != 0 || e.kind < 0 || e.cond < 0) return refusal();
    e.param1 = static_cast<std::int16_t>(rq.word(w + 1));
    e.axis1 = rq.word(w + 2);
    e.value = sign_extend48(std::uint64_t{rq.word(w + 3)} | (std::uint64_t{rq.word(w + 4)} << 16) |
                            (std::uint64_t{rq.word(w + 5)} << 32));
    e.param2 = static_cast<std::int16_t>(rq.word(w + 6));
    e.axis2 = rq.word(w + 7);
    if (e.axis1 > 15 || e.axis2 > 15) return refusal();
    table.records.push_back(e);
  }
  if (!take) return {};
  if (!queue_placeholder(c, p.fifo)) return refusal(kStatusRetry);
  keep_record(c.event_tables, std::move(table));
  return {};
}

}  // namespace qelemu
