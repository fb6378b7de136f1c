// Fuzz target: the checking pass of the G-code interpreter.
//
// Any bytes are a program text (zero bytes included: the first one ends the
// program).  The pass runs without a card; its result must be one of the
// documented outcomes, and a pass asked to stop before it starts accepts
// nothing.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gcode/gcode.h"

namespace {

using qel::gcode::CheckResult;

// The shape every result has, whatever the text.
bool Plausible(const CheckResult &r) {
  if (r.error != qel::gcode::kErrNone && r.error != qel::gcode::kErrBlock &&
      r.error != qel::gcode::kErrLineOrder)
    return false;
  if (r.accepted < 0 || r.entries < 0 || r.accepted > r.entries) return false;
  if (r.error != qel::gcode::kErrNone) return r.line >= 1 && r.missing_jump == -1;
  if (r.missing_jump < -1 || r.missing_jump >= r.entries) return false;
  return (r.missing_jump >= 0) == (r.line >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const CheckResult r = qel::gcode::CheckProgram(text);
  if (!Plausible(r)) std::abort();

  const std::atomic<std::uint8_t> stop{1};
  const CheckResult stopped = qel::gcode::CheckProgram(text, &stop);
  if (stopped.accepted != 0 || stopped.entries != 0 || stopped.error != qel::gcode::kErrNone) std::abort();
  return 0;
}
