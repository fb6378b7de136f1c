// Durations as the tools' progress lines show them (qelflash's and qelrun's).
#pragma once

#include <cstdio>
#include <string>

namespace qel::tools {

// "m:ss", or "h:mm:ss" from an hour on; seconds rounded to the nearest.
// Below 0 or not a number: "0:00"; from 10000 hours on: "9999:59:59".
inline std::string ClockText(double seconds) {
  constexpr double kMost = 9999.0 * 3600 + 59 * 60 + 59;
  if (!(seconds >= 0)) seconds = 0;
  if (seconds > kMost) seconds = kMost;
  const auto s = static_cast<unsigned long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lu:%02lu", s / 60, s % 60);
  return text;
}

}  // namespace qel::tools
