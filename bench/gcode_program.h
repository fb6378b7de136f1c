// Generated G-code programs for the interpreter benchmarks: a repeating
// pattern of motion, mode, coolant and dwell blocks, one block per line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <span>
#include <string>

namespace qelbench {

// The mixed pattern, ten blocks: lines (with a modal continuation), a rapid
// move, arcs both ways, coolant on and off, a zero dwell and two mode codes.
// Each `%d` takes a coordinate 0..999 that grows with the block number.
inline constexpr std::array<const char *, 10> kPattern = {
    "G01 X%d.5 Y-%d.25 F120",
    "X%d Y%d",
    "G00 X0 Y0 Z%d.125",
    "G02 X%d Y0 I%d J0",
    "G03 X0 Y%d J%d",
    "M08",
    "G04 P0",
    "M09",
    "G91",
    "G90",
};

// A program of `blocks` blocks, the pattern over and over; every fourth line
// carries a rising line number.
inline std::string MakeProgram(std::size_t blocks, std::span<const char *const> pattern = kPattern) {
  std::string text;
  text.reserve(blocks * 24);
  char line[96];
  for (std::size_t k = 0; k < blocks; ++k) {
    const int v = static_cast<int>(k % 1000);
    int n = 0;
    if (k % 4 == 0) n = std::snprintf(line, sizeof line, "N%zu ", k + 1);
    n +=
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), pattern[k % pattern.size()], v, v);
    text.append(line, static_cast<std::size_t>(n));
    text += '\n';
  }
  return text;
}

}  // namespace qelbench
