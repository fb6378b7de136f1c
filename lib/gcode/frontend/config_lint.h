// The configuration file as the front end reads it: its entries with their
// lines, the front end's own keys, and the checks qelrun --check makes
// (unknown keys, values that are not numbers, missing scales).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gcode/frontend/translate.h"
#include "gcode/gcode.h"
#include "gcode/number.h"

namespace qel::gcode::frontend {

// The front end's keys: the machine's distance unit in millimetres, the arc
// radius tolerance, the helix chord tolerance and the corner tolerance
// (machine units).
inline constexpr const char *kKeyMmPerUnit = "mmPerUnit";
inline constexpr const char *kKeyArcTol = "arcTol";
inline constexpr const char *kKeyHelixTol = "helixTol";
inline constexpr double kDefaultArcTolMm = 0.01;
inline constexpr double kDefaultHelixTolMm = 0.005;
// The planner's corner tolerance (machine units): how far from a corner the
// path may round it at its junction velocity (planner.h).
inline constexpr const char *kKeyCornerTol = "cornerTol";
inline constexpr double kDefaultCornerTolMm = 0.01;

// The number of the card's axes that the axis maps must stay below (front-end
// key; default kDefaultCardAxes, the largest card of the family).
inline constexpr const char *kKeyCardAxes = "cardAxes";
inline constexpr int kDefaultCardAxes = 16;
inline constexpr int kMaxCardAxes = 64;

// The sane ranges (docs/gcode.md, "Configuration checks"): distance scales in
// card counts per machine unit, timeScale in card time steps per second, and
// the longest dwell the front end writes, in seconds.
inline constexpr double kMinDistScale = 1e-6, kMaxDistScale = 1e9;
inline constexpr double kMinTimeScale = 1e-3, kMaxTimeScale = 1e9;
inline constexpr double kMaxDwellSeconds = 3600;

// The card's values: velocities and accelerations travel as 16.16, and every
// position, velocity and tick count must stay within a signed 32-bit value.
using qel::gcode::kFixedOne;
inline constexpr double kInt32Max = 2147483647.0;

// Why a scale value is refused ("= -1000 is not positive ..."); empty when it
// lies in [min, max].
std::string ScaleFault(double v, double min, double max);

// The entries of configuration text with their lines: the interpreter's own
// reader (gcode.h), so the checks see exactly what QEL_GInitCfg stores.
using qel::gcode::ConfigEntry;
using qel::gcode::ReadConfigEntries;
using qel::gcode::SameKey;

// What is wrong with configuration text for a program that moves the axes
// marked in `axes_used` (X Y Z A B): unknown keys, keys without '=' or value,
// values that are not numbers, a missing distance scale or timeScale; axis
// maps outside the card's axes or shared by two logical axes; scales outside
// their sane ranges; velocities and accelerations that are negative or that
// the card cannot hold in 32 bits (value x scale / timeScale x 65536).
// card_axes above 0: the axis count of the card the program will run on,
// which bounds the maps as well as cardAxes does; MainAxisMap is then checked
// only when main_used (the program has a spindle code).
std::vector<Diagnostic> LintConfig(std::string_view text, const bool (&axes_used)[5], int card_axes = 0,
                                   bool main_used = true);

}  // namespace qel::gcode::frontend
