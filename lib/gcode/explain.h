// Why the interpreter's last run ended in an error, for QEL_GGetErrorDetail,
// and what a run would refuse when executing, for checks without a card
// (qelrun --check).  The reasons themselves are given where a block is
// refused (refuse.h); nothing here restates a rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gcode/state.h"

namespace qel::gcode {

// The first block that a run would refuse when executing although the
// checking pass takes it (G01 X6 Y6 P3, G02 X10 Y0 R5, G90 X10, an M word
// other than 7, 8, 9), with the reason its handler gives.  Every block is
// run once, in table order, in executing mode, on a machine of its own
// without a card: each card call fails at once for want of a handle and
// sends nothing.  No value when no block is refused, or when the checking
// pass refuses the program (CheckProgram says why).
std::optional<Refusal> FindExecutionRefusal(std::string_view text);

// The reason and position of the interpreter's last error 5, 6 or 9, kept
// for QEL_GGetErrorDetail; thread-safe.
void KeepErrorDetail(const Refusal &detail);
void ClearErrorDetail();
Refusal ErrorDetail();

// What an interpreter error code means (error_codes.cpp, QEL_GErrorText).
const char *ErrorMeaning(std::int32_t code);

}  // namespace qel::gcode
