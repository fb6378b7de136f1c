// The codes of ordinary milling G-code as the front end sees them: what each
// one does to the translation, as tables.
#pragma once

#include <cstdint>

namespace qel::gcode::frontend {

enum class Action : std::uint8_t {
  kPass,        // accepted without effect; one note per program
  kRefuse,      // the card cannot do it
  kMotion,      // G0 G1 G2 G3 G80
  kDwell,       // G4
  kUnits,       // G20 G21
  kDistance,    // G90 G91
  kPathMode,    // G61 G61.1 G64
  kToolLength,  // G43 (H0 only)
  kSpindle,     // M3 M4 M5
  kCoolant,     // M7 M8 M9
  kToolChange,  // M6
  kEnd,         // M2 M30
};

struct CodeRule {
  std::int32_t code;  // G codes times 10, M codes as they are
  Action action;
  const char *why;  // the note or the reason for a refusal
};

// The rule of a G code (times 10) or an M code; a refusal rule for codes the
// tables do not hold.
const CodeRule &GRule(std::int32_t g10);
const CodeRule &MRule(std::int32_t m);

}  // namespace qel::gcode::frontend
