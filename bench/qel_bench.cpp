// qel_bench: the library's parameter round trip and segment queueing against
// qelemu, beside a raw packet-socket client that sends the same frames to the
// same emulator in the same run.  Run it through scripts/bench (private
// namespace, one CPU).
//
// After the Google Benchmark cases it measures both clients in alternating
// blocks, prints the medians of single round trips and their ratio, and fails
// when the library's round trip exceeds the raw client's by more than the
// allowed ratio (--qel_max_ratio, default 1.3).  The same holds for path
// segments: 10 000 line segments with velocities (three slots) queued into
// card FIFO 2 per client, reported as segments per second.  Then it times the
// inspector's communication test: 1000 writes, then 1000 reads of parameter 307.
#include <benchmark/benchmark.h>
#include <qelnet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "peer_support.h"
#include "raw_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCard = 0;
constexpr int kAddress = 307;  // accepts any 16-bit value and reads it back
constexpr int kAxis = 0;
constexpr int kSegmentFifo = 2;  // the G-code interpreter's FIFO
constexpr int kSegments = 10000;

std::string g_adapter_name;
int g_adapter = -1;

bool CheckEnvironment() {
  std::string why;
  if (!qelpeer::InTestNamespace(why)) {
    std::fprintf(stderr, "qel_bench: REFUSING TO RUN: %s; use scripts/bench\n", why.c_str());
    return false;
  }
  g_adapter_name = qelpeer::TestAdapterName();
  const auto names = qelpeer::ListAdapters();
  const auto it = std::find(names.begin(), names.end(), g_adapter_name);
  if (it == names.end()) {
    std::fprintf(stderr, "qel_bench: adapter %s not listed by the library\n", g_adapter_name.c_str());
    return false;
  }
  g_adapter = static_cast<int>(it - names.begin());
  return true;
}

// ---- The two clients ------------------------------------------------------------

struct LibClient {
  QELHandle h = nullptr;
  LibClient() {
    if (QEL_Open(&h, g_adapter, kCard) != QEL_OK) h = nullptr;
  }
  ~LibClient() {
    if (h != nullptr) QEL_Close(h);
  }
  LibClient(const LibClient &) = delete;
  LibClient &operator=(const LibClient &) = delete;
  bool ok() const { return h != nullptr; }
  bool Write(std::uint16_t v) { return QEL_SetParam16(h, kAddress, v, kAxis, 0) == QEL_OK; }
  bool Read(std::uint16_t *v) { return QEL_GetParam16(h, kAddress, v, kAxis) == QEL_OK; }
  bool Segment(std::int32_t vel, const std::int32_t pos[3]) {
    LineNWithVelRecord r{};
    r.vel = vel;
    r.count = 3;
    std::copy(pos, pos + 3, r.pos);
    return QEL_AddLineNWithVel(h, &r, kSegmentFifo) == QEL_OK;
  }
};

struct RawEnd {
  qelbench::RawClient c{g_adapter_name, kCard};
  bool ok() const { return c.ok(); }
  bool Write(std::uint16_t v) { return c.Write16(kAddress, kAxis, v); }
  bool Read(std::uint16_t *v) { return c.Read16(kAddress, kAxis, v); }
  bool Segment(std::int32_t vel, const std::int32_t pos[3]) { return c.LineWithVel3(vel, 0, pos); }
};

// One exchange: a write of value, or a read into *v.
template <typename Client>
bool Exchange(Client &c, bool write, std::uint16_t value, std::uint16_t *v) {
  return write ? c.Write(value) : c.Read(v);
}

// Segment i of a path: three slots and a velocity (x 65536) that change with i.
template <typename Client>
bool QueueSegment(Client &c, int i) {
  const std::int32_t pos[3] = {i, -i, 2 * i};
  return c.Segment(65536 * (1 + i % 8), pos);
}

// ---- Google Benchmark cases ---------------------------------------------------------
// Each case opens its own client and closes it again, so that no capture or
// socket of the other client collects replies while this one is measured.

template <typename Client, bool kWrite>
void BM_Exchange(benchmark::State &state) {
  Client c;
  if (!c.ok()) {
    state.SkipWithError("cannot open the client");
    return;
  }
  std::uint16_t i = 0, v = 0;
  for (auto _ : state) {
    if (!Exchange(c, kWrite, i++, &v)) {
      state.SkipWithError(kWrite ? "write failed" : "read failed");
      break;
    }
    benchmark::DoNotOptimize(v);
  }
}

BENCHMARK_TEMPLATE(BM_Exchange, LibClient, true)->Name("QEL_SetParam16")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Exchange, RawEnd, true)->Name("raw_socket_write")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Exchange, LibClient, false)->Name("QEL_GetParam16")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Exchange, RawEnd, false)->Name("raw_socket_read")->UseRealTime();

template <typename Client>
void BM_Segment(benchmark::State &state) {
  Client c;
  if (!c.ok()) {
    state.SkipWithError("cannot open the client");
    return;
  }
  int i = 0;
  for (auto _ : state) {
    if (!QueueSegment(c, i++)) {
      state.SkipWithError("segment refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BM_Segment, LibClient)->Name("QEL_AddLineNWithVel")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Segment, RawEnd)->Name("raw_socket_segment")->UseRealTime();

// ---- Medians of single round trips, both clients in alternating blocks ------------

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

template <typename Client>
bool MeasureBlock(bool write, int count, std::vector<double> &samples) {
  Client c;
  if (!c.ok()) return false;
  std::uint16_t v = 0;
  for (int i = 0; i < 100; ++i) {  // warm up caches and the emulator's path
    if (!Exchange(c, write, static_cast<std::uint16_t>(i), &v)) return false;
  }
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    const bool ok = Exchange(c, write, static_cast<std::uint16_t>(i), &v);
    const auto t1 = Clock::now();
    if (!ok) return false;
    samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return true;
}

struct Comparison {
  double lib_us, raw_us;
  double ratio() const { return raw_us > 0 ? lib_us / raw_us : 0; }
};

bool Compare(bool write, int rounds, int block, Comparison &out) {
  std::vector<double> lib, raw;
  for (int r = 0; r < rounds; ++r) {
    if (!MeasureBlock<LibClient>(write, block, lib) || !MeasureBlock<RawEnd>(write, block, raw)) return false;
  }
  out = {Median(lib), Median(raw)};
  return true;
}

// ---- Path segments: both clients queue the same segments in alternating blocks ----

struct SegmentRun {
  Comparison per_segment;     // medians of single segments
  double lib_rate, raw_rate;  // segments per second over all blocks
};

template <typename Client>
bool SegmentBlock(int first, int count, std::vector<double> &samples, double &total_us) {
  Client c;
  if (!c.ok()) return false;
  for (int i = 0; i < 100; ++i) {  // warm up caches and the emulator's path
    if (!QueueSegment(c, i)) return false;
  }
  const auto start = Clock::now();
  for (int i = first; i < first + count; ++i) {
    const auto t0 = Clock::now();
    const bool ok = QueueSegment(c, i);
    const auto t1 = Clock::now();
    if (!ok) return false;
    samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  total_us += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  return true;
}

bool CompareSegments(int rounds, SegmentRun &out) {
  std::vector<double> lib, raw;
  double lib_us = 0, raw_us = 0;
  const int block = kSegments / rounds;
  for (int r = 0; r < rounds; ++r) {
    if (!SegmentBlock<LibClient>(r * block, block, lib, lib_us) ||
        !SegmentBlock<RawEnd>(r * block, block, raw, raw_us))
      return false;
  }
  const double n = static_cast<double>(block) * rounds;
  out = {{Median(lib), Median(raw)}, lib_us > 0 ? n * 1e6 / lib_us : 0, raw_us > 0 ? n * 1e6 / raw_us : 0};
  return true;
}

// ---- The inspector's measure ---------------------------------------------------------
// Whole milliseconds per phase, as the inspector's timing test shows them, with
// the microsecond figure beside.

void InspectorMeasure(int n) {
  LibClient c;
  if (!c.ok()) {
    std::printf("inspector measure: cannot open card %d\n", kCard);
    return;
  }
  std::uint16_t v = 0;
  auto phase = [&](const char *what, bool write) {
    const auto t0 = Clock::now();
    int failures = 0;
    for (int i = 0; i < n; ++i) {
      // the inspector retries until a call succeeds
      while (!Exchange(c, write, static_cast<std::uint16_t>(i), &v)) ++failures;
    }
    const auto t1 = Clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count();
    const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    std::printf("inspector measure: %d %s in %lld ms, average %.3f ms per exchange (%.1f us; %d retries)\n",
                n, what, static_cast<long long>(ms), static_cast<double>(ms) / n, us / n, failures);
  };
  phase("writes", true);
  phase("reads", false);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  double max_ratio = 1.3;
  int rounds = 10, block = 1000, inspector_n = 1000;
  std::string delays;  // reply delays (us, comma-separated) for the ratio at a slower card
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--qel_max_ratio=", 0) == 0) {
      max_ratio = std::atof(a.c_str() + 16);
    } else if (a.rfind("--qel_delays=", 0) == 0) {
      delays = a.substr(13);
    } else if (a.rfind("--qel_rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(a.c_str() + 13));
    } else {
      std::fprintf(stderr, "qel_bench: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (!CheckEnvironment()) return 2;

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  Comparison w{}, r{};
  if (!Compare(true, rounds, block, w) || !Compare(false, rounds, block, r)) {
    std::fprintf(stderr, "qel_bench: an exchange failed during the comparison\n");
    return 1;
  }
  std::printf("\nround trip medians over %d x %d exchanges per client, parameter %d of card %d:\n", rounds,
              block, kAddress, kCard);
  std::printf("  write: library %.2f us, raw socket %.2f us, ratio %.3f\n", w.lib_us, w.raw_us, w.ratio());
  std::printf("  read:  library %.2f us, raw socket %.2f us, ratio %.3f\n", r.lib_us, r.raw_us, r.ratio());

  SegmentRun seg{};
  if (!CompareSegments(rounds, seg)) {
    std::fprintf(stderr, "qel_bench: a segment was refused during the comparison\n");
    return 1;
  }
  std::printf("\n%d line segments with velocities (3 slots) into FIFO %d per client, card %d:\n",
              kSegments / rounds * rounds, kSegmentFifo, kCard);
  std::printf(
      "  segment: library %.0f segments/s (median %.2f us), raw socket %.0f segments/s (median %.2f us), "
      "ratio %.3f\n",
      seg.lib_rate, seg.per_segment.lib_us, seg.raw_rate, seg.per_segment.raw_us, seg.per_segment.ratio());
  InspectorMeasure(inspector_n);

  // The same write comparison against a card that takes its time (qelemu's
  // reply delay through its control socket); not part of the pass/fail test.
  for (std::size_t at = 0; at < delays.size();) {
    const std::size_t comma = std::min(delays.find(',', at), delays.size());
    const std::string delay = delays.substr(at, comma - at);
    at = comma + 1;
    if (qelpeer::EmuCommand("reply-delay-us " + delay) != "ok") {
      std::fprintf(stderr, "qel_bench: qelemu did not take the reply delay %s (no control socket?)\n",
                   delay.c_str());
      return 1;
    }
    Comparison d{};
    const bool measured = Compare(true, 2, 200, d);
    qelpeer::EmuCommand("reply-delay-us 0");
    if (!measured) {
      std::fprintf(stderr, "qel_bench: an exchange failed at reply delay %s us\n", delay.c_str());
      return 1;
    }
    std::printf("  write at reply delay %s us: library %.2f us, raw socket %.2f us, ratio %.3f\n",
                delay.c_str(), d.lib_us, d.raw_us, d.ratio());
  }

  const double worst = std::max({w.ratio(), r.ratio(), seg.per_segment.ratio()});
  if (worst > max_ratio) {
    std::printf("FAIL: the library's time per exchange is %.3f x the raw socket's (allowed: %.2f)\n", worst,
                max_ratio);
    return 1;
  }
  std::printf("OK: the library's time per exchange is within %.2f x the raw socket's (worst %.3f)\n",
              max_ratio, worst);
  return 0;
}
