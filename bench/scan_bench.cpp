// scan_bench: how long QEL_ScanCards takes for all 64 card IDs against qelemu.
// Run it through scripts/bench, which serves it twice: every ID answering,
// then card 0 alone (63 silent IDs, so both rounds run to their time-out).
//
//   scan_bench [--scans N] [--expect N] [--max-median-ms MS]
//
// Prints the median and worst time of N scans (default 50) and fails when a
// scan finds another number of cards than --expect or when the median
// exceeds the bound (default 100 ms).
#include <qelnet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "peer_support.h"

int main(int argc, char **argv) {
  int scans = 50;
  int expect = -1;
  double max_median_ms = 100.0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf(
          "usage: scan_bench [--scans N] [--expect N] [--max-median-ms MS]\n"
          "Times QEL_ScanCards on QEL_TEST_ADAPTER (inside scripts/netns-run only).\n");
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "scan_bench: %s wants a value (try --help)\n", a.c_str());
      return 2;
    }
    const char *v = argv[++i];
    if (a == "--scans") {
      scans = std::clamp(std::atoi(v), 1, 100000);
    } else if (a == "--expect") {
      expect = std::atoi(v);
    } else if (a == "--max-median-ms") {
      max_median_ms = std::atof(v);
    } else {
      std::fprintf(stderr, "scan_bench: unknown argument %s (try --help)\n", a.c_str());
      return 2;
    }
  }
  std::string why;
  if (!qelpeer::InTestNamespace(why)) {
    std::fprintf(stderr, "scan_bench: REFUSING TO RUN: %s; use scripts/bench\n", why.c_str());
    return 2;
  }
  const auto names = qelpeer::ListAdapters();
  const auto it = std::find(names.begin(), names.end(), std::string(qelpeer::TestAdapterName()));
  if (it == names.end()) {
    std::fprintf(stderr, "scan_bench: adapter %s not listed by the library\n", qelpeer::TestAdapterName());
    return 2;
  }
  const auto adapter = static_cast<std::int32_t>(it - names.begin());

  std::vector<double> ms;
  int found = 0;
  for (int i = 0; i < scans; ++i) {
    QELFoundCard cards[64];
    std::int32_t count = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const std::int32_t status = QEL_ScanCards(adapter, cards, 64, &count);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (status != QEL_OK) {
      std::fprintf(stderr, "scan_bench: QEL_ScanCards gave status %d\n", status);
      return 1;
    }
    if (expect >= 0 && count != expect) {
      std::fprintf(stderr, "scan_bench: scan %d found %d cards, expected %d\n", i, count, expect);
      return 1;
    }
    found = count;
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  std::printf("scan of 64 card IDs, %d answering, %d scans: median %.2f ms, worst %.2f ms\n", found, scans,
              median, ms.back());
  if (median > max_median_ms) {
    std::printf("FAIL: the median scan takes more than %.0f ms\n", max_median_ms);
    return 1;
  }
  return 0;
}
