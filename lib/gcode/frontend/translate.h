// The G-code front end: translates ordinary RS274 milling programs, as CAM
// post-processors write them, into the interpreter's dialect, with a map from
// every produced line back to its source line and a report of what was
// translated, passed without effect or refused.
//
// The translated program holds one block per line and no line numbers, so the
// interpreter's block-table index of a block is its line index in the output,
// and map[index] is the source line it came from.
//
// Conventions of the translation (docs/gcode.md has the user's version):
// - Units: the machine's distance unit is `mmPerUnit` millimetres (front-end
//   configuration key, default 1: a millimetre machine).  G20 (inch) and G21
//   (millimetre) program values are converted to it; before either, the
//   program is taken to be in machine units.
// - Time: the program time unit is the second (timeScale is card steps per
//   second; G4 P is seconds, as CAM output writes it).
// - Feed: F is program units per minute (G94).  The interpreter's F is a ratio
//   to workVel, so every feed word becomes F = F_prog * k / 60 / workVel, with
//   k the program-to-machine unit factor: the card's path velocity is then the
//   programmed feed.  A feed above `vellim` (when set) is refused.  G0 blocks
//   carry F1 so that rapids run at fastVel.
// - Positions: every emitted axis value, arc offset and increment is written
//   so that the interpreter's truncation gives the nearest card count of the
//   exact toolpath (machine value times the axis's distance scale).
// - Arcs: I and J are taken from the start point (ordinary G-code) and written
//   from the end point (the interpreter's convention).  The start and end radii
//   may differ by max(arcTol, 0.1 % of the radius).  Full circles are written
//   as two half circles.  R arcs become centre arcs.  Helical arcs (Z changing)
//   are written as G01 chords within `helixTol`; helixTol = 0 refuses them.
// - Plan: with a configuration, every segment's cruise and end velocity come
//   from the look-ahead planner (planner.h), one QELPlannedBlock per output
//   line, for QEL_GFunPlanned; G61 ends its segments at 0, G64 P sets the
//   corner tolerance (key `cornerTol`).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gcode/state.h"

namespace qel::gcode::frontend {

// What the translation works with: the interpreter's configuration and the
// front end's own keys.
struct Settings {
  bool have_config = false;  // false: no feed conversion, values not rounded to counts
  Config machine;
  double mm_per_unit = 1.0;  // key mmPerUnit
  double arc_tol = 0.01;     // key arcTol, machine units
  double helix_tol = 0.005;  // key helixTol, machine units; 0 refuses helical arcs
  double corner_tol = 0.01;  // key cornerTol, machine units; G64 P changes it
  bool plan = true;          // false: no plan (the translation alone, for comparison)
};

// One report line: a refusal (the translation stops there) or a note.
struct Diagnostic {
  std::int32_t line = 0;  // 1-based source line
  bool refusal = false;
  std::string code;  // the word or code concerned ("G41", "F", "#")
  std::string why;
};

// Figures of the translated program (machine units, seconds).
struct Summary {
  std::int32_t source_lines = 0, translated_lines = 0, dropped_lines = 0;
  std::int32_t rapids = 0, lines = 0, arcs = 0, helix_chords = 0, dwells = 0, other = 0;
  bool have_box = false;
  std::array<double, 3> box_min{}, box_max{};  // X, Y, Z in program units
  const char *box_unit = "machine units";
  double path_length = 0;         // program units
  double seconds = 0;             // estimated: the plan's profile with acceleration, else at the feeds alone
  bool planned = false;           // seconds comes from the plan
  double exact_stop_seconds = 0;  // the same moves each stopping at its end (with acceleration)
  double path_seconds = 0;        // planned: from the first segment's start to the last one's end
};

struct Translation {
  std::string text;                   // the interpreter's dialect, one block per line, LF ends
  std::vector<std::int32_t> map;      // source line of every output line
  std::vector<QELPlannedBlock> plan;  // every output line's plan; empty without a plan
  std::vector<Diagnostic> report;     // notes and at most one refusal (the last entry)
  Summary summary;
  bool complete = false;  // false: refused at report.back().line
  std::int32_t refused_line = 0;
  std::int32_t end_line = 0;  // the line of M2 or M30, 0 when the program has none
};

// Settings from configuration text (the file that QEL_GInitCfg reads).
Settings SettingsFromConfig(std::string_view config_text);

// Translates a whole program (up to its first zero byte).
Translation Translate(std::string_view program, const Settings &settings);

// The report as text: "LINE: refused: CODE: why" or "LINE: note: CODE: why".
std::string ReportText(const std::vector<Diagnostic> &report);

}  // namespace qel::gcode::frontend
