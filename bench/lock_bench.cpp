// lock_bench: what the lock between programs adds to each exchange.  Every
// exchange takes and releases the adapter's shared ticket lock once; this
// times that pair alone (no frames, no network), with nobody else wanting the
// lock, the case of a program that has the adapter to itself.
//
//   build/bench/lock_bench [--benchmark_min_time=1s]
#include <benchmark/benchmark.h>

#include "link/process_lock.h"

namespace {

void BM_ProcessLockPair(benchmark::State &state) {
  // A device name no adapter has (interface index 0): one lock file, reused.
  qel::link::ProcessLock lock;
  lock.Open("qel-lock-bench");
  for (auto _ : state) {
    bool drain = false;
    if (lock.Acquire(&drain) != 0) state.SkipWithError("the lock could not be taken");
    lock.Release();
  }
}
BENCHMARK(BM_ProcessLockPair)->Name("process_lock_acquire_release");

}  // namespace

BENCHMARK_MAIN();
