// turns_bench: how the programs on one adapter share it.  N programs read
// their own parameter of card 0 in tight loops for a while; prints each one's
// calls, the fewest to the most, and the longest call of all.  Figures only:
// on a busy machine the CPU scheduler, not the lock, decides much of them.
// Run it through scripts/netns-run (a namespace with qelemu on qel0):
//
//   scripts/netns-run -- build/bench/turns_bench [--programs N] [--seconds S]
#include <qelnet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "peer_support.h"

namespace {

// A Tally is one child's figures; it is written as raw bytes through a pipe, and the parent reads
// it with the same layout.
struct Tally {
  std::int64_t calls = 0;
  std::int64_t failures = 0;
  std::int64_t longest_us = 0;
};

// Program p reads address 420 + p, so with the 32-program limit the addresses run from 420 to 451.
constexpr int kFirstAddress = 420;

// Loop runs in a forked child and leaves only through _exit: code 3 when QEL_Open fails, 2 when
// the tally write is short, otherwise 0.
[[noreturn]] void Loop(std::int32_t adapter, int program, double seconds, int report) {
  QELHandle h = nullptr;
  Tally t;
  if (QEL_Open(&h, adapter, 0) != QEL_OK) _exit(3);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Each call is timed from the end of the previous one, so loop overhead is included; the loop
  // stops after the first call that ends past the deadline.
  for (auto now = std::chrono::steady_clock::now(); now < end;) {
    std::uint16_t got = 0;
    const bool ok = QEL_GetParam16(h, kFirstAddress + program, &got, 0) == QEL_OK;
    const auto after = std::chrono::steady_clock::now();
    ++t.calls;
    t.failures += ok ? 0 : 1;
    t.longest_us = std::max<std::int64_t>(
        t.longest_us, std::chrono::duration_cast<std::chrono::microseconds>(after - now).count());
    now = after;
  }
  QEL_Close(h);
  _exit(write(report, &t, sizeof t) == sizeof t ? 0 : 2);
}

}  // namespace

int main(int argc, char **argv) {
  int programs = 4;
  double seconds = 2;
  // Arguments are read in pairs, so a single trailing word is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--programs") {
      programs = std::clamp(std::atoi(argv[i + 1]), 1, 32);
    } else if (a == "--seconds") {
      seconds = std::clamp(std::atof(argv[i + 1]), 0.1, 3600.0);
    } else {
      std::fprintf(stderr, "usage: turns_bench [--programs N] [--seconds S]\n");
      return 2;
    }
  }
  std::string why;
  if (!qelpeer::InTestNamespace(why)) {
    std::fprintf(stderr, "turns_bench: REFUSING TO RUN: %s; use scripts/netns-run\n", why.c_str());
    return 2;
  }
  const auto names = qelpeer::ListAdapters();
  const auto it = std::find(names.begin(), names.end(), std::string(qelpeer::TestAdapterName()));
  if (it == names.end()) {
    std::fprintf(stderr, "turns_bench: adapter %s not listed by the library\n", qelpeer::TestAdapterName());
    return 2;
  }
  const auto adapter = static_cast<std::int32_t>(it - names.begin());
  std::vector<int> reports;
  std::vector<pid_t> pids;
  for (int p = 0; p < programs; ++p) {
    int fds[2];
    if (pipe(fds) != 0) return 2;
    const pid_t pid = fork();
    if (pid < 0) return 2;
    // The child closes the read end and the parent closes the write end. A child that dies without
    // writing then gives EOF instead of leaving the parent blocked.
    if (pid == 0) {
      close(fds[0]);
      Loop(adapter, p, seconds, fds[1]);
    }
    close(fds[1]);
    reports.push_back(fds[0]);
    pids.push_back(pid);
  }
  // fewest starts at INT64_MAX, so the first tally sets it.
  std::int64_t fewest = INT64_MAX, most = 0, longest = 0, failures = 0;
  for (int p = 0; p < programs; ++p) {
    Tally t;
    // This blocks until the child writes or exits; a child that left with code 3 writes nothing
    // and is reported as giving no tally.
    const bool read_ok = read(reports[static_cast<std::size_t>(p)], &t, sizeof t) == sizeof t;
    close(reports[static_cast<std::size_t>(p)]);
    waitpid(pids[static_cast<std::size_t>(p)], nullptr, 0);
    if (!read_ok) {
      std::fprintf(stderr, "turns_bench: program %d gave no tally\n", p);
      return 1;
    }
    std::printf("program %d: %lld calls, %lld failed, longest %lld us\n", p, static_cast<long long>(t.calls),
                static_cast<long long>(t.failures), static_cast<long long>(t.longest_us));
    fewest = std::min(fewest, t.calls);
    most = std::max(most, t.calls);
    longest = std::max(longest, t.longest_us);
    failures += t.failures;
  }
  // The ratio is 1.00 for an even share; for example, 900 and 1000 calls give 0.90.
  std::printf("%d programs, %.1f s: fewest/most calls %.2f, longest call %lld us, %lld failed\n", programs,
              seconds, most > 0 ? static_cast<double>(fewest) / static_cast<double>(most) : 0.0,
              static_cast<long long>(longest), static_cast<long long>(failures));
  // The exit status is 1 when any call in any program failed.
  return failures == 0 ? 0 : 1;
}
