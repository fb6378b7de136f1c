// The program runner: QEL_GFun and QEL_GFunFile (checking pass, jump check,
// execution pass), QEL_GStop, QEL_GPause, QEL_GGetError, and the checking pass
// alone for tools.
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "gcode/explain.h"
#include "gcode/file.h"
#include "gcode/gcode.h"
#include "gcode/parser.h"
#include "gcode/stream.h"
#include "gcode/text.h"
#include "link/guard.h"

namespace qel::gcode {

// A function-local static, so the one interpreter is built on first use and shared by every call
// in the process.
Interpreter &TheInterpreter() {
  static Interpreter interpreter;
  return interpreter;
}

namespace {

// Interval between looks at the pause flag while a run is held; each look also raises held_polls.
constexpr auto kPausePoll = std::chrono::milliseconds(10);

using text::LineOf;

// Index of the first G25 block whose target line is missing, or -1.
std::int32_t MissingJump(const Program &prog) {
  // jump_from and jump_to are parallel lists in block order, so this reports the first G25 in the
  // program whose target is missing, as a block index rather than a line number.
  for (std::size_t k = 0; k < prog.jump_from.size(); ++k)
    if (prog.Find(prog.jump_to[k]) < 0) return prog.jump_from[k];
  return -1;
}

// Walks the block table, running every handler in executing mode; returns the
// index where execution ended (the entry count after a complete run).
std::int32_t ExecutionPass(Run &run, const std::atomic<std::uint8_t> &pause,
                           std::atomic<std::int32_t> &error) {
  Program &prog = run.program;
  const auto entries = static_cast<std::int32_t>(prog.blocks.size());
  std::int32_t i = 0;
  while (i < entries) {
    // Stop is checked before every block and inside the pause loop, so a stop also ends a held
    // run.
    if (run.Stopped()) break;
    while (pause.load() != 0 && !run.Stopped()) {
      TheInterpreter().held_polls.fetch_add(1);
      std::this_thread::sleep_for(kPausePoll);
    }
    Block &block = prog.blocks[static_cast<std::size_t>(i)];
    // Line-number-only entries are stepped over without becoming current.
    if (block.pos == kNoWords) {
      ++i;
      continue;
    }
    // Resetting next to i lets the handler signal a jump: G25 or G26 overwrite it, and any other
    // handler leaves it at i.
    block.next = i;
    prog.current = static_cast<std::size_t>(i);
    std::size_t pos = block.pos;
    Outcome outcome = block.code->handler(run, pos, Mode::kExecute);
    // Only a refusal and a FIFO room timeout set an error code here; any other kFailed leaves the
    // code as it was.
    if (outcome == Outcome::kRefused) {
      KeepErrorDetail(prog.refusal);  // why and where, as the handler refused
      error = kErrBlock;
    } else if (outcome == Outcome::kFailed && run.machine.fifo.no_room) {
      KeepErrorDetail({block.pos, "card FIFO 2 had no room for this block for " +
                                      std::to_string(static_cast<long long>(stream::RoomWaitSeconds(run))) +
                                      " s (roomWait): the card does not run what it holds"});
      error = kErrNoRoom;
    }
    // Any outcome other than acceptance ends the pass, so the returned index is that of the block
    // that failed or was refused.
    if (outcome != Outcome::kAccepted) break;
    // G25 and G26 change `next`; every other block goes on with the one after it.
    const std::int32_t next = prog.blocks[static_cast<std::size_t>(i)].next;
    // Example: block 7 jumps to index 2, so next is 2 and i becomes 2; a block that leaves next at
    // 7 goes on to 8.
    i = next == i ? i + 1 : next;
  }
  return i;
}

// The first entry of a plan that cannot be used, or -1.
std::int32_t BadPlanEntry(const QELPlannedBlock *plan, std::int32_t count) {
  // With a count of 0 the plan pointer is never read, so a null plan passes.
  for (std::int32_t k = 0; k < count; ++k) {
    const QELPlannedBlock &b = plan[k];
    if (!std::isfinite(b.vel) || !std::isfinite(b.endVel) || !std::isfinite(b.acc) || b.vel < 0 ||
        b.endVel < 0 || b.acc < 0 || b.endVel > b.vel)
      return k;
  }
  return -1;
}

// Returns 0 when the call or its checking pass is refused, with the reason in the error code.
// Returns 1 once checking succeeds, even if execution then stopped early; the error code and
// result index then tell how far it got.
std::uint8_t RunProgram(QELHandle handle, const char *text, std::int32_t *result_index,
                        const QELPlannedBlock *plan = nullptr, std::int32_t plan_count = 0) {
  Interpreter &in = TheInterpreter();
  // Built first, so the run counter covers every return path, including the early ones.
  struct Counted {  // a stop from another thread waits for the run to end
    std::atomic<std::uint32_t> &runs;
    explicit Counted(std::atomic<std::uint32_t> &r) : runs(r) { ++runs; }
    ~Counted() { --runs; }
  } counted(in.runs);
  if (result_index != nullptr) *result_index = 0;
  ClearErrorDetail();
  if (result_index == nullptr || text == nullptr) {
    in.error = kErrNullText;
    return 0;
  }
  if (handle == nullptr) {
    in.error = kErrNullHandle;
    return 0;
  }
  if (!in.machine.configured) {
    in.error = kErrUnconfigured;
    return 0;
  }
  // Bad plan arguments reuse kErrNullText and are told apart only by the error detail.
  if (plan_count < 0 || plan_count > QEL_PLAN_MAX_BLOCKS || (plan == nullptr && plan_count > 0)) {
    in.error = kErrNullText;
    KeepErrorDetail({kNoWords, "the plan is missing or its count is outside 0 .. " +
                                   std::to_string(QEL_PLAN_MAX_BLOCKS)});
    return 0;
  }
  if (const std::int32_t bad = BadPlanEntry(plan, plan_count); bad >= 0) {
    in.error = kErrNullText;
    KeepErrorDetail({kNoWords, "plan entry " + std::to_string(bad) +
                                   " is not finite, negative, or ends above its cruise velocity"});
    return 0;
  }
  // The plan is pointed to, not copied; the destructor unhooks it on every return so no later run
  // sees it.
  struct Planned {  // the plan holds for this run only
    Machine &m;
    Planned(Machine &machine, const QELPlannedBlock *p, std::int32_t n) : m(machine) {
      m.plan = p;
      m.plan_count = static_cast<std::size_t>(n);
    }
    ~Planned() {
      m.plan = nullptr;
      m.plan_count = 0;
    }
  } planned(in.machine, plan, plan_count);
  // Clearing stop here means a stop sent before the run began has no effect on it.
  in.stop = 0;
  // Program only views its text, so this copy, which ends at the first zero byte, must live as
  // long as prog.
  const std::string copy(text, std::strlen(text));
  Program prog;
  prog.text = copy;
  prog.blocks.reserve(1024);
  Run run{prog, in.machine, &in.stop};
  std::int32_t error = kErrNone;
  std::size_t error_pos = 0;
  in.error = kErrNone;
  ClearErrorDetail();
  // On a checking error, the number of accepted blocks becomes the result index.
  const std::int32_t accepted = CheckingPass(run, &error, &error_pos);
  if (error != kErrNone) {
    KeepErrorDetail(prog.refusal);
    in.error = error;
    *result_index = accepted;
    return 0;
  }
  // A missing jump target skips execution yet still returns 1 with no error code, and the result
  // index is that G25 block.
  std::int32_t index = MissingJump(prog);
  // Absolute mode and exact stop are restored before every run, whatever the last run left.
  in.machine.absolute = 1;
  in.machine.path_mode = PathMode::kExactStop;
  if (index < 0) {
    index = 0;
    // An empty program returns index 0 without touching the card.
    if (!prog.blocks.empty()) {
      in.machine.card = handle;
      stream::Begin(run, in.batch.load() != 0);
      index = ExecutionPass(run, in.pause, in.error);
    }
  }
  *result_index = index;
  return 1;
}

}  // namespace

// Checks without a card: it uses a fresh Machine, reports text lines through LineOf, and cuts the
// text at a zero byte as RunProgram does.
CheckResult CheckProgram(std::string_view text, const std::atomic<std::uint8_t> *stop) {
  text = text.substr(0, text.find('\0'));
  Program prog;
  prog.text = text;
  Machine machine;
  Run run{prog, machine, stop};
  CheckResult r;
  std::size_t error_pos = 0;
  r.accepted = CheckingPass(run, &r.error, &error_pos);
  r.entries = static_cast<std::int32_t>(prog.blocks.size());
  r.end = prog.end;
  if (r.error != kErrNone) {
    r.line = LineOf(text, error_pos);
    r.detail = prog.refusal;
    return r;
  }
  r.missing_jump = MissingJump(prog);
  if (r.missing_jump >= 0) r.line = LineOf(text, prog.blocks[static_cast<std::size_t>(r.missing_jump)].pos);
  return r;
}

}  // namespace qel::gcode

using qel::gcode::TheInterpreter;

extern "C" QEL_API uint8_t QEL_GFun(QELHandle handle, const char *text, int32_t *resultIndex) {
  return qel::Guard<uint8_t>(0, [&] { return qel::gcode::RunProgram(handle, text, resultIndex); });
}

extern "C" QEL_API uint8_t QEL_GFunPlanned(QELHandle handle, const char *text, const QELPlannedBlock *plan,
                                           int32_t planCount, int32_t *resultIndex) {
  return qel::Guard<uint8_t>(
      0, [&] { return qel::gcode::RunProgram(handle, text, resultIndex, plan, planCount); });
}

extern "C" QEL_API uint8_t QEL_GFunFile(QELHandle handle, const char *path, int32_t *resultIndex) {
  return qel::Guard<uint8_t>(0, [&]() -> uint8_t {
    if (resultIndex != nullptr) *resultIndex = 0;
    std::string text;
    // A null path and an unreadable file both give kErrFile.
    if (path == nullptr || !qel::gcode::ReadWholeFile(path, &text)) {
      TheInterpreter().error = qel::gcode::kErrFile;
      return 0;
    }
    return qel::gcode::RunProgram(handle, text.c_str(), resultIndex);  // a zero byte ends the program
  });
}

// The flag is read between blocks and while a run is held or waiting for FIFO room.
extern "C" QEL_API void QEL_GStop(void) { TheInterpreter().stop = 1; }

extern "C" QEL_API void QEL_GPause(int32_t pause) {
  // Only the low byte counts, so a pause of 256 gives 0 and does not pause.
  TheInterpreter().pause = static_cast<std::uint8_t>(static_cast<std::uint32_t>(pause) & 0xFF);
}

extern "C" QEL_API int32_t QEL_GGetError(void) { return TheInterpreter().error.load(); }
