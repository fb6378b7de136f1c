// Segments that take card time; the path record line.
#include "path.h"

#include <cmath>
#include <string>

#include "motion.h"

namespace qelemu {
namespace {

// Parameter 371 + k on axis 0 names the card axis of segment slot k in its low four bits;
// slot_axes reads it.
constexpr int kSlotAxis = 371;      // 371 + slot: the card axis of a segment slot
constexpr int kAbsoluteFlag = 205;  // per axis: nonzero low word, positions are absolute
// s.vel / 65536 is the path length covered per ms: a vel of 131072 covers 2 units a ms.
constexpr double kVelocityOne = 65536.0;

// The card time segment s runs for, in whole ms, the fractions carried over;
// the axes jump to its end.
std::uint64_t run_time(Card &c, const Segment &s) {
  const Geometry g = take_geometry(c, s);
  // Copied after take_geometry, so a read of the actual position shows the segment's end as soon
  // as the segment starts.
  for (std::size_t a = 0; a < kMaxAxes; ++a) c.path.actual[a] = static_cast<double>(c.path.at[a]);
  // With timing not by velocity, no velocities in the segment, or a velocity of zero or below
  // (which would divide by zero), the fixed segment time is used and the carried fraction is left
  // as it was.
  if (!c.path.timing.by_velocity || !s.with_velocities || s.vel <= 0) return c.path.timing.segment_ms;
  // Example: carry 0.4, length 10, vel 131072 gives 0.4 + 10 / 2 = 5.4 ms, so 5 is returned and
  // 0.4 is carried to the next segment.
  const double ms = c.path.carry_ms + g.length / (s.vel / kVelocityOne);
  const double whole = std::floor(ms);
  c.path.carry_ms = ms - whole;
  return static_cast<std::uint64_t>(whole);
}

}  // namespace

Entry segment_entry(const Segment &s, int f) {
  enum Phase { kQueued, kRunning, kDone };
  // The phase lives in this mutable lambda, so each entry keeps its own. Each call moves it on:
  // queued, then running, then done, where std::nullopt ends the entry.
  return {[phase = kQueued, s, f](Card &c, std::uint64_t now) mutable -> std::optional<Hold> {
            if (phase == kQueued) {
              phase = kRunning;
              // When the hold condition is false, the entry falls through and starts running in
              // this same call.
              if (c.path.timing.hold_until_start && !c.path.started)
                return Hold{std::nullopt, [](const Card &card) {
                              return card.path.timing.hold_until_start && !card.path.started;
                            }};
            }
            if (phase == kRunning) {
              phase = kDone;
              if (c.path.timing.kinematic) {
                start_move(c, f, s);
                const std::uint64_t seq = s.seq;
                return Hold{std::nullopt, [f, seq](const Card &card) { return move_running(card, f, seq); }};
              }
              // Recorded when it starts, with the axis map and flags in force
              // then (writes queued before it have run, later ones have not).
              if (c.path.recording)
                c.path.record_lines.push_back(format_path_line(c.id, s, slot_axes(c, s.pos.size())));
              const std::uint64_t ms = run_time(c, s);
              // A segment of 0 ms finishes in the call that starts it.
              if (ms > 0) return Hold{now + ms, {}};
            }
            return std::nullopt;
          },
          EntryKind::kSegment};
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

// A slot whose axis is not on the card is reported as axis -1 and absolute.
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
  // The slot numbers are only 0..n-1. A two-slot line gives "card=0 seq=7 fifo=1 kind=line
  // slots=0,1 end=100,200 axes=0,1 abs=1,0".
  for (std::size_t k = 0; k < s.pos.size(); ++k) slots.push_back(static_cast<std::int32_t>(k));
  list(line, "slots", slots);
  list(line, "end", s.pos);
  if (s.kind == SegmentKind::kArcLine) {
    list(line, "centre", {s.centre0, s.centre1});
    line += s.dir ? " dir=1" : " dir=0";
  }
  if (s.with_velocities) line += " vel=" + std::to_string(s.vel) + " endvel=" + std::to_string(s.end_vel);
  // Without slot axes, the axes and abs keys are left out of the line.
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
