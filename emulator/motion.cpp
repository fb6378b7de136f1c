// The kinematic path: segment geometry, the trapezoidal profile stepped at
// the interpolation period, underruns, feed hold and override, junctions.
#include "motion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "path.h"

namespace qelemu {
namespace {

constexpr int kPathAcceleration = 366;  // counts per ms squared x 65536, axis 0
constexpr int kFeedRatio = 368;         // x 65536, axis 0
constexpr double kOne = 65536.0;
constexpr double kEndSlack = 1e-9;  // counts: a move this close to its end has ended
// How far the path looks through its FIFO for the next segment (entries).
constexpr std::size_t kLookAhead = 64;

double fixed_16_16(const Card &c, int address) {
  return static_cast<double>(static_cast<std::int32_t>(c.at(address, 0) & 0xFFFF'FFFFu)) / kOne;
}

// The feed override as a factor, 0 .. 2.
double override_factor(const Card &c) {
  return static_cast<double>(std::min<std::uint64_t>(c.at(kParamFeedOverride, 0) & 0xFFFF, 200)) / 100.0;
}

// What follows the running segment of FIFO f, past the entries that pass at
// once: the next segment, a wait (a programmed stop), or nothing yet.
enum class After { kSegment, kWait, kNothing };
After what_follows(const Card &c, int f) {
  const auto &q = c.fifos[static_cast<std::size_t>(f)].entries;
  const std::size_t end = std::min(q.size(), kLookAhead + 1);
  for (std::size_t i = 1; i < end; ++i) {
    if (q[i].kind == EntryKind::kSegment) return After::kSegment;
    if (q[i].kind != EntryKind::kPasses) return After::kWait;
  }
  return end < q.size() ? After::kWait : After::kNothing;  // beyond the look-ahead: not starved
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", std::abs(v) < 5e-13 ? 0.0 : v);
  return buf;
}
std::string time_of(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", ms);
  return buf;
}

void motion_event(Card &c, const std::string &what) {
  if (c.path.logging_motion) c.path.motion_lines.push_back("t=" + time_of(c.path.clock) + " event=" + what);
}

void place_axes(Card &c, const Move &m) {
  std::array<double, kMaxAxes> p{};
  m.g.point(m.s, p);
  for (std::size_t k = 0; k < m.g.slots; ++k)
    if (m.g.axes[k] >= 0) c.path.actual[static_cast<std::size_t>(m.g.axes[k])] = p[k];
}

// The card axis velocities of a path velocity v at distance s of move m.
std::array<double, kMaxAxes> axis_velocities(const Move &m, double s, double v) {
  std::array<double, kMaxAxes> t{}, out{};
  m.g.tangent(s, t);
  for (std::size_t k = 0; k < m.g.slots; ++k)
    if (m.g.axes[k] >= 0) out[static_cast<std::size_t>(m.g.axes[k])] += v * t[k];
  return out;
}

}  // namespace

void Geometry::point(double s, std::array<double, kMaxAxes> &out) const {
  const double u = length > 0 ? std::clamp(s / length, 0.0, 1.0) : 1.0;
  for (std::size_t k = 0; k < slots; ++k) out[k] = u >= 1.0 ? to[k] : from[k] + (to[k] - from[k]) * u;
  if (arc && u < 1.0) {
    const double r = r0 + (r1 - r0) * u;
    const double a = a0 + turn * u;
    out[0] = cx + r * std::cos(a);
    out[1] = cy + r * std::sin(a);
  }
}

void Geometry::tangent(double s, std::array<double, kMaxAxes> &out) const {
  out.fill(0);
  if (length <= 0) return;
  for (std::size_t k = 0; k < slots; ++k) out[k] = (to[k] - from[k]) / length;
  if (arc) {
    const double u = std::clamp(s / length, 0.0, 1.0);
    const double r = r0 + (r1 - r0) * u;
    const double a = a0 + turn * u;
    out[0] = ((r1 - r0) * std::cos(a) - r * std::sin(a) * turn) / length;
    out[1] = ((r1 - r0) * std::sin(a) + r * std::cos(a) * turn) / length;
  }
}

Geometry take_geometry(Card &c, const Segment &s) {
  Geometry g;
  g.slots = std::min<std::size_t>(s.pos.size(), kMaxAxes);
  const std::vector<SlotAxis> axes = slot_axes(c, g.slots);
  bool absolute0 = true;
  for (std::size_t k = 0; k < g.slots; ++k) {
    g.axes[k] = axes[k].axis;
    if (axes[k].axis < 0) continue;  // a slot bound to no axis of the card moves nothing
    std::int64_t &at = c.path.at[static_cast<std::size_t>(axes[k].axis)];
    if (k == 0) absolute0 = axes[k].absolute;
    g.from[k] = static_cast<double>(at);
    at = axes[k].absolute ? s.pos[k] : at + s.pos[k];
    g.to[k] = static_cast<double>(at);
  }
  double straight = 0;  // the square of the length of the slots that move in a straight line
  if (s.kind == SegmentKind::kArcLine && g.slots >= 2) {
    g.arc = true;
    g.cx = s.centre0 + (absolute0 ? 0 : g.from[0]);
    g.cy = s.centre1 + (absolute0 ? 0 : g.from[1]);
    const double ax = g.from[0] - g.cx, ay = g.from[1] - g.cy, bx = g.to[0] - g.cx, by = g.to[1] - g.cy;
    double turn = std::atan2(ax * by - ay * bx, ax * bx + ay * by);  // counter-clockwise, -pi..pi
    if (!s.dir) turn = -turn;                                        // direction word 0x0000: clockwise
    if (turn <= 0) turn += 2 * std::numbers::pi;
    g.r0 = std::hypot(ax, ay);
    g.r1 = std::hypot(bx, by);
    g.a0 = std::atan2(ay, ax);
    g.turn = s.dir ? turn : -turn;
    for (std::size_t k = 2; k < g.slots; ++k) straight += (g.to[k] - g.from[k]) * (g.to[k] - g.from[k]);
    const double along = g.r0 * turn;
    g.length = std::sqrt(along * along + straight);
  } else {
    for (std::size_t k = 0; k < g.slots; ++k) straight += (g.to[k] - g.from[k]) * (g.to[k] - g.from[k]);
    g.length = std::sqrt(straight);
  }
  return g;
}

void start_move(Card &c, int f, const Segment &s) {
  PathRun &r = c.path.runs[static_cast<std::size_t>(f - 1)];
  Move m;
  m.seq = s.seq;
  m.g = take_geometry(c, s);
  const double ratio = std::max(0.0, fixed_16_16(c, kFeedRatio));
  m.acc = std::max(0.0, fixed_16_16(c, kPathAcceleration));
  if (s.with_velocities && s.vel > 0) {
    m.vel = s.vel / kOne * ratio;
    m.end_vel = std::max(0, s.end_vel) / kOne * ratio;
  } else {
    m.timed_ms = c.path.timing.segment_ms;
  }
  if (!c.path.first_start) c.path.first_start = c.path.clock;
  if (c.path.recording)
    c.path.record_lines.push_back(format_path_line(c.id, s, slot_axes(c, m.g.slots)) +
                                  " t=" + time_of(c.path.clock) + " v=" + number(m.vel) +
                                  " vend=" + number(m.end_vel) + " acc=" + number(m.acc));
  motion_event(c, "start seq=" + std::to_string(s.seq) + " fifo=" + std::to_string(f + 1));
  if (r.moved) {
    // The axes enter at the path velocity the last move left off with.
    const std::array<double, kMaxAxes> in = axis_velocities(m, 0, r.v);
    std::string dvs;
    for (int a = 0; a < c.axes; ++a) {
      const double dv = std::abs(in[static_cast<std::size_t>(a)] - r.exit_vel[static_cast<std::size_t>(a)]);
      c.path.max_dv = std::max(c.path.max_dv, dv);
      dvs += (a > 0 ? "," : "") + number(dv);
    }
    motion_event(c, "junction seq=" + std::to_string(s.seq) + " dv=" + dvs);
  }
  r.moved = true;
  r.move = std::move(m);
}

bool move_running(const Card &c, int f, std::uint64_t seq) {
  const auto &move = c.path.runs[static_cast<std::size_t>(f - 1)].move;
  return move && move->seq == seq;
}

// Within a period the path runs in phases of constant acceleration: it
// accelerates to its cruise velocity or to where it must brake, cruises,
// brakes for the end velocity at the path acceleration; each phase is solved
// exactly, so the profile does not depend on the period.
double step_path(Card &c, int f, double dt) {
  PathRun &r = c.path.runs[static_cast<std::size_t>(f - 1)];
  Move &m = *r.move;
  const double ovr = override_factor(c);
  const bool held = ovr <= 0;
  if (held != c.path.held) {
    c.path.held = held;
    motion_event(c, held ? "hold" : "resume");
  }
  const After after = what_follows(c, f);
  const bool next = after == After::kSegment;
  const bool starved = after == After::kNothing;
  const double length = m.g.length;
  auto count_underrun = [&] {
    if (m.underrun) return;
    m.underrun = true;
    ++c.path.underruns;
    motion_event(c, "underrun seq=" + std::to_string(m.seq));
  };
  auto finish = [&](double exit, double used) {
    m.s = length;
    place_axes(c, m);
    r.v = exit;
    r.exit_vel = axis_velocities(m, m.s, exit);
    c.path.clock += used;
    c.path.last_end = c.path.clock;
    ++c.path.done;
    r.move.reset();
    return dt - used;
  };

  double v = r.v;
  if (m.timed_ms >= 0) {  // no velocity: constant speed for its time
    const double rem = std::max(0.0, length - m.s);
    if (m.timed_ms == 0 || rem <= kEndSlack) return finish(0, 0);
    v = ovr > 0 ? length / m.timed_ms : 0;
    if (v > 0 && v * dt >= rem) return finish(next ? v : 0, rem / v);
    m.s += v * dt;
    r.v = v;
    place_axes(c, m);
    return -1;
  }

  const double a = m.acc;
  const double vc = m.vel * ovr;
  const double ve_programmed = m.end_vel * ovr;
  const double ve = next ? ve_programmed : 0;  // with nothing after it, the path stops at its end
  // Ending near its end velocity, at it: what is left over is the end slack's rounding.
  const double slack_v = std::sqrt(4 * std::max(a, 0.0) * kEndSlack);
  auto onto_end = [&](double exit) { return std::abs(exit - ve) <= slack_v ? ve : exit; };
  double left = dt;
  for (int phase = 0; phase < 8 && left > 0; ++phase) {
    const double rem = std::max(0.0, length - m.s);
    if (rem <= kEndSlack) return finish(onto_end(v), dt - left);
    double q = 0;      // acceleration of this phase
    double tt = left;  // its time at most
    if (a <= 0) {      // no acceleration limit: every change at once
      v = vc;
      if (v <= 0) break;
    } else {
      const double brake_sq = ve * ve + 2 * a * rem;  // the braking curve, squared
      // Braking for a stop must begin now, where the next segment would have
      // let it go on: an underrun (a wait after it is a programmed stop).
      if (starved && ve_programmed > 0 && v > 0 && v * v >= 2 * a * rem * (1 - 1e-9)) count_underrun();
      if (v > 0 && v * v >= brake_sq * (1 - 1e-9)) {
        q = -a;
        tt = std::min(left, v / a);
      } else if (v < vc) {
        q = a;
        const double peak = std::sqrt((v * v + brake_sq) / 2);  // where it meets the braking curve
        tt = std::min(left, (std::min(peak, vc) - v) / a);
      } else if (v > vc) {
        q = -a;
        tt = std::min(left, (v - vc) / a);
      } else {
        if (vc <= 0) break;  // standing in a hold
        tt = std::min(left, (brake_sq - vc * vc) / (2 * a * vc));
      }
      tt = std::max(tt, std::min(left, 1e-9));
    }
    const double d = v * tt + q * tt * tt / 2;
    if (d >= rem - kEndSlack) {
      const double root = std::sqrt(std::max(0.0, v * v + 2 * q * rem));
      const double t_end = v + root > 0 ? 2 * rem / (v + root) : 0;
      if (a <= 0 && starved && ve_programmed > 0) count_underrun();
      return finish(a <= 0 ? ve : onto_end(std::max(0.0, v + q * t_end)), dt - left + t_end);
    }
    m.s += d;
    v = std::max(0.0, v + q * tt);
    left -= tt;
  }
  r.v = v;
  place_axes(c, m);
  return -1;
}

void settle_path(Card &c, int f) {
  PathRun &r = c.path.runs[static_cast<std::size_t>(f - 1)];
  if (r.move) return;
  if (r.v > 0) motion_event(c, "stop fifo=" + std::to_string(f + 1));
  r.v = 0;
  r.exit_vel.fill(0);
}

bool path_moving(const Card &c) {
  if (!c.path.timing.kinematic) return false;
  const double ovr = override_factor(c);
  for (const PathRun &r : c.path.runs) {
    if (!r.move) continue;
    const Move &m = *r.move;
    if (r.v > 0 || m.g.length - m.s <= kEndSlack) return true;
    if (m.timed_ms >= 0 ? (m.timed_ms == 0 || ovr > 0) : m.vel * ovr > 0) return true;
  }
  return false;
}

PathState path_state(const Card &c) {
  const PathRun &r = c.path.runs[0];
  if (!r.move) return PathState::kIdle;
  return override_factor(c) <= 0 && r.v <= 0 ? PathState::kHolding : PathState::kRunning;
}

void drop_path(Card &c, int f) {
  PathRun &r = c.path.runs[static_cast<std::size_t>(f - 1)];
  if (!r.move) return;
  motion_event(c, "cleared fifo=" + std::to_string(f + 1) + " seq=" + std::to_string(r.move->seq));
  r.move.reset();
  r.v = 0;
  r.exit_vel.fill(0);
  // The next segment starts where the axes stand.
  for (int a = 0; a < c.axes; ++a) {
    const auto i = static_cast<std::size_t>(a);
    c.path.at[i] = std::llround(c.path.actual[i]);
  }
}

void sample_motion(Card &c) {
  if (!c.path.logging_motion) return;
  std::string line = "t=" + time_of(c.path.clock) + " pos=";
  for (int a = 0; a < c.axes; ++a) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.2f", a > 0 ? "," : "", c.path.actual[static_cast<std::size_t>(a)]);
    line += buf;
  }
  line += " v=" + number(c.path.runs[0].v);
  if (c.path.runs[1].move) line += " v3=" + number(c.path.runs[1].v);
  c.path.motion_lines.push_back(std::move(line));
}

}  // namespace qelemu
