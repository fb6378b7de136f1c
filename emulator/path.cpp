// Segments that take card time; the path record line.
#include "path.h"

#include <string>

namespace qelemu {

Entry segment_entry() {
  enum Phase { kQueued, kRunning, kDone };
  return {[phase = kQueued](Card &c, std::uint64_t now) mutable -> std::optional<Hold> {
    if (phase == kQueued) {
      phase = kRunning;
      if (c.path.timing.hold_until_start && !c.path.started)
        return Hold{std::nullopt,
                    [](const Card &card) { return card.path.timing.hold_until_start && !card.path.started; }};
    }
    if (phase == kRunning) {
      phase = kDone;
      if (c.path.timing.segment_ms > 0) return Hold{now + c.path.timing.segment_ms, {}};
    }
    return std::nullopt;
  }};
}

void start_interpolation(Card &c) { c.path.started = true; }

namespace {
void list(std::string &out, const char *key, const std::vector<std::int32_t> &values) {
  out += ' ';
  out += key;
  out += '=';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(values[i]);
  }
}
}  // namespace

std::string format_path_line(int card, const Segment &s) {
  std::string line = "card=" + std::to_string(card) + " seq=" + std::to_string(s.seq) +
                     " fifo=" + std::to_string(s.fifo) +
                     (s.kind == SegmentKind::kLine ? " kind=line" : " kind=arc-line");
  std::vector<std::int32_t> slots;
  for (std::size_t k = 0; k < s.pos.size(); ++k) slots.push_back(static_cast<std::int32_t>(k));
  list(line, "slots", slots);
  list(line, "end", s.pos);
  if (s.kind == SegmentKind::kArcLine) {
    list(line, "centre", {s.centre0, s.centre1});
    line += s.dir ? " dir=1" : " dir=0";
  }
  if (s.with_velocities) line += " vel=" + std::to_string(s.vel) + " endvel=" + std::to_string(s.end_vel);
  return line;
}

}  // namespace qelemu
