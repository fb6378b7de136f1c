// gcode_translate_bench: the G-code front end on generated CAM-style programs
// of rising size (default 100 000 and 1 000 000 lines), without a card.
//
// The program mixes what post-processors write: comments, packed words,
// N numbers, G0/G1 moves with feeds, I/J arcs and R arcs.  Each size runs in
// a child process of its own so that its peak resident size (ru_maxrss) is
// its own: printed are the lines, the time, lines per second and the growth
// of the peak resident size per source line, and the look-ahead planner's
// share of the time (the same program translated without a plan, compared).
// The run fails when the time per
// line of the largest size exceeds that of the smallest by more than
// --max-ratio (default 2.0): translation must stay linear.
//
//   gcode_translate_bench [--lines N]... [--max-ratio X]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "gcode/frontend/translate.h"

namespace {

constexpr const char *kConfig =
    "XdistScale = 1000\nYdistScale = 1000\nZdistScale = 1000\ntimeScale = 1000\nworkVel = 20\nfastVel = 50\n"
    "workAcc = 500\nfastAcc = 1000\n";

// A program of `lines` lines in the style of a CAM post-processor.
std::string MakeProgram(long lines) {
  std::string p = "%\n(generated part)\nG21 G17 G90 G94\nG0 X0 Y0 Z5\n";
  char buf[160];
  long n = 4;
  for (long k = 0; n < lines; ++k) {
    const double x = static_cast<double>(k % 1000) * 0.1;
    switch (k % 4) {
      case 0:
        std::snprintf(buf, sizeof buf, "N%ld G1X%.3fY0.000 F600 (cut)\n", k, x + 10);
        break;
      case 1:
        std::snprintf(buf, sizeof buf, "G3 X%.3f Y5.000 I-5.000 J0\n", x + 5);
        break;
      case 2:
        std::snprintf(buf, sizeof buf, "G2 X%.3f Y0 R5.000 ; back\n", x + 10);
        break;
      default:
        std::snprintf(buf, sizeof buf, "G0 X%.3f Y0 Z5\n", x);
        break;
    }
    p += buf;
    ++n;
  }
  return p;
}

struct Figures {
  double seconds = 0;
  double planned_seconds = 0;    // the fastest of three later runs
  double unplanned_seconds = 0;  // the same translation without a plan
  long peak_growth_kb = 0;
  int complete = 0;
};

long MaxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

Figures Measure(long lines) {
  const std::string program = MakeProgram(lines);
  auto settings = qel::gcode::frontend::SettingsFromConfig(kConfig);
  const long before = MaxRssKb();
  const auto t0 = std::chrono::steady_clock::now();
  const auto t = qel::gcode::frontend::Translate(program, settings);
  const auto t1 = std::chrono::steady_clock::now();
  Figures f;
  f.seconds = std::chrono::duration<double>(t1 - t0).count();
  f.peak_growth_kb = MaxRssKb() - before;
  f.complete = t.complete && t.summary.planned ? 1 : 0;
  // The planner's share: the process's CPU time (other programs on the
  // machine count less than on the wall clock), the fastest of three runs each
  // way, taken in turns (the first run also paid for the memory that the
  // later ones reuse).
  auto cpu = [] {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  };
  auto timed = [&](bool plan) {
    settings.plan = plan;
    const double a = cpu();
    const bool complete = qel::gcode::frontend::Translate(program, settings).complete;
    if (!complete) f.complete = 0;
    return cpu() - a;
  };
  double planned = 1e300, unplanned = 1e300;
  for (int round = 0; round < 3; ++round) {
    unplanned = std::min(unplanned, timed(false));
    planned = std::min(planned, timed(true));
  }
  f.planned_seconds = planned;
  f.unplanned_seconds = unplanned;
  return f;
}

// Runs Measure in a child; the figures come back through a pipe.
bool MeasureInChild(long lines, Figures *f) {
  int fd[2];
  if (pipe(fd) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    const Figures r = Measure(lines);
    const bool ok = write(fd[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    _exit(ok ? 0 : 1);
  }
  close(fd[1]);
  const bool got = read(fd[0], f, sizeof *f) == static_cast<ssize_t>(sizeof *f);
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<long> sizes;
  double max_ratio = 2.0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::puts("usage: gcode_translate_bench [--lines N]... [--max-ratio X]");
      return 0;
    }
    if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc) {
      sizes.push_back(std::atol(argv[++i]));
    } else if (std::strcmp(argv[i], "--max-ratio") == 0 && i + 1 < argc) {
      max_ratio = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "gcode_translate_bench: unknown argument %s (try --help)\n", argv[i]);
      return 2;
    }
  }
  if (sizes.empty()) sizes = {100000, 1000000};
  std::printf("%10s %10s %14s %16s %14s\n", "lines", "seconds", "lines/s", "peak KiB/kline", "planner share");
  double first = 0, last = 0;
  for (long n : sizes) {
    Figures f;
    if (!MeasureInChild(n, &f) || f.complete == 0) {
      std::fprintf(stderr, "gcode_translate_bench: the %ld-line program did not translate\n", n);
      return 1;
    }
    const double per_line = f.seconds / static_cast<double>(n);
    if (first == 0) first = per_line;
    last = per_line;
    const double share =
        f.planned_seconds > 0 ? std::max(0.0, 1 - f.unplanned_seconds / f.planned_seconds) : 0;
    std::printf("%10ld %10.3f %14.0f %16.1f %13.1f%%\n", n, f.seconds, static_cast<double>(n) / f.seconds,
                static_cast<double>(f.peak_growth_kb) * 1000.0 / static_cast<double>(n), 100 * share);
  }
  if (last > first * max_ratio) {
    std::fprintf(stderr, "gcode_translate_bench: time per line grew %.2f times (limit %.2f): not linear\n",
                 last / first, max_ratio);
    return 1;
  }
  return 0;
}
