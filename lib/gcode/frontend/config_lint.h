// The configuration file as the front end reads it: its entries with their
// lines, the front end's own keys, and the checks qelrun --check makes
// (unknown keys, values that are not numbers, missing scales).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gcode/frontend/translate.h"

namespace qel::gcode::frontend {

// The front end's keys: the machine's distance unit in millimetres, the arc
// radius tolerance and the helix chord tolerance (machine units).
inline constexpr const char *kKeyMmPerUnit = "mmPerUnit";
inline constexpr const char *kKeyArcTol = "arcTol";
inline constexpr const char *kKeyHelixTol = "helixTol";
inline constexpr double kDefaultArcTolMm = 0.01;
inline constexpr double kDefaultHelixTolMm = 0.005;

struct ConfigEntry {
  std::string_view key;
  std::string_view value;  // the value token; empty when there is none
  std::int32_t line = 0;   // 1-based
  bool has_equals = false;
};

// The entries of configuration text, read by the same rules as QEL_GInitCfg.
std::vector<ConfigEntry> ReadConfigEntries(std::string_view text);

bool SameKey(std::string_view a, std::string_view b);

// What is wrong with configuration text for a program that moves the axes
// marked in `axes_used` (X Y Z A B): unknown keys, keys without '=' or value,
// values that are not numbers, a missing distance scale or timeScale.
std::vector<Diagnostic> LintConfig(std::string_view text, const bool (&axes_used)[5]);

}  // namespace qel::gcode::frontend
