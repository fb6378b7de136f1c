// The look-ahead planner: junction limits, the backward and forward passes
// over a window of segments, and the time of the card's trapezoidal profile.
#include "gcode/frontend/planner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qel::gcode::frontend {

namespace {

constexpr double kInfinite = std::numeric_limits<double>::infinity();
constexpr double kStraight = 1e-12;  // 1 - sin(θ/2) below this: straight on, no limit
constexpr double kNoLength = 1e-9;   // path units: a segment this short does not move

// The cap of a cruise velocity or acceleration by a per-axis limit.
double AxisCap(double value, const std::array<double, kPlanAxes> &limit,
               const std::array<double, kPlanAxes> &share) {
  for (int k = 0; k < kPlanAxes; ++k) {
    const auto i = static_cast<std::size_t>(k);
    if (limit[i] > 0 && share[i] > 0) value = std::min(value, limit[i] / share[i]);
  }
  return value;
}

}  // namespace

double ProfileSeconds(double length, double v0, double vc, double v1, double a) {
  if (!(length > 0)) return 0;
  if (!(vc > 0)) return 0;
  if (!(a > 0)) return length / vc;
  v0 = std::min(v0, vc);
  v1 = std::min(v1, vc);
  const double peak_sq = (2 * a * length + v0 * v0 + v1 * v1) / 2;
  const double peak = std::sqrt(peak_sq);
  if (peak < std::max(v0, v1)) return 2 * length / (v0 + v1);  // cannot reach v1: ends above it
  if (peak <= vc) return (2 * peak - v0 - v1) / a;
  const double ramps = (2 * vc * vc - v0 * v0 - v1 * v1) / (2 * a);
  return (2 * vc - v0 - v1) / a + (length - ramps) / vc;
}

double CornerVelocity(const std::array<double, kPlanAxes> &in, const std::array<double, kPlanAxes> &out,
                      double acc, double corner_tol) {
  double cos_turn = 0;
  for (std::size_t k = 0; k < in.size(); ++k) cos_turn += in[k] * out[k];
  cos_turn = std::clamp(cos_turn, -1.0, 1.0);
  const double s = std::sqrt((1 + cos_turn) / 2);  // sin(θ/2), θ = pi - turn
  if (1 - s < kStraight) return kInfinite;
  if (!(acc > 0)) return kInfinite;  // no acceleration limit: the card changes velocity at once
  return std::sqrt(acc * std::max(0.0, corner_tol) * s / (1 - s));
}

void Planner::Add(const PlanInput &in) {
  Held h;
  h.in = in;
  h.acc = AxisCap(in.acc, limits_.acc, in.share);
  h.vmax = AxisCap(in.vel, limits_.vel, in.share);
  if (in.radius > 0 && h.acc > 0) h.vmax = std::min(h.vmax, std::sqrt(h.acc * in.radius));
  if (!(h.vmax > 0)) h.vmax = 0;
  const bool moves = in.length > kNoLength && h.vmax > 0;
  if (!moves) {
    // The card gives a segment that does not move no direction: taken at
    // speed, every axis would stop and start at once.  The path stops there.
    h.junction = 0;
    h.in.exact_stop = true;
    stopped_ = true;
  } else if (stopped_) {
    h.junction = 0;
  } else {
    const double a = std::min(last_acc_, h.acc);
    h.junction = std::min({CornerVelocity(last_dir_, in.dir_in, a, corner_tol_), last_vmax_, h.vmax});
  }
  if (moves) {
    last_dir_ = in.dir_out;
    last_acc_ = h.acc;
    last_vmax_ = h.vmax;
    stopped_ = h.in.exact_stop;
  }
  held_.push_back(h);
  if (held_.size() >= kWindow) Commit(kCommit);
}

void Planner::Stop() {
  Commit(held_.size());
  stopped_ = true;
}

void Planner::Commit(std::size_t count) {
  const std::size_t n = held_.size();
  if (n == 0) return;
  // Backward: the highest velocity at the end of each segment from which the
  // path can still stop at the end of the window.
  std::vector<double> end(n);
  double after = 0;  // what the successor can start at
  for (std::size_t i = n; i-- > 0;) {
    Held &h = held_[i];
    end[i] = h.in.exact_stop ? 0 : std::min(after, h.vmax);
    after = std::min(h.junction, std::sqrt(end[i] * end[i] + 2 * h.acc * h.in.length));
    if (!(h.acc > 0)) after = h.junction;
  }
  // Forward: from the velocity the path has, what each segment can reach.
  double v = std::min(entry_, held_.front().junction);
  if (held_.front().junction == 0) v = 0;
  count = std::min(count, n);
  for (std::size_t i = 0; i < count; ++i) {
    Held &h = held_[i];
    h.start = std::min(v, h.junction);
    const double reach = h.acc > 0 ? std::sqrt(h.start * h.start + 2 * h.acc * h.in.length) : kInfinite;
    const double exit = std::min(end[i], reach);
    PlannedSegment p;
    p.line = h.in.line;
    p.vel = h.vmax;
    p.end_vel = exit;
    p.acc = h.acc;
    p.seconds = ProfileSeconds(h.in.length, h.start, h.vmax, exit, h.acc);
    seconds_ += p.seconds;
    exact_seconds_ += ProfileSeconds(h.in.length, 0, h.vmax, 0, h.acc);
    sink_(p);
    v = exit;
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
  entry_ = v;
}

}  // namespace qel::gcode::frontend

namespace qel::gcode::frontend {

namespace {

PlanLimits LimitsOf(const Config &m) {
  PlanLimits l;
  for (std::size_t k = 0; k < kPlanAxes; ++k) {
    l.vel[k] = m.vellim > 0 ? m.vellim : 0;
    l.acc[k] = m.accellim > 0 ? m.accellim : 0;
  }
  return l;
}

}  // namespace

bool PathPlan::Possible(const Config &machine) {
  return machine.dist_scale[kAxisX] > 0 && machine.time_scale > 0 && machine.work_vel > 0;
}

PathPlan::PathPlan(const Config &machine, double corner_tol, std::vector<QELPlannedBlock> *plan)
    : machine_(machine), planner_(LimitsOf(machine), [plan](const PlannedSegment &p) {
        if (p.line >= 0 && static_cast<std::size_t>(p.line) < plan->size())
          (*plan)[static_cast<std::size_t>(p.line)] = QELPlannedBlock{p.vel, p.end_vel, p.acc};
      }) {
  planner_.SetCornerTolerance(corner_tol);
}

// A position in path units as the card will hold it: whole counts over X's scale.
double PathPlan::Counts(int axis, double v) const {
  const double scale = machine_.dist_scale[static_cast<std::size_t>(axis)];
  return scale > 0 ? std::round(v * scale) / machine_.dist_scale[kAxisX] : 0;
}

void PathPlan::Line(std::int32_t line, const Position &from, const Position &to, bool rapid, double feed,
                    bool alone) {
  PlanInput in;
  in.line = line;
  Position d{};
  double length2 = 0;
  for (int k = 0; k < kPlanAxes; ++k) {
    const auto i = static_cast<std::size_t>(k);
    d[i] = Counts(k, to[i]) - Counts(k, from[i]);
    length2 += d[i] * d[i];
  }
  in.length = std::sqrt(length2);
  for (std::size_t i = 0; i < kPlanAxes && in.length > 0; ++i) {
    in.dir_in[i] = in.dir_out[i] = d[i] / in.length;
    const double scale = machine_.dist_scale[i];
    // The axis's own units per path unit: its share of the path velocity.
    in.share[i] = scale > 0 ? std::fabs(in.dir_in[i]) * machine_.dist_scale[kAxisX] / scale : 0;
  }
  in.vel = rapid ? machine_.fast_vel : feed;
  in.acc = rapid ? machine_.fast_acc : machine_.work_acc;
  in.exact_stop = exact_ || alone;
  if (alone) planner_.Stop();
  planner_.Add(in);
}

void PathPlan::Arc(std::int32_t line, const Position &from, const Position &to, double cx, double cy, bool cw,
                   double sweep, double feed) {
  PlanInput in;
  in.line = line;
  const double sx = Counts(kAxisX, from[0]), sy = Counts(kAxisY, from[1]);
  const double ex = Counts(kAxisX, to[0]), ey = Counts(kAxisY, to[1]);
  const double x = Counts(kAxisX, cx), y = Counts(kAxisY, cy);
  in.radius = std::hypot(sx - x, sy - y);
  in.length = in.radius * sweep;
  const double turn = cw ? -1 : 1;
  if (in.radius > 0) {
    in.dir_in[0] = -turn * (sy - y) / in.radius;
    in.dir_in[1] = turn * (sx - x) / in.radius;
    const double re = std::hypot(ex - x, ey - y);
    if (re > 0) {
      in.dir_out[0] = -turn * (ey - y) / re;
      in.dir_out[1] = turn * (ex - x) / re;
    }
  }
  const double sy_scale = machine_.dist_scale[kAxisY];
  in.share[0] = 1;
  in.share[1] = sy_scale > 0 ? machine_.dist_scale[kAxisX] / sy_scale : 0;
  in.vel = feed;
  in.acc = machine_.work_acc;
  in.exact_stop = exact_;
  planner_.Add(in);
}

}  // namespace qel::gcode::frontend
