// Segments that take card time; the path record line.
#include "path.h"

#include <cmath>
#include <numbers>
#include <string>

namespace qelemu {
namespace {

constexpr int kSlotAxis = 371;      // 371 + slot: the card axis of a segment slot
constexpr int kAbsoluteFlag = 205;  // per axis: nonzero low word, positions are absolute
constexpr double kVelocityOne = 65536.0;

// The card time segment s runs for, in whole ms, the fractions carried over.
std::uint64_t run_time(Card &c, const Segment &s) {
  if (!c.path.timing.by_velocity) return c.path.timing.segment_ms;
  const double own = segment_run_ms(c, s);  // the path moves on in any case
  if (!s.with_velocities || s.vel <= 0) return c.path.timing.segment_ms;
  const double ms = c.path.carry_ms + own;
  const double whole = std::floor(ms);
  c.path.carry_ms = ms - whole;
  return static_cast<std::uint64_t>(whole);
}

}  // namespace

Entry segment_entry(const Segment &s) {
  enum Phase { kQueued, kRunning, kDone };
  return {[phase = kQueued, s](Card &c, std::uint64_t now) mutable -> std::optional<Hold> {
    if (phase == kQueued) {
      phase = kRunning;
      if (c.path.timing.hold_until_start && !c.path.started)
        return Hold{std::nullopt,
                    [](const Card &card) { return card.path.timing.hold_until_start && !card.path.started; }};
    }
    if (phase == kRunning) {
      phase = kDone;
      const std::uint64_t ms = run_time(c, s);
      if (ms > 0) return Hold{now + ms, {}};
    }
    return std::nullopt;
  }};
}

double segment_run_ms(Card &c, const Segment &s) {
  const std::size_t n = s.pos.size();
  std::vector<double> from(n), to(n);
  bool absolute0 = true;
  const std::vector<SlotAxis> axes = slot_axes(c, n);
  for (std::size_t k = 0; k < n; ++k) {
    if (axes[k].axis < 0) continue;  // a slot bound to no axis of the card moves nothing
    std::int64_t &at = c.path.at[static_cast<std::size_t>(axes[k].axis)];
    const bool absolute = axes[k].absolute;
    if (k == 0) absolute0 = absolute;
    from[k] = static_cast<double>(at);
    at = absolute ? s.pos[k] : at + s.pos[k];
    to[k] = static_cast<double>(at);
  }
  double length = 0;
  if (s.kind == SegmentKind::kArcLine && n == 2) {
    const double cx = s.centre0 + (absolute0 ? 0 : from[0]);
    const double cy = s.centre1 + (absolute0 ? 0 : from[1]);
    const double ax = from[0] - cx, ay = from[1] - cy, bx = to[0] - cx, by = to[1] - cy;
    double turn = std::atan2(ax * by - ay * bx, ax * bx + ay * by);  // counter-clockwise, -pi..pi
    if (!s.dir) turn = -turn;                                        // direction word 0x0000: clockwise
    if (turn <= 0) turn += 2 * std::numbers::pi;
    length = std::hypot(ax, ay) * turn;
  } else {
    for (std::size_t k = 0; k < n; ++k) length += (to[k] - from[k]) * (to[k] - from[k]);
    length = std::sqrt(length);
  }
  return s.vel > 0 ? length / (s.vel / kVelocityOne) : 0;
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

std::vector<SlotAxis> slot_axes(const Card &c, std::size_t slots) {
  std::vector<SlotAxis> out;
  for (std::size_t k = 0; k < slots; ++k) {
    const int axis = static_cast<int>(c.at(kSlotAxis + static_cast<int>(k), 0) & 0xF);
    if (axis >= c.axes)
      out.push_back({-1, true});
    else
      out.push_back({axis, (c.at(kAbsoluteFlag, axis) & 0xFFFF) != 0});
  }
  return out;
}

std::string format_path_line(int card, const Segment &s, const std::vector<SlotAxis> &axes) {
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
  if (!axes.empty()) {
    std::vector<std::int32_t> axis, absolute;
    for (const SlotAxis &a : axes) {
      axis.push_back(a.axis);
      absolute.push_back(a.absolute ? 1 : 0);
    }
    list(line, "axes", axis);
    list(line, "abs", absolute);
  }
  return line;
}

}  // namespace qelemu
