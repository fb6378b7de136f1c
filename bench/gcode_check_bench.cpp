// gcode_check_bench: the interpreter's checking pass on generated programs of
// rising size (default 100 000, 300 000 and 1 000 000 blocks), without a card.
//
// Each size runs in a child process of its own, so that its peak resident
// size (getrusage ru_maxrss) is its own: printed are the program text size,
// the time of the pass, blocks per second, and the growth of the peak
// resident size during the pass (the block table, the line-number index and
// the jump list), per block.  "first" is the first pass of the process, which
// also pays for fresh memory pages; "pass" is the best of the --repeat passes
// after it (default 3).  The pass must take time and memory in
// proportion to the program: the run fails when the time per block of the
// largest size exceeds that of the smallest by more than --max-ratio
// (default 2.0).
//
//   gcode_check_bench [--blocks N]... [--repeat R] [--max-ratio X]
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gcode/gcode.h"
#include "gcode_program.h"

namespace {

struct Figures {
  double first = 0;         // the first pass, on memory the process never touched before
  double seconds = 0;       // best of the repeats
  long text_bytes = 0;      // program text
  long peak_growth_kb = 0;  // peak resident size during the passes, above the size before them
  int accepted = 0;
  int error = 0;
};

long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

Figures Measure(std::size_t blocks, int repeat) {
  Figures f;
  const std::string text = qelbench::MakeProgram(blocks);
  f.text_bytes = static_cast<long>(text.size());
  const long before = PeakKb();
  f.seconds = 1e30;
  for (int r = 0; r < repeat + 1; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const qel::gcode::CheckResult result = qel::gcode::CheckProgram(text);
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    if (r == 0)
      f.first = d.count();
    else
      f.seconds = std::min(f.seconds, d.count());
    f.accepted = result.accepted;
    f.error = result.error;
  }
  f.peak_growth_kb = PeakKb() - before;
  return f;
}

// Runs Measure in a child and hands the figures back through a pipe.
bool MeasureApart(std::size_t blocks, int repeat, Figures *out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    // Freed memory stays with the process, so that the repeats measure the
    // pass and not the kernel handing out fresh pages (which a first pass
    // pays, in proportion to its size: shown apart).
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const Figures f = Measure(blocks, repeat);
    const bool sent = write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  const bool got = read(fds[0], out, sizeof *out) == static_cast<ssize_t>(sizeof *out);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::size_t> sizes;
  int repeat = 3;
  double max_ratio = 2.0;
  for (int k = 1; k < argc; ++k) {
    const bool has_value = k + 1 < argc;
    if (std::strcmp(argv[k], "--blocks") == 0 && has_value) {
      sizes.push_back(std::strtoull(argv[++k], nullptr, 10));
    } else if (std::strcmp(argv[k], "--repeat") == 0 && has_value) {
      repeat = std::max(1, std::atoi(argv[++k]));
    } else if (std::strcmp(argv[k], "--max-ratio") == 0 && has_value) {
      max_ratio = std::atof(argv[++k]);
    } else {
      std::fprintf(stderr, "usage: gcode_check_bench [--blocks N]... [--repeat R] [--max-ratio X]\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {100000, 300000, 1000000};
  std::sort(sizes.begin(), sizes.end());

  std::printf("%10s %10s %10s %10s %12s %10s %12s %10s\n", "blocks", "text MB", "first ms", "pass ms",
              "blocks/s", "ns/block", "peak +MB", "B/block");
  std::vector<double> per_block;
  for (std::size_t blocks : sizes) {
    Figures f;
    if (!MeasureApart(blocks, repeat, &f)) {
      std::fprintf(stderr, "gcode_check_bench: the measuring child for %zu blocks failed\n", blocks);
      return 1;
    }
    if (f.error != 0 || static_cast<std::size_t>(f.accepted) != blocks) {
      std::fprintf(stderr, "gcode_check_bench: %zu blocks: error %d, %d accepted\n", blocks, f.error,
                   f.accepted);
      return 1;
    }
    const double n = static_cast<double>(blocks);
    per_block.push_back(f.seconds / n);
    std::printf("%10zu %10.1f %10.1f %10.1f %12.0f %10.1f %12.1f %10.1f\n", blocks,
                static_cast<double>(f.text_bytes) / 1e6, f.first * 1e3, f.seconds * 1e3, n / f.seconds,
                f.seconds / n * 1e9, static_cast<double>(f.peak_growth_kb) / 1024,
                static_cast<double>(f.peak_growth_kb) * 1024 / n);
  }
  if (per_block.size() >= 2) {
    const double ratio = per_block.back() / per_block.front();
    std::printf("time per block, largest / smallest program: %.2f (linear: about 1; limit %.2f)\n", ratio,
                max_ratio);
    if (ratio > max_ratio) {
      std::fprintf(stderr, "gcode_check_bench: the checking pass grows faster than the program\n");
      return 1;
    }
  }
  return 0;
}
