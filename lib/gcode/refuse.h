// Refusals where they happen.  The word reader and every code and word
// handler refuse at the rule they check, with the reason in words and the
// text position of the word or code at fault, in the manner of a check macro:
//
//   if (w.kind != WordKind::kDwell)
//     return Refuse(run, w.pos, Code(run), " does not take ", w.letter, " (it takes P)");
//
// The run keeps the last refusal (Program::refusal); the checking and the
// execution pass hand it on to QEL_GGetErrorDetail, and qelrun --check
// prints it.  No other place restates the rules to name a cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gcode/state.h"

namespace qel::gcode {

namespace reason {
inline void Append(std::string &s, std::string_view part) { s += part; }
inline void Append(std::string &s, char c) { s += c; }
inline void Append(std::string &s, std::int32_t v) { s += std::to_string(v); }
}  // namespace reason

// The parts of a reason, joined: texts, characters (a word's letter) and
// 32-bit numbers (a line number).
template <class... Parts>
std::string Reason(const Parts &...parts) {
  std::string s;
  (reason::Append(s, parts), ...);
  return s;
}

// Refuses the block being checked or run: keeps why and where in the run and
// gives Outcome::kRefused (error code 5).
template <class... Parts>
Outcome Refuse(Run &run, std::size_t pos, const Parts &...why) {
  run.program.refusal = Refusal{pos, Reason(why...)};
  return Outcome::kRefused;
}

// Refuses the block with a refusal found before (a word the reader refused).
inline Outcome Refuse(Run &run, const Refusal &r) {
  run.program.refusal = r;
  return Outcome::kRefused;
}

// The name of the code of the block being checked or run, as the code table
// spells it ("G01", or "G1" for a program that writes g1).
inline const char *Code(const Run &run) { return run.program.blocks[run.program.current].code->name; }

}  // namespace qel::gcode
