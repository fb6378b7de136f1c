// The G-code front end: modal state, the order of execution within a block,
// and the blocks it writes for the interpreter.
#include "gcode/frontend/translate.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <set>

#include "gcode/frontend/block.h"
#include "gcode/frontend/codes.h"
#include "gcode/frontend/config_lint.h"
#include "gcode/frontend/lexer.h"
#include "gcode/frontend/planner.h"
#include "gcode/gcode.h"
#include "gcode/number.h"
#include "gcode/text.h"

namespace qel::gcode::frontend {

namespace {

constexpr double kMmPerInch = 25.4;
constexpr int kAxes = 5;  // X Y Z A B, the interpreter's axis letters
constexpr char kAxisLetter[kAxes] = {'X', 'Y', 'Z', 'A', 'B'};
constexpr double kSame = 1e-9;          // machine units: positions this close are equal
constexpr double kRadiusShare = 0.001;  // radius mismatch allowed besides arcTol
constexpr double kMaxRatio = 32767.0;   // the feed ratio travels as 16.16
constexpr double kSecondsPerMinute = 60.0;
// Chords one helical arc may become: a whole turn of 1 m radius within the
// default 0.005 mm takes 994; a tolerance far below the machine's resolution
// would make one source line millions of blocks.  All helical arcs of one
// program together become at most kMaxProgramChords blocks.
constexpr double kMaxHelixChords = 10000;
constexpr std::int32_t kMaxProgramChords = 1000000;

// A word value that the interpreter's truncation turns into exactly `want`
// counts at `scale`: the plainest text that does, else the count's middle.
// No value when no text can be written.
std::optional<std::string> CountText(std::int64_t want, double scale) {
  auto gives = [&](const std::string &s) {
    std::optional<double> v = ReadWordNumber(s);
    return v && Trunc32(*v * scale) == want;
  };
  for (int decimals : {3, 4, 5, 6, 8, 10}) {
    std::optional<std::string> s = Fixed(static_cast<double>(want) / scale, decimals);
    if (s && gives(*s)) return s;
  }
  const double middle = static_cast<double>(want) + (want > 0 ? 0.5 : want < 0 ? -0.5 : 0.0);
  return Fixed(middle / scale, 12);
}

struct Point {
  double x = 0, y = 0;
};

double Dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Angle swept from a to b around c, in (0, 2 pi]; clockwise sweeps positive too.
double Sweep(Point c, Point a, Point b, bool cw) {
  const double ta = std::atan2(a.y - c.y, a.x - c.x);
  const double tb = std::atan2(b.y - c.y, b.x - c.x);
  double d = cw ? ta - tb : tb - ta;
  while (d <= 0) d += 2 * std::numbers::pi;
  while (d > 2 * std::numbers::pi) d -= 2 * std::numbers::pi;
  return d;
}

// True when a line holds more than comments, blanks, % and line numbers.
bool HasCode(std::string_view text) {
  SourceBlock b;
  LexError e;
  return !ReadSourceLine(text, &b, &e) || !b.empty || b.program_number;
}

class Translator {
 public:
  Translator(const Settings &s, Translation &t) : s_(s), t_(t) {
    if (s.plan && s.have_config && PathPlan::Possible(s.machine))
      plan_.emplace(s.machine, s.corner_tol, &t.plan);
  }

  // One source line; false when the translation ends here.
  bool Line(std::string_view text, std::int32_t line);

  void Finish();

 private:
  using Targets = std::array<std::optional<double>, kAxes>;  // machine units

  bool Refuse(const std::string &code, const std::string &why) {
    t_.report.push_back({line_, true, code, why});
    t_.refused_line = line_;
    return false;
  }
  void Note(const std::string &code, const std::string &why) {
    if (noted_.insert(code).second) t_.report.push_back({line_, false, code, why});
  }
  void Out(const std::string &block) {
    t_.text += block;
    t_.text += '\n';
    t_.map.push_back(line_);
    if (plan_) t_.plan.push_back({});
    produced_ = true;
  }

  double Scale(int axis) const {
    return s_.have_config ? s_.machine.dist_scale[static_cast<std::size_t>(axis)] : 0;
  }
  // Program value of an axis word to machine units (A and B are angles).
  double ToMachine(int axis, double v) const { return axis < 3 ? v * unit_ : v; }

  bool Counts(double machine, int axis, std::int64_t *out) {
    const double c = std::round(machine * Scale(axis));
    if (!(std::fabs(c) <= std::numeric_limits<std::int32_t>::max()))
      return Refuse(std::string(1, kAxisLetter[axis]), "the position is beyond the card's 32-bit range");
    *out = static_cast<std::int64_t>(c);
    return true;
  }
  // The word text of an axis at `target`, absolute or as the step from pos_.
  bool AxisText(int axis, double target, std::string *out);
  // *out = text, or a refusal of `code` when the value cannot be written.
  bool Written(std::optional<std::string> text, const std::string &code, std::string *out);
  // False (refused) when the axis's distance scale is outside the sane range.
  bool ScaleSane(int axis);
  // False (refused) when timeScale is outside the sane range.
  bool TimeScaleSane(const std::string &code);
  bool OffsetText(int axis, double centre, double end, std::string *out);

  bool Distance(bool absolute) {
    if (emitted_absolute_ != absolute) Out(absolute ? "G90" : "G91");
    emitted_absolute_ = absolute;
    return true;
  }
  // " F<ratio>" when the ratio to send differs from the one in force.
  bool FeedWord(bool rapid, std::string *out);
  bool Move(bool rapid, const Targets &to);
  bool Arc(bool cw, const SourceBlock &b, const Targets &to);
  bool ArcPiece(bool cw, Point end, Point centre, double z);
  bool Track(const Targets &to, double velocity, int kind, double arc_length = -1);

  // What the checks decided of a block's motion.
  struct BlockMotion {
    std::int32_t mode = kNoCode;  // the motion mode in force after the block
    std::int32_t run = kNoCode;   // the motion the block runs, kNoCode: none
    bool axis_words = false;
    bool arc = false;  // run is G2 or G3
  };
  bool Codes(const SourceBlock &b);
  // The notes of a list of remarks, up to its refusal.
  bool Remarks(const std::vector<Remark> &remarks);
  bool Check(const SourceBlock &b, const BlockCodes &c, BlockMotion *motion);
  // The rules of Check.
  bool CheckToolLength(const SourceBlock &b, const BlockCodes &c);
  bool CheckModeWords(const SourceBlock &b, const BlockCodes &c);
  bool CheckMotion(const SourceBlock &b, const BlockCodes &c, BlockMotion *motion);
  bool CheckSpindleSpeed(double speed);
  bool Emit(const SourceBlock &b, const BlockCodes &c, const BlockMotion &motion);
  // The steps of Emit, in their order.
  bool SpindleSpeed(double speed);
  void MachineCodes(const BlockCodes &c);
  bool Dwell(const std::optional<double> &p);
  void Modes(const SourceBlock &b, const BlockCodes &c);
  bool Motion(const SourceBlock &b, const BlockMotion &motion);

  // The plan of the segment just written (its output line is the last one).
  PathPlan::Position PlanFrom() const { return pos_; }
  PathPlan::Position PlanTo(const Targets &to) const {
    PathPlan::Position p = pos_;
    for (std::size_t k = 0; k < p.size(); ++k) p[k] = to[k].value_or(p[k]);
    return p;
  }
  // False when the move starts an axis from where the program never put it:
  // its length and direction are not known, so the path stops before and after.
  bool StartKnown(const Targets &to) const {
    for (std::size_t k = 0; k < to.size(); ++k)
      if (to[k] && !known_[k]) return false;
    return true;
  }
  std::int32_t LastLine() const { return static_cast<std::int32_t>(t_.map.size()) - 1; }
  // The feed conversion: the programmed feed (program units per minute) as
  // the path velocity it asks for, machine units per second; 0 before any F.
  double FeedPerSecond() const { return feed_ ? *feed_ * unit_ / kSecondsPerMinute : 0; }

  const Settings &s_;
  Translation &t_;
  std::int32_t line_ = 0;
  bool produced_ = false;
  std::set<std::string> noted_;

  // Program state.
  double unit_ = 1.0;   // program unit in machine units
  int units_seen_ = 0;  // bit 1: G20, bit 2: G21
  bool absolute_ = true;
  std::int32_t motion_ = kNoCode;  // kG0 .. kG3, or none (none yet, or G80)
  std::optional<double> feed_;     // program units per minute, as written
  std::array<double, kAxes> pos_{};
  std::array<bool, kAxes> known_{};
  bool ended_ = false;

  // What the interpreter is in.
  bool emitted_absolute_ = true;
  double emitted_ratio_ = std::numeric_limits<double>::quiet_NaN();
  bool continuous_ = false;

  std::optional<PathPlan> plan_;  // none without a configuration
  double dwell_seconds_ = 0;
  double dwell_between_ = 0;  // dwells between the first segment and the last
  double dwell_pending_ = 0;  // dwells since the last segment
  bool moved_ = false;
};

bool Translator::Written(std::optional<std::string> text, const std::string &code, std::string *out) {
  if (!text) return Refuse(code, "the value cannot be written as a number word (too large or not finite)");
  *out = std::move(*text);
  return true;
}

bool Translator::ScaleSane(int axis) {
  const double scale = Scale(axis);
  if (scale == 0) return true;  // no scale: the value is written as it stands
  const std::string fault = ScaleFault(scale, kMinDistScale, kMaxDistScale);
  if (fault.empty()) return true;
  return Refuse(std::string(1, kAxisLetter[axis]), std::string(1, kAxisLetter[axis]) + "distScale " + fault);
}

bool Translator::AxisText(int axis, double target, std::string *out) {
  const double scale = Scale(axis);
  const std::string letter(1, kAxisLetter[axis]);
  if (!ScaleSane(axis)) return false;
  if (scale == 0)
    return Written(Fixed(absolute_ ? target : target - pos_[static_cast<std::size_t>(axis)], 6), letter, out);
  std::int64_t to = 0, from = 0;
  if (!Counts(target, axis, &to) || !Counts(pos_[static_cast<std::size_t>(axis)], axis, &from)) return false;
  return Written(CountText(absolute_ ? to : to - from, scale), letter, out);
}

bool Translator::OffsetText(int axis, double centre, double end, std::string *out) {
  const double scale = Scale(axis);
  const std::string code(1, axis == 0 ? 'I' : 'J');
  if (!ScaleSane(axis)) return false;
  if (scale == 0) return Written(Fixed(centre - end, 6), code, out);
  std::int64_t c = 0, e = 0;
  if (!Counts(centre, axis, &c) || !Counts(end, axis, &e)) return false;
  return Written(CountText(c - e, scale), code, out);
}

bool Translator::TimeScaleSane(const std::string &code) {
  const std::string fault = ScaleFault(s_.machine.time_scale, kMinTimeScale, kMaxTimeScale);
  return fault.empty() || Refuse(code, "timeScale " + fault);
}

bool Translator::FeedWord(bool rapid, std::string *out) {
  out->clear();
  if (!s_.have_config) {
    Note("F", "no configuration: feed words are not converted and the card runs at workVel");
    return true;
  }
  double ratio = 1.0;
  if (!rapid) {
    if (!feed_) return Refuse("F", "a feed move before any feed rate was given");
    if (*feed_ <= 0) return Refuse("F" + Shown(*feed_, 4), "a feed move at feed rate 0");
    const double per_second = FeedPerSecond();
    if (s_.machine.vellim > 0 && per_second > s_.machine.vellim)
      return Refuse("F" + Shown(*feed_, 4), "the feed rate is above the configured velocity limit vellim = " +
                                                Shown(s_.machine.vellim, 6) + " units/s");
    if (!(s_.machine.work_vel > 0))
      return Refuse("F", "workVel is not above 0 in the configuration: a feed rate cannot be converted");
    ratio = per_second / s_.machine.work_vel;
    if (ratio > kMaxRatio) return Refuse("F" + Shown(*feed_, 4), "the feed rate is too far above workVel");
    if (!TimeScaleSane("F")) return false;
    for (int a = 0; a < kAxes; ++a) {
      if (!(Scale(a) > 0)) continue;
      if (per_second * Scale(a) / s_.machine.time_scale * kFixedOne > kInt32Max)
        return Refuse("F" + Shown(*feed_, 4),
                      std::string("the feed rate is beyond the card's 32-bit velocity on ") + kAxisLetter[a] +
                          " (feed x " + kAxisLetter[a] + "distScale / timeScale x 65536)");
    }
  }
  std::string text;
  if (!Written(Fixed(ratio, 9), "F", &text)) return false;
  const double sent = ReadWordNumber(text).value_or(0);
  if (!(sent == emitted_ratio_)) *out = " F" + text;
  emitted_ratio_ = sent;
  return true;
}

// Position, box, length and time after a move at `velocity` (machine units per second).
bool Translator::Track(const Targets &to, double velocity, int kind, double arc_length) {
  double length2 = 0;
  for (int a = 0; a < 3; ++a) {
    const auto k = static_cast<std::size_t>(a);
    if (to[k] && known_[k]) length2 += (*to[k] - pos_[k]) * (*to[k] - pos_[k]);
  }
  const double length = arc_length >= 0 ? arc_length : std::sqrt(length2);
  t_.summary.path_length += length;
  if (moved_) dwell_between_ += dwell_pending_;
  dwell_pending_ = 0;
  moved_ = true;
  if (velocity > 0) t_.summary.seconds += length / velocity;
  for (int a = 0; a < kAxes; ++a) {
    const auto k = static_cast<std::size_t>(a);
    if (!to[k]) continue;
    pos_[k] = *to[k];
    known_[k] = true;
    if (a < 3) {
      Summary &m = t_.summary;
      if (!m.have_box) {
        m.box_min.fill(std::numeric_limits<double>::infinity());
        m.box_max.fill(-std::numeric_limits<double>::infinity());
        m.have_box = true;
      }
      m.box_min[k] = std::min(m.box_min[k], pos_[k]);
      m.box_max[k] = std::max(m.box_max[k], pos_[k]);
    }
  }
  (kind == 0   ? t_.summary.rapids
   : kind == 1 ? t_.summary.lines
   : kind == 2 ? t_.summary.arcs
               : t_.summary.helix_chords)++;
  return true;
}

bool Translator::Move(bool rapid, const Targets &to) {
  std::string feed;
  if (!FeedWord(rapid, &feed)) return false;
  std::string block = rapid ? "G00" : "G01";
  bool any = false;
  for (int a = 0; a < kAxes; ++a) {
    if (!to[static_cast<std::size_t>(a)]) continue;
    std::string v;
    if (!AxisText(a, *to[static_cast<std::size_t>(a)], &v)) return false;
    block += ' ';
    block += kAxisLetter[a];
    block += v;
    any = true;
  }
  if (!any) return true;
  Distance(absolute_);
  Out(block + feed);
  if (plan_) plan_->Line(LastLine(), PlanFrom(), PlanTo(to), rapid, FeedPerSecond(), !StartKnown(to));
  const double velocity = rapid ? s_.machine.fast_vel : FeedPerSecond();
  return Track(to, velocity, rapid ? 0 : 1);
}

// One arc of the interpreter from pos_ to `end` in the XY plane at height z.
bool Translator::ArcPiece(bool cw, Point end, Point centre, double z) {
  std::string feed, x, y, i, j;
  if (!FeedWord(false, &feed)) return false;
  if (!AxisText(0, end.x, &x) || !AxisText(1, end.y, &y) || !OffsetText(0, centre.x, end.x, &i) ||
      !OffsetText(1, centre.y, end.y, &j))
    return false;
  Distance(absolute_);
  Out(std::string(cw ? "G02" : "G03") + " X" + x + " Y" + y + " I" + i + " J" + j + feed);
  const Point start{pos_[0], pos_[1]};
  const double length = Dist(start, centre) * Sweep(centre, start, end, cw);
  Targets to;
  to[0] = end.x;
  to[1] = end.y;
  to[2] = z;
  if (plan_)
    plan_->Arc(LastLine(), PlanFrom(), PlanTo(to), centre.x, centre.y, cw, Sweep(centre, start, end, cw),
               FeedPerSecond());
  return Track(to, FeedPerSecond(), 2, length);
}

bool Translator::Arc(bool cw, const SourceBlock &b, const Targets &to) {
  const char *name = cw ? "G2" : "G3";
  if (to[3] || to[4]) return Refuse(name, "an arc cannot move the A or B axis");
  if (absolute_ && (!known_[0] || !known_[1]))
    return Refuse(name, "the arc's start point is not known: no X and Y position was set before it");
  const Point start{pos_[0], pos_[1]};
  const Point end{to[0].value_or(pos_[0]), to[1].value_or(pos_[1])};
  const double z0 = pos_[2];
  const double z1 = to[2].value_or(z0);
  const bool helical = to[2] && std::fabs(z1 - z0) > kSame;
  if (to[2] && !helical) Note("Z", "Z on an XY arc that does not change it: dropped");
  if (b.Get('K')) Note("K", "K on an XY arc: dropped");
  const bool has_ij = b.Get('I') || b.Get('J');
  Point centre;
  const double chord = Dist(start, end);
  if (b.Get('R')) {
    if (has_ij) return Refuse(name, "an arc with both R and I/J");
    const double r = *b.Get('R') * unit_;
    if (chord < kSame) return Refuse("R", "an R arc whose end is its start: a full circle needs I and J");
    double h2 = r * r - chord * chord / 4;
    if (h2 < 0) {
      if (std::sqrt(-h2) > std::max(s_.arc_tol, kRadiusShare * std::fabs(r)))
        return Refuse("R", "the radius is smaller than half the distance from start to end");
      h2 = 0;
    }
    const double h = std::sqrt(h2) * ((cw == (r > 0)) ? -1 : 1);
    const Point m{(start.x + end.x) / 2, (start.y + end.y) / 2};
    centre = {m.x - h * (end.y - start.y) / chord, m.y + h * (end.x - start.x) / chord};
  } else {
    if (!has_ij) return Refuse(name, "an arc without I, J or R");
    centre = {start.x + b.Get('I').value_or(0) * unit_, start.y + b.Get('J').value_or(0) * unit_};
  }
  const double r0 = Dist(start, centre), r1 = Dist(end, centre);
  if (r0 < kSame) return Refuse(name, "an arc of radius 0");
  if (std::fabs(r0 - r1) > std::max(s_.arc_tol, kRadiusShare * r0))
    return Refuse(name, "start and end radii differ by " + Shown(std::fabs(r0 - r1), 6) +
                            " machine units, more than the arc tolerance");
  const bool full = chord < kSame;
  if (helical) {
    if (!(s_.helix_tol > 0)) return Refuse(name, "helical arc: refused by the configuration (helixTol = 0)");
    Note("helix", "helical arcs are sent as G01 chords within helixTol = " + Shown(s_.helix_tol, 6));
    const double sweep = full ? 2 * std::numbers::pi : Sweep(centre, start, end, cw);
    const double step = 2 * std::acos(std::max(-1.0, 1 - s_.helix_tol / r0));
    const double chords = std::ceil(sweep / step);
    if (!(chords <= kMaxHelixChords))
      return Refuse(name, "helical arc: within helixTol = " + Shown(s_.helix_tol, 9) + " it takes " +
                              (std::isfinite(chords) ? Shown(chords, 0) : std::string("endless")) +
                              " chords, more than " + Shown(kMaxHelixChords, 0) + ": raise helixTol");
    if (t_.summary.helix_chords > kMaxProgramChords - static_cast<std::int32_t>(chords))
      return Refuse(name, "helical arc: the program's helical arcs take more than " +
                              std::to_string(kMaxProgramChords) +
                              " chords within helixTol = " + Shown(s_.helix_tol, 9) + ": raise helixTol");
    const auto n = static_cast<int>(chords);
    const double t0 = std::atan2(start.y - centre.y, start.x - centre.x);
    for (int k = 1; k <= n; ++k) {
      const double f = static_cast<double>(k) / n;
      const double t = t0 + (cw ? -1 : 1) * sweep * f;
      Targets p;
      p[0] = k == n ? end.x : centre.x + r0 * std::cos(t);
      p[1] = k == n ? end.y : centre.y + r0 * std::sin(t);
      p[2] = z0 + (z1 - z0) * f;
      std::string feed;
      if (!FeedWord(false, &feed)) return false;
      std::string x, y, z;
      if (!AxisText(0, *p[0], &x) || !AxisText(1, *p[1], &y) || !AxisText(2, *p[2], &z)) return false;
      Distance(absolute_);
      Out("G01 X" + x + " Y" + y + " Z" + z + feed);
      if (plan_) plan_->Line(LastLine(), PlanFrom(), PlanTo(p), false, FeedPerSecond(), !StartKnown(p));
      Track(p, FeedPerSecond(), 3);
    }
    return true;
  }
  if (full) {
    const Point half{2 * centre.x - start.x, 2 * centre.y - start.y};
    if (!ArcPiece(cw, half, centre, z0)) return false;
  }
  return ArcPiece(cw, end, centre, z0);
}

// A block: its codes classified, checked, then run in the order of execution
// of RS274 (block.h).
bool Translator::Codes(const SourceBlock &b) {
  const BlockCodes c = ClassifyBlock(b);
  BlockMotion motion;
  return Check(b, c, &motion) && Emit(b, c, motion);
}

bool Translator::Remarks(const std::vector<Remark> &remarks) {
  for (const Remark &r : remarks) {
    if (r.refusal) return Refuse(r.code, r.why);
    Note(r.code, r.why);
  }
  return true;
}

// The refusals that need no output, in the order that decides which fault of
// a block is reported: words of axes the card lacks, the G codes, the words
// no translated code uses, the M codes, the tool length, the words of the
// modes, the motion, the spindle speed.
bool Translator::Check(const SourceBlock &b, const BlockCodes &c, BlockMotion *motion) {
  for (char letter : {'C', 'U', 'V', 'W'})
    if (b.Get(letter))
      return Refuse(std::string(1, letter), "the card's interpreter drives X, Y, Z, A and B only");
  if (b.Get('E')) return Refuse("E", "E is not a milling word");
  if (!Remarks(c.g_remarks)) return false;
  if (b.Get('D')) return Refuse("D", "D selects cutter compensation, which is not supported");
  if (b.Get('L')) return Refuse("L", "L has no use in the translated codes");
  return Remarks(c.m_remarks) && CheckToolLength(b, c) && CheckModeWords(b, c) && CheckMotion(b, c, motion) &&
         (!b.Get('S') || CheckSpindleSpeed(*b.Get('S')));
}

bool Translator::CheckToolLength(const SourceBlock &b, const BlockCodes &c) {
  if (!c.tool_length) return !b.Get('H') || Refuse("H", "H without G43");
  const std::optional<double> &h = b.Get('H');
  if (!h || *h != 0)
    return Refuse("G43", "a tool length offset of an unknown or nonzero length: the card applies none");
  Note("G43", "tool length offset H0: zero, passed without effect");
  return true;
}

// P is G4's time or G64's corner tolerance; Q is G64's, dropped.
bool Translator::CheckModeWords(const SourceBlock &b, const BlockCodes &c) {
  const bool blending = c.path == kG64;
  if (b.Get('P') && !c.dwell && !blending) return Refuse("P", "P has no use in this block");
  if (b.Get('Q') && !blending) return Refuse("Q", "Q has no use in this block");
  if (blending && b.Get('Q')) Note("G64Q", "G64 Q (naive cam tolerance): dropped");
  if (blending && b.Get('P') && *b.Get('P') < 0) return Refuse("G64P", "a negative corner tolerance");
  return true;
}

bool Translator::CheckMotion(const SourceBlock &b, const BlockCodes &c, BlockMotion *motion) {
  for (char letter : kAxisLetter) motion->axis_words = motion->axis_words || b.Get(letter).has_value();
  // G80 ends a canned cycle (never on) and the motion mode, unless the block
  // names its own motion code, as Fanuc-style preambles write G0 ... G80.
  motion->mode = c.motion != kNoCode ? c.motion : c.motion_off ? kNoCode : motion_;
  motion->run = motion->axis_words || c.motion != kNoCode ? motion->mode : kNoCode;
  if (motion->axis_words && motion->run == kNoCode)
    return Refuse("X", "axis words without a motion code (G0, G1, G2 or G3) in force");
  motion->arc = motion->run == kG2 || motion->run == kG3;
  for (char letter : {'I', 'J', 'R'})
    if (b.Get(letter) && !motion->arc)
      return Refuse(std::string(1, letter), "arc words outside an arc block");
  if (b.Get('K') && !motion->arc) return Refuse("K", "K outside an XY arc block");
  return true;
}

bool Translator::CheckSpindleSpeed(double speed) {
  if (speed < 0) return Refuse("S", "a negative spindle speed");
  const double main_scale = s_.have_config ? s_.machine.dist_scale[kAxisMain] : 0;
  if (!(main_scale > 0 && speed > 0)) return true;
  if (!TimeScaleSane("S")) return false;
  if (speed * main_scale / s_.machine.time_scale * kFixedOne > kInt32Max)
    return Refuse("S",
                  "the spindle speed is beyond the card's 32-bit velocity (S x MaindistScale / "
                  "timeScale x 65536)");
  return true;
}

bool Translator::Emit(const SourceBlock &b, const BlockCodes &c, const BlockMotion &motion) {
  // 1. feed, 2. spindle speed, 3. tool.
  if (b.Get('F')) feed_ = *b.Get('F');
  if (b.Get('S') && !SpindleSpeed(*b.Get('S'))) return false;
  if (b.Get('T')) Note("T", "tool selection: the card has no tool changer, T is dropped");
  // 4. tool change, spindle, coolant.
  MachineCodes(c);
  // 5. dwell (seconds).
  if (c.dwell && !Dwell(b.Get('P'))) return false;
  // 6. units, path mode, distance mode.
  Modes(b, c);
  // 7. motion.
  motion_ = motion.mode;
  if (!Motion(b, motion)) return false;
  // 8. program end.
  if (c.end != kNoCode) {
    Out(c.end == kM30 ? "M30" : "M02");
    ended_ = true;
    t_.end_line = line_;
  }
  return true;
}

bool Translator::SpindleSpeed(double speed) {
  std::string text;
  if (!Written(Fixed(speed, 6), "S", &text)) return false;
  Out(std::string(emitted_absolute_ ? "G90" : "G91") + " S" + text);
  return true;
}

void Translator::MachineCodes(const BlockCodes &c) {
  if (plan_ && (c.tool_change || !c.spindle.empty() || c.dwell || c.end != kNoCode)) plan_->Stop();
  if (c.tool_change) Out("M06");
  for (std::int32_t m : c.spindle) Out("M0" + std::to_string(m));
  for (std::int32_t m : c.coolant) Out("M0" + std::to_string(m));
}

bool Translator::Dwell(const std::optional<double> &p) {
  if (!p || *p < 0) return Refuse("G4", "a dwell needs P, its time in seconds, not below 0");
  if (*p > kMaxDwellSeconds)
    return Refuse("G4", "a dwell of more than " + Shown(kMaxDwellSeconds, 0) + " seconds");
  if (s_.have_config && *p > 0) {
    if (!TimeScaleSane("G4")) return false;
    if (*p * s_.machine.time_scale > kInt32Max)
      return Refuse("G4", "the dwell is beyond the card's 32-bit tick count (P x timeScale)");
  }
  std::string time;
  if (!Written(Fixed(*p, 6), "P", &time)) return false;
  if (*p > 0) Out("G04 P" + time);
  ++t_.summary.dwells;
  t_.summary.seconds += *p;
  dwell_seconds_ += *p;
  dwell_pending_ += *p;
  return true;
}

void Translator::Modes(const SourceBlock &b, const BlockCodes &c) {
  if (c.units != kNoCode) {
    unit_ = (c.units == kG20 ? kMmPerInch : 1.0) / s_.mm_per_unit;
    units_seen_ |= c.units == kG20 ? 1 : 2;
    if (std::fabs(unit_ - 1.0) > 1e-12) Note(GName(c.units), GRule(c.units).why);
  }
  if (c.path != kNoCode) {
    const bool continuous = c.path == kG64;
    if (continuous != continuous_) Out(continuous ? "G62" : "G60");
    continuous_ = continuous;
    if (plan_) {
      plan_->ExactStop(!continuous);
      if (continuous && b.Get('P')) plan_->CornerTolerance(*b.Get('P') * unit_);
    }
  }
  if (c.distance != kNoCode) absolute_ = c.distance == kG90;
}

bool Translator::Motion(const SourceBlock &b, const BlockMotion &motion) {
  if (motion.run != kNoCode && motion.axis_words) {
    Targets to;
    for (int a = 0; a < kAxes; ++a) {
      const std::optional<double> &w = b.Get(kAxisLetter[a]);
      if (!w) continue;
      const double v = ToMachine(a, *w);
      to[static_cast<std::size_t>(a)] = absolute_ ? v : pos_[static_cast<std::size_t>(a)] + v;
    }
    return motion.arc ? Arc(motion.run == kG2, b, to) : Move(motion.run == kG0, to);
  }
  // A full circle written with offsets only (G2 I-45).
  if (motion.arc && (b.Get('I') || b.Get('J') || b.Get('R'))) return Arc(motion.run == kG2, b, Targets{});
  return true;
}

bool Translator::Line(std::string_view text, std::int32_t line) {
  line_ = line;
  ++t_.summary.source_lines;
  if (ended_) return false;
  SourceBlock b;
  LexError e;
  if (!ReadSourceLine(text, &b, &e)) return Refuse(e.code, e.why);
  produced_ = false;
  if (!b.empty && !Codes(b)) return false;
  (produced_ ? t_.summary.translated_lines : t_.summary.dropped_lines)++;
  return true;
}

void Translator::Finish() {
  Summary &m = t_.summary;
  if (plan_) {
    plan_->Stop();
    m.planned = true;
    m.seconds = dwell_seconds_ + plan_->Seconds();
    m.exact_stop_seconds = dwell_seconds_ + plan_->ExactStopSeconds();
    m.path_seconds = dwell_between_ + plan_->Seconds();
  }
  const double k = units_seen_ == 1   ? kMmPerInch / s_.mm_per_unit
                   : units_seen_ == 2 ? 1.0 / s_.mm_per_unit
                                      : 1.0;
  m.box_unit = units_seen_ == 1 ? "in" : units_seen_ == 2 ? "mm" : "machine units";
  for (std::size_t a = 0; a < 3; ++a) {
    if (!std::isfinite(m.box_min[a])) m.box_min[a] = m.box_max[a] = 0;
    m.box_min[a] /= k;
    m.box_max[a] /= k;
  }
  m.path_length /= k;
}

}  // namespace

Settings SettingsFromConfig(std::string_view config_text) {
  Settings s;
  s.have_config = true;
  ParseConfig(config_text, &s.machine);
  std::optional<double> arc_tol, helix_tol, corner_tol;
  for (const ConfigEntry &e : ReadConfigEntries(config_text)) {
    const double v = ReadDecimalPrefix(e.value);
    if (SameKey(e.key, kKeyMmPerUnit) && v > 0) s.mm_per_unit = v;
    if (SameKey(e.key, kKeyArcTol) && v > 0) arc_tol = v;
    if (SameKey(e.key, kKeyHelixTol) && v >= 0) helix_tol = v;
    if (SameKey(e.key, kKeyCornerTol) && v >= 0) corner_tol = v;
  }
  s.arc_tol = arc_tol.value_or(kDefaultArcTolMm / s.mm_per_unit);
  s.helix_tol = helix_tol.value_or(kDefaultHelixTolMm / s.mm_per_unit);
  s.corner_tol = corner_tol.value_or(kDefaultCornerTolMm / s.mm_per_unit);
  return s;
}

Translation Translate(std::string_view program, const Settings &settings) {
  program = program.substr(0, program.find('\0'));
  Translation t;
  Translator tr(settings, t);
  std::size_t p = 0;
  std::int32_t line = 0;
  bool going = true;
  std::int32_t left = 0;
  while (p < program.size()) {
    const std::size_t e = qel::gcode::text::LineEndFrom(program, p);
    const std::string_view text = program.substr(p, e - p);
    ++line;
    if (going) going = tr.Line(text, line);
    if (!going && t.refused_line == 0 && HasCode(text)) ++left;
    p = qel::gcode::text::NextLineStart(program, e);
  }
  tr.Finish();
  t.complete = t.refused_line == 0;
  if (t.complete && left > 0) {
    Diagnostic d{t.end_line, false, "M2/M30",
                 std::to_string(left) + " line" + (left == 1 ? "" : "s") + " after the program end not run"};
    t.report.push_back(d);
  }
  return t;
}

std::string ReportText(const std::vector<Diagnostic> &report) {
  std::string out;
  for (const Diagnostic &d : report)
    out +=
        std::to_string(d.line) + ": " + (d.refusal ? "refused: " : "note: ") + d.code + ": " + d.why + "\n";
  return out;
}

}  // namespace qel::gcode::frontend
