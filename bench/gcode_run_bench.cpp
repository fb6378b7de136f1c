// gcode_run_bench: the G-code interpreter's execution pass against qelemu.
// Run it through scripts/gcode-bench (private namespace, emulator control
// socket).
//
// For each kind of block it runs a generated program of --blocks blocks
// (default 2000) with QEL_GFun on card 0 and prints the host time per block
// beside the requests the card took per block (qelemu's `requests 0` before
// and after), and the time per request.  The time covers the whole call:
// checking pass, jump check and execution pass.
//
// Then the stream figures: for each reply delay of --delays (default
// 0,150,500 µs, set through qelemu's control socket), a program of --blocks
// two-axis G01 blocks in the exact and in the batched stream: exchanges per
// block and blocks per second of each, the batched stream's speed-up, and its
// headroom over the 500 blocks a second that 0.1 mm segments at 3000 mm/min
// need (tests/net/stream_test.py asks for 1.2 before it judges underruns).
//
//   gcode_run_bench [--blocks N] [--delays US,US,...]
#include <qelnet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gcode_program.h"
#include "peer_support.h"

namespace {

// The configuration of the runs: X, Y, Z and spindle on card axes 0..3.
constexpr const char *kConfig =
    "XdistScale = 1000\nYdistScale = 500\nZdistScale = 100\n"
    "XaxisMap = 0\nYaxisMap = 1\nZaxisMap = 2\nMainAxisMap = 3\nMaindistScale = 10\n"
    "timeScale = 1000\nworkVel = 10\nfastVel = 20\nworkAcc = 100\nfastAcc = 200\n"
    "Coolant1 = 3\nCoolant2 = 5\n";

struct Kind {
  const char *name;
  std::vector<const char *> pattern;
};

const std::vector<Kind> &Kinds() {
  static const std::vector<Kind> kinds = {
      {"G01 line", {"G01 X%d.5 Y-%d"}},
      {"G00 rapid", {"G00 X%d Y%d Z1"}},
      {"G02/G03 arc", {"G02 X%d Y0 I%d J0", "G03 X0 Y%d J%d"}},
      {"G01 + continuation", {"G01 X%d Y0", "X0 Y%d"}},
      {"M08/M09 coolant", {"M08", "M09"}},
      {"G04 P0 dwell", {"G04 P0"}},
      {"G90/G91 mode", {"G91", "G90"}},
      {"mixed", {qelbench::kPattern.begin(), qelbench::kPattern.end()}},
  };
  return kinds;
}

long long Requests() {
  const std::string answer = qelpeer::EmuCommand("requests 0");
  if (answer.rfind("ok ", 0) != 0) {
    std::fprintf(stderr, "gcode_run_bench: qelemu control socket: %s\n", answer.c_str());
    return -1;
  }
  return std::atoll(answer.c_str() + 3);
}

int Adapter() {
  const char *want = qelpeer::TestAdapterName();
  const auto names = qelpeer::ListAdapters();
  const auto it = std::find(names.begin(), names.end(), want);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// One run of `text` in the chosen stream: seconds and requests the card took; false on failure.
bool TimedRun(QELHandle h, const std::string &text, bool batched, double *seconds, long long *requests) {
  QEL_GSetBatchStream(batched ? 1 : 0);
  const long long r0 = Requests();
  std::int32_t index = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const std::uint8_t ok = QEL_GFun(h, text.c_str(), &index);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long long r1 = Requests();
  QEL_GSetBatchStream(0);
  *requests = r1 - r0;
  return ok == 1 && QEL_GGetError() == 0 && r0 >= 0 && r1 >= 0;
}

// Blocks a second that 0.1 mm segments at 3000 mm/min need.
constexpr double kStreamNeeded = 500;

// The stream figures: exact and batched G01 X Y blocks at each reply delay.
int StreamFigures(QELHandle h, std::size_t blocks, const std::vector<long> &delays) {
  const std::vector<const char *> pattern = {"G01 X%d.5 Y-%d"};
  const std::string text = qelbench::MakeProgram(blocks, pattern);
  std::printf("\nstream figures: %zu blocks of G01 X Y per program\n", blocks);
  std::printf("%-10s %16s %16s %14s %14s %9s %10s\n", "delay us", "exch/blk exact", "exch/blk batch",
              "blk/s exact", "blk/s batch", "speed-up", "x 500/s");
  int status = 0;
  for (long delay : delays) {
    const std::string answer = qelpeer::EmuCommand("reply-delay-us " + std::to_string(delay));
    if (answer != "ok") {
      std::fprintf(stderr, "gcode_run_bench: qelemu refused the reply delay %ld: %s\n", delay,
                   answer.c_str());
      return 1;
    }
    double s[2] = {0, 0};
    long long r[2] = {0, 0};
    bool good = true;
    for (int batched = 0; batched < 2; ++batched)
      good = TimedRun(h, text, batched == 1, &s[batched], &r[batched]) && good;
    if (!good) {
      std::fprintf(stderr, "gcode_run_bench: a run at reply delay %ld failed (error %d)\n", delay,
                   QEL_GGetError());
      status = 1;
      continue;
    }
    const double n = static_cast<double>(blocks);
    std::printf("%-10ld %16.2f %16.2f %14.0f %14.0f %8.2fx %9.2fx\n", delay, static_cast<double>(r[0]) / n,
                static_cast<double>(r[1]) / n, n / s[0], n / s[1], s[0] / s[1], n / s[1] / kStreamNeeded);
  }
  qelpeer::EmuCommand("reply-delay-us 0");
  return status;
}

std::vector<long> ParseList(const char *text) {
  std::vector<long> out;
  for (const char *p = text; *p != '\0';) {
    char *end = nullptr;
    out.push_back(std::strtol(p, &end, 10));
    if (end == p) return {};
    p = *end == ',' ? end + 1 : end;
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  std::size_t blocks = 2000;
  std::vector<long> delays = {0, 150, 500};
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--blocks") == 0 && k + 1 < argc) {
      blocks = std::max<std::size_t>(1, std::strtoull(argv[++k], nullptr, 10));
    } else if (std::strcmp(argv[k], "--delays") == 0 && k + 1 < argc &&
               !(delays = ParseList(argv[++k])).empty()) {
    } else {
      std::fprintf(stderr, "usage: gcode_run_bench [--blocks N] [--delays US,US,...]\n");
      return 2;
    }
  }
  std::string why;
  if (!qelpeer::InTestNamespace(why)) {
    std::fprintf(stderr, "gcode_run_bench: REFUSING TO RUN: %s; use scripts/gcode-bench\n", why.c_str());
    return 2;
  }
  const int adapter = Adapter();
  QELHandle h = nullptr;
  if (adapter < 0 || QEL_Open(&h, adapter, 0) != QEL_OK) {
    std::fprintf(stderr, "gcode_run_bench: cannot open card 0 on %s\n", qelpeer::TestAdapterName());
    return 1;
  }
  char cfg_path[] = "/tmp/gcode_run_bench_XXXXXX";
  const int fd = mkstemp(cfg_path);
  const bool written =
      fd >= 0 && write(fd, kConfig, std::strlen(kConfig)) == static_cast<ssize_t>(std::strlen(kConfig));
  if (fd >= 0) close(fd);
  const long long before_cfg = Requests();
  const bool configured = written && QEL_GInitCfg(h, cfg_path) == 1;
  unlink(cfg_path);
  if (!configured || before_cfg < 0) {
    std::fprintf(stderr, "gcode_run_bench: QEL_GInitCfg failed (error %d)\n", QEL_GGetError());
    QEL_Close(h);
    return 1;
  }
  std::printf("configuration: %lld requests\n", Requests() - before_cfg);
  std::printf("%zu blocks per program; time of the whole QEL_GFun call\n", blocks);
  std::printf("%-20s %12s %14s %14s\n", "blocks", "us/block", "requests/block", "us/request");

  int status = 0;
  for (const Kind &kind : Kinds()) {
    const std::string text = qelbench::MakeProgram(blocks, kind.pattern);
    const long long r0 = Requests();
    std::int32_t index = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint8_t ok = QEL_GFun(h, text.c_str(), &index);
    const std::chrono::duration<double, std::micro> us = std::chrono::steady_clock::now() - t0;
    const long long r1 = Requests();
    if (ok != 1 || QEL_GGetError() != 0 || r0 < 0 || r1 < 0) {
      std::fprintf(stderr, "gcode_run_bench: %s: QEL_GFun gave %u, error %d, index %d\n", kind.name, ok,
                   QEL_GGetError(), index);
      status = 1;
      continue;
    }
    const double n = static_cast<double>(blocks);
    const double requests = static_cast<double>(r1 - r0);
    std::printf("%-20s %12.2f %14.2f %14.2f\n", kind.name, us.count() / n, requests / n,
                requests > 0 ? us.count() / requests : 0.0);
  }
  if (StreamFigures(h, blocks, delays) != 0) status = 1;
  QEL_Close(h);
  return status;
}
