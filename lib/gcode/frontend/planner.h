// The look-ahead planner of translated programs: the cruise and end velocity
// of every segment, chosen from the geometry so that the card never needs
// more than the path acceleration, and the program's time with acceleration.
//
// Units: "path units" are card counts divided by X's distance scale (machine
// units when every axis has the same scale), the length the card's path runs
// along; velocities are path units per second, accelerations per second².
//
// The rules (docs/gcode.md, "The planned path", has the user's version):
// - Corner: at a junction whose direction turns by phi, theta = pi - phi is
//   the angle at the corner (pi straight on, 0 a reversal).  The junction
//   velocity is the one whose circle, tangent to both directions at
//   `corner_tol` from the corner, is taken at the path acceleration a:
//     v² = a · δ · sin(θ/2) / (1 − sin(θ/2))
//   (the junction deviation of common controllers).  Straight on: no limit;
//   a reversal: 0.  a is the smaller of the two segments' accelerations.
//   Whatever the angle, the velocity of any axis then changes at the corner
//   by at most 2 v cos(θ/2) ≤ √(8 a δ).
// - Arc: the cruise velocity is capped so that v² / r ≤ a.
// - Axes: an axis that moves by a share u of the path's length runs at
//   v·u; the cruise velocity and the acceleration are capped so that no axis
//   exceeds `vellim` and `accellim` (arcs: both arc axes taken at share 1).
// - Passes: backward from the end of the window (velocity 0 there) so that
//   every segment can brake at a to the velocity its successor allows; forward
//   from the last committed velocity so that every segment's end can be
//   reached from its start.  A segment ends at the lower of the two.
// - Window: kWindow segments.  When it is full, its first kCommit segments are
//   committed, planned as if the path stopped at the end of the window, which
//   is safe (a later segment can only let them go faster, never slower); the
//   first uncommitted segment starts at the velocity they end with.  Every
//   segment is thus planned with at least kWindow - kCommit segments of
//   look-ahead, memory is bounded and time is linear in the segment count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "gcode/state.h"

namespace qel::gcode::frontend {

inline constexpr int kPlanAxes = 5;  // X Y Z A B

// What the planner decides for one output line (a segment).
struct PlannedSegment {
  std::int32_t line = 0;  // output line index
  double vel = 0;         // cruise velocity, path units/s
  double end_vel = 0;     // velocity at its end, path units/s
  double acc = 0;         // path acceleration, path units/s²
  double seconds = 0;     // its time on the card's trapezoidal profile
};

// A segment as the translator hands it over.
struct PlanInput {
  std::int32_t line = 0;
  double length = 0;                        // path units
  std::array<double, kPlanAxes> dir_in{};   // unit tangent at its start
  std::array<double, kPlanAxes> dir_out{};  // unit tangent at its end
  std::array<double, kPlanAxes> share{};    // largest |tangent| of each axis along it
  double vel = 0;                           // the velocity asked for (feed or rapid), path units/s
  double acc = 0;                           // the path acceleration of its kind, path units/s²
  double radius = 0;                        // arcs: radius in path units; 0 for lines
  bool exact_stop = false;                  // it ends at velocity 0 (G61)
};

// Per-axis limits in path units (0: none).
struct PlanLimits {
  std::array<double, kPlanAxes> vel{};
  std::array<double, kPlanAxes> acc{};
};

// Seconds of a segment of `length` on the card's profile: starting at v0,
// towards cruise vc, braking at a to v1 at its end (a <= 0: at vc throughout).
double ProfileSeconds(double length, double v0, double vc, double v1, double a);

// Junction velocity limit of the corner between directions `in` and `out`.
double CornerVelocity(const std::array<double, kPlanAxes> &in, const std::array<double, kPlanAxes> &out,
                      double acc, double corner_tol);

class Planner {
 public:
  static constexpr std::size_t kWindow = 256;
  static constexpr std::size_t kCommit = 128;

  using Sink = std::function<void(const PlannedSegment &)>;
  Planner(const PlanLimits &limits, Sink sink) : limits_(limits), sink_(std::move(sink)) {}

  // The corner tolerance for the segments added from now on (path units).
  void SetCornerTolerance(double tol) { corner_tol_ = tol; }
  // Adds a segment; may commit earlier ones to the sink.
  void Add(const PlanInput &in);
  // The path stops here (a dwell, a spindle or coolant change, the end):
  // everything held is committed, ending at velocity 0.
  void Stop();

  // Seconds of what was committed.
  double Seconds() const { return seconds_; }
  // Seconds the committed segments take at the same cruise velocities when
  // each one stops at its end.
  double ExactStopSeconds() const { return exact_seconds_; }

 private:
  struct Held {
    PlanInput in;
    double vmax = 0;      // cruise cap
    double acc = 0;       // acceleration after the axis caps
    double junction = 0;  // limit of the velocity at its start
    double start = 0;     // planned velocity at its start
  };
  void Commit(std::size_t count);

  PlanLimits limits_;
  Sink sink_;
  double corner_tol_ = 0.01;
  std::deque<Held> held_;
  double entry_ = 0;     // velocity at the start of held_.front()
  bool stopped_ = true;  // the path stands before the next segment
  std::array<double, kPlanAxes> last_dir_{};
  double last_acc_ = 0, last_vmax_ = 0;
  double seconds_ = 0, exact_seconds_ = 0;
};

// The translator's side: its moves (machine units, positions as the card's
// counts will have them) to planned segments, written into `plan` at their
// output line (QELPlannedBlock: path units).
class PathPlan {
 public:
  using Position = std::array<double, kPlanAxes>;
  // False when the configuration gives no plan (no X scale, no timeScale).
  static bool Possible(const Config &machine);
  PathPlan(const Config &machine, double corner_tol, std::vector<QELPlannedBlock> *plan);

  // `alone`: the path stops before and after it (its start is not known).
  void Line(std::int32_t line, const Position &from, const Position &to, bool rapid, double feed, bool alone);
  void Arc(std::int32_t line, const Position &from, const Position &to, double cx, double cy, bool cw,
           double sweep, double feed);
  void Stop() { planner_.Stop(); }
  void ExactStop(bool on) { exact_ = on; }
  void CornerTolerance(double tol) { planner_.SetCornerTolerance(tol); }
  double Seconds() const { return planner_.Seconds(); }
  double ExactStopSeconds() const { return planner_.ExactStopSeconds(); }

 private:
  double Counts(int axis, double v) const;
  const Config &machine_;
  Planner planner_;
  bool exact_ = false;
};

}  // namespace qel::gcode::frontend
