// Path segments (0x8000 line, 0xA000 arc-line, 0xC000 line with velocities,
// 0xE000 arc-line with velocities; slot count N in the low five bits) on
// FIFO 2 or 3. Layout after the command word: velocity and end velocity (two
// words each, velocity kinds only), N slot values (two words each), then for
// an arc-line the two centre values (two words each) and the direction word
// 0x0000 or 0xFFFF.
#include "../fifo.h"
#include "../path.h"
#include "requests.h"

namespace qelemu {
namespace {
constexpr std::uint16_t kArcBit = 0x2000;
constexpr std::uint16_t kVelocityBit = 0x4000;
constexpr std::size_t kMaxSlots = 16;
}  // namespace

Outcome decode_segment(Card &c, const Request &rq, const ParamPayload &p, bool take) {
  // Segments run on the path of FIFO 2 or 3 and are only acknowledged.
  if (p.fifo < 1 || rq.reply_words != 0 || (p.command & 0x1FE0) != 0) return refusal();
  const std::size_t slots = p.command & 0x1F;
  if (slots > kMaxSlots || slots > static_cast<std::size_t>(c.axes)) return refusal();
  Segment s;
  s.fifo = p.fifo + 1;
  s.kind = (p.command & kArcBit) ? SegmentKind::kArcLine : SegmentKind::kLine;
  s.with_velocities = (p.command & kVelocityBit) != 0;
  const bool arc = s.kind == SegmentKind::kArcLine;
  if (p.n != 2 + 2 * slots + (s.with_velocities ? 4 : 0) + (arc ? 5 : 0)) return refusal();
  std::size_t w = 3;
  if (s.with_velocities) {
    s.vel = rq.word32(3);
    s.end_vel = rq.word32(5);
    w = 7;
  }
  for (std::size_t k = 0; k < slots; ++k, w += 2) s.pos.push_back(rq.word32(w));
  if (arc) {
    s.centre0 = rq.word32(w);
    s.centre1 = rq.word32(w + 2);
    const std::uint16_t dir = rq.word(w + 4);
    if (dir != 0x0000 && dir != 0xFFFF) return refusal();
    s.dir = dir == 0xFFFF;
  }
  if (!take) return {};
  s.seq = c.path.taken + 1;
  if (!push_entry(c, p.fifo, segment_entry(s, p.fifo))) return refusal(kStatusRetry);
  ++c.path.taken;
  keep_record(c.path.segments, std::move(s));
  return {};
}

}  // namespace qelemu
