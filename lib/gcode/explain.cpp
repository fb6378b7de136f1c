// The last error's detail and the execution-pass check without a card.
#include "gcode/explain.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "gcode/gcode.h"
#include "gcode/parser.h"
#include "link/guard.h"
#include "qelnet.h"

namespace qel::gcode {

// Runs the same checking pass as a real run, then each block's handler in executing mode. Without
// a card every card call fails, so only refusals that handlers decide themselves are found.
std::optional<Refusal> FindExecutionRefusal(std::string_view text) {
  // As with the configuration text, anything after the first NUL byte is ignored.
  text = text.substr(0, text.find('\0'));
  Program prog;
  prog.text = text;
  Machine machine;  // no card: machine.card stays null
  // The third member stays null, so no card is reached.
  Run run{prog, machine, nullptr};
  std::int32_t error = kErrNone;
  std::size_t error_pos = 0;
  CheckingPass(run, &error, &error_pos);
  // A checking-pass error gives no value here; the checking pass reports it instead.
  if (error != kErrNone) return std::nullopt;
  for (std::size_t i = 0; i < prog.blocks.size(); ++i) {
    Block &block = prog.blocks[i];
    // Blocks the checking pass marked as having no words have no handler to run.
    if (block.pos == kNoWords) continue;
    block.next = static_cast<std::int32_t>(i);
    prog.current = i;
    std::size_t pos = block.pos;
    // kFailed (a card call without a card) is no refusal: the next block is tried.
    if (block.code->handler(run, pos, Mode::kExecute) == Outcome::kRefused) return prog.refusal;
  }
  return std::nullopt;
}

namespace {
// One detail for the whole process, shared by all threads. Every read and write goes through this
// mutex.
std::mutex g_detail_lock;
Refusal g_detail;
}  // namespace

void KeepErrorDetail(const Refusal &detail) {
  std::lock_guard<std::mutex> lock(g_detail_lock);
  g_detail = detail;
}

// An empty Refusal: its empty reason makes QEL_GGetErrorDetail fall back on the code table.
void ClearErrorDetail() { KeepErrorDetail(Refusal{}); }

Refusal ErrorDetail() {
  std::lock_guard<std::mutex> lock(g_detail_lock);
  return g_detail;
}

}  // namespace qel::gcode

extern "C" QEL_API int32_t QEL_GGetErrorDetail(int32_t *error, char *reason, int32_t reasonSize,
                                               int32_t *position) {
  using namespace qel::gcode;
  return qel::GuardStatus([&]() -> int32_t {
    // Checked before any read, so a bad argument leaves every output untouched.
    if (error == nullptr || reason == nullptr || reasonSize < 1 || position == nullptr) return QEL_EINVAL;
    *error = TheInterpreter().error.load();
    const Refusal d = ErrorDetail();
    std::string why = d.why;
    *position = why.empty() ? -1 : static_cast<int32_t>(std::min<std::size_t>(d.pos, INT32_MAX));
    // A kept reason is reported only for kErrBlock, kErrLineOrder and kErrNoRoom, with its
    // position, and for kErrNullText, without one. Every other case gets the table meaning and
    // position -1.
    if (*error == kErrNullText && !why.empty()) {
      *position = -1;  // a plan that cannot be used: the reason names its entry
    } else if (why.empty() || (*error != kErrBlock && *error != kErrLineOrder && *error != kErrNoRoom)) {
      *position = -1;
      why = ErrorMeaning(*error);
    }
    // The reason is truncated to fit, NUL included. With reasonSize 4 and the reason "no error",
    // "no " is written and QEL_ERANGE returned.
    const std::size_t n = std::min(why.size(), static_cast<std::size_t>(reasonSize) - 1);
    std::memcpy(reason, why.data(), n);
    reason[n] = '\0';
    return n == why.size() ? QEL_OK : QEL_ERANGE;
  });
}
