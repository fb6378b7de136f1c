/*
 * Formats one progress line from a phase's counts and elapsed time; the rate is the average since
 * the phase began, and the time left assumes that rate holds.
 */
#include "progress_line.h"

#include <cstdio>

#include "clock_text.h"

namespace qelflash {
namespace {

constexpr int kBarWidth = 20;

std::string Kib(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / 1024.0);
  return text;
}

}  // namespace

std::string ProgressLine(const char *phase, std::size_t done, std::size_t total, double seconds) {
  if (done > total) done = total;
  // Integer percent, rounded down; a phase with no bytes shows 100.
  const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  std::string bar(kBarWidth, '.');
  // The bar fills percent * 20 / 100 marks: 50% fills 10 of 20, and 99% fills 19.
  bar.replace(0, static_cast<std::size_t>(percent * kBarWidth / 100),
              static_cast<std::size_t>(percent * kBarWidth / 100), '#');
  std::string rate = "--", left = "--";
  // Needs bytes done and time elapsed, which also keeps both divisions away from zero.
  if (done > 0 && seconds > 0) {
    const double per_second = static_cast<double>(done) / seconds;
    rate = Kib(per_second);
    left = qel::tools::ClockText(static_cast<double>(total - done) / per_second);
  }
  char text[160];
  std::snprintf(text, sizeof text, "%-8s [%s] %3d%% %7s/%s KiB %7s KiB/s %7s left", phase, bar.c_str(),
                percent, Kib(static_cast<double>(done)).c_str(), Kib(static_cast<double>(total)).c_str(),
                rate.c_str(), left.c_str());
  return text;
}

}  // namespace qelflash
