// Code handlers and word handlers: each block's words checked (checking mode)
// and turned into commands for card FIFO 2 (executing mode).  The code tables
// (codes.cpp) bind the code names to the handlers of handlers.h.
#include "gcode/handlers.h"

#include <algorithm>
#include <array>
#include <limits>

#include "gcode/card_ops.h"
#include "gcode/number.h"
#include "gcode/parser.h"
#include "gcode/refuse.h"
#include "gcode/stream.h"
#include "link/registers.h"
#include "params/params.h"

namespace qel::gcode {

namespace {

using card::kProgramFifo;

using reg::kAllOnes;
constexpr double kFixed = kFixedOne;  // velocities, accelerations and the feed ratio

using namespace reg;

const Config &Cfg(const Run &run) { return run.machine.config; }
QELHandle Card(const Run &run) { return run.machine.card; }
double Scale(const Run &run, int k) { return Cfg(run).dist_scale[static_cast<std::size_t>(k)]; }

[[nodiscard]] std::int32_t Write(Run &run, Register r, std::int64_t value, std::int32_t axis) {
  return card::Write(Card(run), r, value, axis, kProgramFifo);
}

std::int32_t SaturatedSum(std::int32_t a, std::int32_t b) {
  std::int64_t s = std::int64_t{a} + b;
  if (s > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (s < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(s);
}

// ---- Card actions shared by several codes and words ---------------------------

// Holds the host until card FIFO 2 has room (stream.h: the exact or the
// batched stream); false when the wait ran out (the run ends with error 9).
bool FifoRoomWait(Run &run) { return stream::RoomWait(run); }

// Sets (on) or clears a coolant output bit; a bit number of 16 or more is no output.
void CoolantBit(Run &run, unsigned bit, bool on) {
  if (bit >= kCoolantBits) return;
  auto mask = static_cast<std::uint16_t>(1u << bit);
  // Not examined: the coolant codes and the M word accept whatever the card
  // answers; an output that did not switch is no reason to hold the path.
  (void)card::WriteBits(Card(run), kOutputs, mask, on ? std::uint16_t{0} : mask, 0, kProgramFifo);
}

void CoolantOn1(Run &run) { CoolantBit(run, Cfg(run).Coolant1(), true); }
void CoolantOn2(Run &run) { CoolantBit(run, Cfg(run).Coolant2(), true); }
void CoolantOff(Run &run) {
  CoolantBit(run, Cfg(run).Coolant1(), false);
  CoolantBit(run, Cfg(run).Coolant2(), false);
}

void Spindle(Run &run, std::int32_t velocity) {
  // Not examined: the spindle codes accept whatever the card answers (the
  // spindle axis is no part of the path; the blocks after them go on).
  (void)card::MoveVelocity(Card(run), velocity, Cfg(run).axis_map[kAxisMain], kProgramFifo);
}

// ---- Word handlers (executing mode) -------------------------------------------

Outcome FeedWord(Run &run, const Word &w) {
  run.machine.feed_ratio = w.value;
  return Outcome::kAccepted;
}

Outcome SpindleWord(Run &run, const Word &w) {
  run.machine.spindle_velocity = Trunc32(Scale(run, kAxisMain) / Cfg(run).time_scale * w.value * kFixed);
  return Outcome::kAccepted;
}

Outcome AuxWord(Run &run, const Word &w) {
  switch (Trunc32(w.value)) {
    case 7:
      CoolantOn2(run);
      return Outcome::kAccepted;
    case 8:
      CoolantOn1(run);
      return Outcome::kAccepted;
    case 9:
      CoolantOff(run);
      return Outcome::kAccepted;
    default:
      return Refuse(run, w.pos, "an M word in a block can only be M7, M8 or M9");
  }
}

struct WordHandler {
  WordKind kind;
  Outcome (*run)(Run &, const Word &);
};
constexpr std::array<WordHandler, 3> kWordHandlers = {{
    {WordKind::kFeed, FeedWord},
    {WordKind::kSpindle, SpindleWord},
    {WordKind::kAux, AuxWord},
}};

// What each code takes, as its refusals name it.
constexpr const char *kLineWords = "X, Y, Z, A, B, F, S and M";
constexpr const char *kArcWords = "X, Y, Z, A, B, I, J, F, S and M";
constexpr const char *kDwellWords = "P";
constexpr const char *kNoWordsAtAll = "no words";
constexpr const char *kJumpWords = "N";
constexpr const char *kRepeatWords = "N and Q";
constexpr const char *kModeWords = "F, S and M";
constexpr const char *kHomeWords = "X, Y, Z, A and B";
constexpr const char *kZeroWords = "X, Y, Z, A, B, F, S and M";

// The block's code does not take word w; `takes` lists what it takes.
Outcome NotTaken(Run &run, const Word &w, const char *takes) {
  return Refuse(run, w.pos, Code(run), " does not take ", w.letter, " (it takes ", takes, ")");
}

// A block whose word reader gave no words, where its code needs some: the
// word the reader could not accept, or no words at all (at pos).
Outcome NoWords(Run &run, std::size_t pos, const WordList &words, const char *takes) {
  if (!words.fault.why.empty()) return Refuse(run, words.fault);
  return Refuse(run, pos, Code(run), " needs words (", takes, ")");
}

// Reads a block that takes words of one kind only (G04's P, G25's N).
Outcome ReadOnly(Run &run, std::size_t &pos, WordList &words, WordKind kind, const char *takes) {
  if (ReadWords(run.program.text, pos, words) == 0) return NoWords(run, pos, words, takes);
  for (int k = 0; k < words.count; ++k) {
    const Word &w = words.words[static_cast<std::size_t>(k)];
    if (w.kind != kind) return NotTaken(run, w, takes);
  }
  return Outcome::kAccepted;
}

// Runs word w by its word handler; a kind without one is a word the block's
// code does not take (`takes` lists what it takes).
Outcome RunWord(Run &run, const Word &w, const char *takes) {
  for (const WordHandler &h : kWordHandlers)
    if (h.kind == w.kind) return h.run(run, w);
  return NotTaken(run, w, takes);
}

// Runs the words of a block, in order, that `skip` does not select.
template <class Skip>
Outcome RunWords(Run &run, const WordList &words, Skip skip, const char *takes) {
  for (int k = 0; k < words.count; ++k) {
    const Word &w = words.words[static_cast<std::size_t>(k)];
    if (skip(w)) continue;
    if (const Outcome o = RunWord(run, w, takes); o != Outcome::kAccepted) return o;
  }
  return Outcome::kAccepted;
}

bool IsAxis(const Word &w) { return w.kind == WordKind::kAxis; }
bool SkipNone(const Word &) { return false; }

// ---- Motion blocks ----------------------------------------------------------------

// Segment slots of a block: the positions of its axis words and their axes.
struct Slots {
  int count = 0;
  std::array<std::int32_t, kProgramAxes> pos = {};
  std::array<int, kProgramAxes> axis = {};
};

void AddSlot(Run &run, Slots &s, const Word &w) {
  s.pos[static_cast<std::size_t>(s.count)] = Trunc32(w.value * Scale(run, w.axis));
  s.axis[static_cast<std::size_t>(s.count)] = w.axis;
  ++s.count;
}

// The writes before a segment, in order (stream.h sends them); returns the
// status of the last one.
std::int32_t MoveSetup(Run &run, const Slots &s, double acc) {
  const Config &c = Cfg(run);
  std::array<ParamItem, 2 * kProgramAxes + 4> items;
  std::int32_t n = 0;
  auto add = [&](Register r, std::int64_t value, std::int32_t axis) {
    items[static_cast<std::size_t>(n++)] =
        params::MakeItem(r.number, axis, r.width, r.width == 1 ? value & 0xFFFF : value & 0xFFFFFFFF);
  };
  for (int i = 0; i < s.count; ++i) {
    const std::int16_t axis = c.axis_map[static_cast<std::size_t>(s.axis[static_cast<std::size_t>(i)])];
    add(SlotAxis(i), axis, 0);
    add(kAbsoluteFlag, run.machine.absolute == 1 ? kAllOnes : 0, axis);
  }
  add(kPathAcc, Trunc32(Scale(run, kAxisX) / c.time_scale / c.time_scale * acc * kFixed), 0);
  add(kPathFeed, Trunc32(run.machine.feed_ratio * kFixed), 0);
  add(kSlotCount, s.count, 0);
  add(kPathTrigger, kAllOnes, 0);
  return stream::Setup(run, items.data(), n);
}

std::int32_t PathVelocity(const Run &run, double vel) {
  return Trunc32(Scale(run, kAxisX) / Cfg(run).time_scale * vel * kFixed);
}

template <class Record>
void FillSegment(Record &rec, const Slots &s, std::int32_t vel, std::int32_t end_vel) {
  rec.vel = vel;
  rec.endVel = end_vel;
  rec.count = s.count;
  for (int i = 0; i < s.count; ++i) rec.pos[i] = s.pos[static_cast<std::size_t>(i)];
}

bool ExactStop(const Run &run) { return run.machine.path_mode == PathMode::kExactStop; }

// The plan of the block being run (QEL_GFunPlanned), or null: the dialect's own.
const QELPlannedBlock *PlanOf(const Run &run) {
  const Machine &m = run.machine;
  if (m.plan == nullptr || run.program.current >= m.plan_count) return nullptr;
  const QELPlannedBlock *p = &m.plan[run.program.current];
  return p->vel > 0 ? p : nullptr;
}

// A planned path velocity as a segment's field: the card multiplies the field
// by the feed ratio in force (as sent, 16.16), so it is divided by it here.
std::int32_t PlannedVelocity(const Run &run, double path_velocity) {
  const double ratio = Trunc32(run.machine.feed_ratio * kFixed) / kFixed;
  return ratio > 0 ? PathVelocity(run, path_velocity / ratio) : 0;
}

// The segment's vel and endVel: the plan's when the block has one, else the
// dialect's (`vel`, and `end_vel` in continuous mode, 0 in exact stop).
void SegmentVelocities(const Run &run, const QELPlannedBlock *plan, std::int32_t vel, std::int32_t end_vel,
                       std::int32_t *out_vel, std::int32_t *out_end) {
  if (plan != nullptr && PlannedVelocity(run, plan->vel) > 0) {
    *out_vel = PlannedVelocity(run, plan->vel);
    *out_end = std::min(*out_vel, PlannedVelocity(run, plan->endVel));
    return;
  }
  *out_vel = vel;
  *out_end = ExactStop(run) ? 0 : end_vel;
}

// G00 and G01.  A rapid move accepts whatever its setup and segment calls
// return (a segment the card refuses is left out and the program goes on,
// tests/gcode/two_axis_rapid); G01 fails on a failed setup (its last write)
// or segment, as arcs do.
Outcome Line(Run &run, std::size_t &pos, Mode mode, bool rapid) {
  WordList words;
  if (ReadWords(run.program.text, pos, words) == 0) return NoWords(run, pos, words, kLineWords);
  Slots s;
  for (int k = 0; k < words.count; ++k) {
    const Word &w = words.words[static_cast<std::size_t>(k)];
    if (IsAxis(w))
      AddSlot(run, s, w);
    else if (mode == Mode::kExecute && RunWord(run, w, kLineWords) != Outcome::kAccepted)
      return Outcome::kRefused;
  }
  if (mode == Mode::kCheck) return Outcome::kAccepted;
  const Config &c = Cfg(run);
  if (!FifoRoomWait(run)) return Outcome::kFailed;
  const QELPlannedBlock *plan = PlanOf(run);
  const double acc = plan != nullptr && plan->acc > 0 ? plan->acc : rapid ? c.fast_acc : c.work_acc;
  const std::int32_t setup = MoveSetup(run, s, acc);
  if (!rapid && setup != QEL_OK) return Outcome::kFailed;
  LineNWithVelRecord &rec = rapid ? run.machine.rapid : run.machine.line;
  const std::int32_t dialect_v = PathVelocity(run, rapid ? c.fast_vel : c.work_vel);
  std::int32_t v = 0, end_vel = 0;
  SegmentVelocities(run, plan, dialect_v, rapid ? PathVelocity(run, c.work_vel) : dialect_v, &v, &end_vel);
  FillSegment(rec, s, v, end_vel);
  const std::int32_t status = card::AddLine(Card(run), rec, kProgramFifo);
  return rapid || status == QEL_OK ? Outcome::kAccepted : Outcome::kFailed;
}

Outcome Arc(Run &run, std::size_t &pos, Mode mode, std::int32_t dir) {
  WordList words;
  if (ReadWords(run.program.text, pos, words) == 0) return NoWords(run, pos, words, kArcWords);
  Slots s;
  double i_value = 0, j_value = 0;
  for (int k = 0; k < words.count; ++k) {
    const Word &w = words.words[static_cast<std::size_t>(k)];
    if (IsAxis(w)) {
      if (s.count == 2)
        return Refuse(run, w.pos, Code(run),
                      " takes at most two axis words (an arc lies in the plane of its first two)");
      AddSlot(run, s, w);
    } else if (w.kind == WordKind::kArcI) {
      i_value = w.value;
    } else if (w.kind == WordKind::kArcJ) {
      j_value = w.value;
    } else if (mode == Mode::kExecute && RunWord(run, w, kArcWords) != Outcome::kAccepted) {
      return Outcome::kRefused;
    }
  }
  if (mode == Mode::kCheck) return Outcome::kAccepted;
  // An offset without its axis word is scaled as X (I) or Y (J) and added to 0.
  const std::int32_t i_off = Trunc32(i_value * Scale(run, s.count > 0 ? s.axis[0] : kAxisX));
  const std::int32_t j_off = Trunc32(j_value * Scale(run, s.count > 1 ? s.axis[1] : kAxisY));
  const Config &c = Cfg(run);
  if (!FifoRoomWait(run)) return Outcome::kFailed;
  const QELPlannedBlock *plan = PlanOf(run);
  if (MoveSetup(run, s, plan != nullptr && plan->acc > 0 ? plan->acc : c.work_acc) != QEL_OK)
    return Outcome::kFailed;
  ArcLineWithVelRecord &rec = dir == 0 ? run.machine.arc_cw : run.machine.arc_ccw;
  const std::int32_t dialect_v = PathVelocity(run, c.work_vel);
  std::int32_t v = 0, end_vel = 0;
  SegmentVelocities(run, plan, dialect_v, dialect_v, &v, &end_vel);
  FillSegment(rec, s, v, end_vel);
  rec.centre0 = SaturatedSum(i_off, s.pos[0]);
  rec.centre1 = SaturatedSum(j_off, s.pos[1]);
  rec.dir = dir;
  return card::AddArc(Card(run), rec, kProgramFifo) == QEL_OK ? Outcome::kAccepted : Outcome::kFailed;
}

// ---- Dwell and feed ratio ---------------------------------------------------------

Outcome Dwell(Run &run, std::size_t &pos, Mode mode) {
  WordList words;
  if (const Outcome read = ReadOnly(run, pos, words, WordKind::kDwell, kDwellWords);
      read != Outcome::kAccepted)
    return read;
  const std::int32_t ticks = Trunc32(words.words[0].value * Cfg(run).time_scale);
  if (mode == Mode::kCheck) return Outcome::kAccepted;
  if (!FifoRoomWait(run)) return Outcome::kFailed;
  if (ticks > 0 && card::WaitMask(Card(run), kDelayTimer, 0xFFFF, 0, static_cast<std::uint32_t>(ticks), 0,
                                  kProgramFifo) != QEL_OK)
    return Outcome::kFailed;
  return Outcome::kAccepted;
}

Outcome Feed(Run &run, std::size_t &pos, Mode mode, double step) {
  WordList words;
  // A word the reader refuses leaves the block without words, and that is
  // accepted: only words it could read count against G08 and G09.
  if (ReadWords(run.program.text, pos, words) > 0) return NotTaken(run, words.words[0], kNoWordsAtAll);
  if (mode == Mode::kCheck) return Outcome::kAccepted;
  double &ratio = run.machine.feed_ratio;
  if (step > 0) {
    if (!FifoRoomWait(run)) return Outcome::kFailed;
    ratio += step;
  } else {
    ratio += step;
    if (ratio < 0) ratio = 0;
  }
  return Write(run, kPathFeed, Trunc32(ratio * kFixed), 0) == QEL_OK ? Outcome::kAccepted : Outcome::kFailed;
}

// ---- Control flow -----------------------------------------------------------------

Block &Current(Run &run) { return run.program.blocks[run.program.current]; }

// Exactly one word, N (a letter is read once at most, so an N beside any
// other word is refused at that word).
Outcome Jump(Run &run, std::size_t &pos, Mode mode) {
  WordList words;
  if (const Outcome read = ReadOnly(run, pos, words, WordKind::kLineRef, kJumpWords);
      read != Outcome::kAccepted)
    return read;
  const std::int32_t target = Trunc32(words.words[0].value);
  Program &prog = run.program;
  if (mode == Mode::kCheck) {
    if (target == Current(run).line)
      return Refuse(run, words.words[0].pos, Code(run), " jumps to its own line");
    prog.jump_from.push_back(static_cast<std::int32_t>(prog.current));
    prog.jump_to.push_back(target);
    return Outcome::kAccepted;
  }
  const std::int32_t index = prog.Find(target);
  Current(run).next = index >= 0 ? index : static_cast<std::int32_t>(prog.blocks.size());
  return Outcome::kAccepted;
}

// Exactly the two words N and Q, in either order.
Outcome Repeat(Run &run, std::size_t &pos, Mode mode) {
  WordList words;
  if (ReadWords(run.program.text, pos, words) == 0) return NoWords(run, pos, words, kRepeatWords);
  const Word *n = nullptr;
  const Word *q = nullptr;
  for (int k = 0; k < words.count; ++k) {
    const Word &w = words.words[static_cast<std::size_t>(k)];
    if (w.kind == WordKind::kLineRef)
      n = &w;
    else if (w.kind == WordKind::kRepeat)
      q = &w;
    else
      return NotTaken(run, w, kRepeatWords);
  }
  if (n == nullptr || q == nullptr) return Refuse(run, words.words[0].pos, Code(run), " needs both N and Q");
  Program &prog = run.program;
  const std::int32_t target = Trunc32(n->value);
  const std::int32_t j = prog.Find(target);
  const bool before = j >= 0 && static_cast<std::size_t>(j) < prog.current;
  Block &block = Current(run);
  if (mode == Mode::kCheck) {
    if (!before)
      return Refuse(run, n->pos, Code(run), " repeats back to line ", target,
                    ", but no line before it has that number");
    block.repeat_count = Trunc32(q->value);
    block.repeat_counter = 0;
    return Outcome::kAccepted;
  }
  if (++block.repeat_counter < block.repeat_count) {
    block.next = j;
  } else {
    block.repeat_counter = 0;
  }
  return Outcome::kAccepted;
}

// ---- Modes ------------------------------------------------------------------------

template <void (*Set)(Machine &)>
Outcome ModeCode(Run &run, std::size_t &pos, Mode mode) {
  const std::string_view text = run.program.text;
  std::size_t p = pos;
  while (IsBlank(At(text, p))) ++p;
  WordList words;
  if (At(text, p) == 'G' || At(text, p) == 'g')
    pos = p;  // the next code is a block of its own
  else
    ReadWords(text, pos, words);  // a word it refuses leaves the block without words, and that is accepted
  if (mode == Mode::kCheck) return Outcome::kAccepted;
  Set(run.machine);
  return RunWords(run, words, SkipNone, kModeWords);
}

void SetExactStop(Machine &m) { m.path_mode = PathMode::kExactStop; }
void SetContinuous(Machine &m) { m.path_mode = PathMode::kContinuous; }
void SetAbsolute(Machine &m) { m.absolute = 1; }
void SetIncremental(Machine &m) { m.absolute = 0; }

// ---- Homing and return to zero ----------------------------------------------------

Outcome HomeAxes(Run &run, std::size_t &pos, Mode mode) {
  WordList words;
  ReadWords(run.program.text, pos, words);  // a word it refuses leaves no axes: nothing to home, accepted
  for (int k = 0; k < words.count; ++k) {
    const Word &w = words.words[static_cast<std::size_t>(k)];
    if (!IsAxis(w)) return NotTaken(run, w, kHomeWords);
  }
  if (mode == Mode::kCheck) return Outcome::kAccepted;
  const Config &c = Cfg(run);
  if (!FifoRoomWait(run)) return Outcome::kFailed;
  // Per axis, in this order on the wire: the home stop position, the cleared
  // home flag, the procedure, the wait for the flag.  homeType is judged by
  // the procedure call (card::Home refuses a kind outside 0..6 and sends
  // nothing), so a bad homeType still sends the first axis's two writes
  // before the block fails (tests/gcode/g74_bad_type): G74's traffic is
  // fixed in that order, and the two writes move nothing without the
  // procedure that would use them.
  for (int k = 0; k < words.count; ++k) {
    const std::int32_t a = words.words[static_cast<std::size_t>(k)].axis;  // the card axis: no axis map
    // Not examined, these two and the wait: only the procedure decides the
    // block.
    if (c.home_stop != 0) (void)Write(run, kHomeStopPosition, Trunc32(c.home_stop_pos * Scale(run, a)), a);
    (void)Write(run, kHomeDone, 0, a);
    const std::int16_t edge = c.home_type == 6 ? std::int16_t{0} : c.home_edge;  // index homing has no edge
    if (card::Home(Card(run), c.home_type, c.home_dir, edge, c.home_stop, a, kProgramFifo) != QEL_OK)
      return Outcome::kFailed;
    // The bound is the wait command's own: unlike a parameter write it takes
    // an axis equal to the axis count (and queues that wait), so it is not
    // G75's move bound, axis_count - 1 (tests/gcode/g75_axis_bounds).
    if (a <= run.machine.axis_count)
      (void)card::WaitMask(Card(run), kHomeDone, 0xFFFF, 0xFFFF, 0, a, kProgramFifo);
  }
  return Outcome::kAccepted;
}

Outcome ZeroAxes(Run &run, std::size_t &pos, Mode mode) {
  WordList words;
  if (ReadWords(run.program.text, pos, words) == 0) return NoWords(run, pos, words, kZeroWords);
  for (int k = 0; k < words.count; ++k) {
    const Word &w = words.words[static_cast<std::size_t>(k)];
    if (w.kind != WordKind::kAxis && w.kind != WordKind::kFeed && w.kind != WordKind::kSpindle &&
        w.kind != WordKind::kAux)
      return NotTaken(run, w, kZeroWords);
  }
  if (mode == Mode::kCheck) return Outcome::kAccepted;
  if (RunWords(run, words, IsAxis, kZeroWords) != Outcome::kAccepted) return Outcome::kRefused;
  if (!FifoRoomWait(run)) return Outcome::kFailed;
  // Per axis: the move to 0 (the writes of an absolute move, its trigger
  // only when the target went), then the wait for the axis to stand.  Each
  // bound is that of the call it guards: a parameter write takes the axes
  // below the axis count, the wait command the axis count too, and queues
  // that wait (tests/gcode/g75_axis_bounds).  G75 accepts whatever the card
  // answers: not examined, the trigger and the wait.
  for (int k = 0; k < words.count; ++k) {
    const Word &w = words.words[static_cast<std::size_t>(k)];
    if (!IsAxis(w)) continue;
    const std::int32_t a = w.axis;
    if (a <= run.machine.axis_count - 1 && Write(run, kTargetPosition, 0, a) == QEL_OK)
      (void)Write(run, kMoveTrigger, kAllOnes, a);
    if (a <= run.machine.axis_count)
      (void)card::WaitMask(Card(run), kInPosition, 0xFFFF, 0, 0, a, kProgramFifo);
  }
  return Outcome::kAccepted;
}

// ---- M codes: no words; nothing in checking mode ---------------------------------

template <void (*Act)(Run &)>
Outcome MCode(Run &run, std::size_t &, Mode mode) {
  if (mode == Mode::kExecute) Act(run);
  return Outcome::kAccepted;
}

void Nothing(Run &) {}
void ProgramStop(Run &run) {
  Spindle(run, 0);
  // The card's feed ratio only; the next setup writes the state's.  Not
  // examined: M00 and M30 accept whatever the card answers.
  (void)Write(run, kPathFeed, 0, 0);
}
void SpindleCw(Run &run) { Spindle(run, run.machine.spindle_velocity); }
void SpindleCcw(Run &run) { Spindle(run, Negate32(run.machine.spindle_velocity)); }
void SpindleStop(Run &run) { Spindle(run, 0); }
// M30: M00's spindle stop and feed ratio 0, the spindle stop once more, then
// M09.  The second stop belongs to M30's fixed traffic, one frame of every
// M30 (tests/gcode/m_codes): it stays, since a program's traffic is compared
// frame by frame, and costs one exchange at the end of a program.
void ProgramEnd(Run &run) {
  ProgramStop(run);
  Spindle(run, 0);
  CoolantOff(run);
}

}  // namespace

namespace handlers {

Outcome G00(Run &run, std::size_t &pos, Mode mode) { return Line(run, pos, mode, true); }
Outcome G01(Run &run, std::size_t &pos, Mode mode) { return Line(run, pos, mode, false); }
Outcome G02(Run &run, std::size_t &pos, Mode mode) { return Arc(run, pos, mode, 0); }
Outcome G03(Run &run, std::size_t &pos, Mode mode) { return Arc(run, pos, mode, 1); }
Outcome G04(Run &run, std::size_t &pos, Mode mode) { return Dwell(run, pos, mode); }
Outcome G08(Run &run, std::size_t &pos, Mode mode) { return Feed(run, pos, mode, 0.1); }
Outcome G09(Run &run, std::size_t &pos, Mode mode) { return Feed(run, pos, mode, -0.1); }
Outcome G25(Run &run, std::size_t &pos, Mode mode) { return Jump(run, pos, mode); }
Outcome G26(Run &run, std::size_t &pos, Mode mode) { return Repeat(run, pos, mode); }
Outcome G60(Run &run, std::size_t &pos, Mode mode) { return ModeCode<SetExactStop>(run, pos, mode); }
Outcome G62(Run &run, std::size_t &pos, Mode mode) { return ModeCode<SetContinuous>(run, pos, mode); }
Outcome G74(Run &run, std::size_t &pos, Mode mode) { return HomeAxes(run, pos, mode); }
Outcome G75(Run &run, std::size_t &pos, Mode mode) { return ZeroAxes(run, pos, mode); }
Outcome G90(Run &run, std::size_t &pos, Mode mode) { return ModeCode<SetAbsolute>(run, pos, mode); }
Outcome G91(Run &run, std::size_t &pos, Mode mode) { return ModeCode<SetIncremental>(run, pos, mode); }

Outcome M00(Run &run, std::size_t &pos, Mode mode) { return MCode<ProgramStop>(run, pos, mode); }
Outcome MNothing(Run &run, std::size_t &pos, Mode mode) { return MCode<Nothing>(run, pos, mode); }
Outcome M03(Run &run, std::size_t &pos, Mode mode) { return MCode<SpindleCw>(run, pos, mode); }
Outcome M04(Run &run, std::size_t &pos, Mode mode) { return MCode<SpindleCcw>(run, pos, mode); }
Outcome M05(Run &run, std::size_t &pos, Mode mode) { return MCode<SpindleStop>(run, pos, mode); }
Outcome M07(Run &run, std::size_t &pos, Mode mode) { return MCode<CoolantOn2>(run, pos, mode); }
Outcome M08(Run &run, std::size_t &pos, Mode mode) { return MCode<CoolantOn1>(run, pos, mode); }
Outcome M09(Run &run, std::size_t &pos, Mode mode) { return MCode<CoolantOff>(run, pos, mode); }
Outcome M30(Run &run, std::size_t &pos, Mode mode) { return MCode<ProgramEnd>(run, pos, mode); }

}  // namespace handlers

}  // namespace qel::gcode
