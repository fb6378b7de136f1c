// The path while it runs: hold, resume and stop it, set the feed override,
// read where the machine is. Each is one or a few immediate parameter writes
// or one read of the kinematic card's parameters 900 to 904.
#include <algorithm>
#include <chrono>
#include <thread>

#include "gcode/state.h"
#include "link/card.h"
#include "link/registers.h"
#include "params/params.h"
#include "qelnet.h"

namespace qel::motion {
namespace {

using params::GetMulParam;
using params::ReadSingle;
using params::WriteSingle;

constexpr std::int32_t kImmediate = 0;
constexpr std::int64_t kFullFeed = 100;      // percent
constexpr std::int32_t kMostOverride = 200;  // percent
// A stop waits for the path to stand before it clears the FIFO: it polls the
// path state every 10 ms, for at most 10 s (braking from any feed the
// configuration allows takes far less); then it clears in any case.
constexpr auto kStopPoll = std::chrono::milliseconds(10);
constexpr int kStopPolls = 1000;

std::int32_t SetOverride(QELCard &card, std::int64_t percent) {
  return WriteSingle(card, reg::kFeedOverride, 0, percent, kImmediate);
}

std::int64_t Signed48(std::int64_t v) {
  constexpr std::uint64_t kMask = 0xFFFF'FFFF'FFFFull;
  auto u = static_cast<std::uint64_t>(v) & kMask;
  if (u & 0x8000'0000'0000ull) u |= ~kMask;
  return static_cast<std::int64_t>(u);
}

ParamItem Item(reg::Register r, int axis) {
  return ParamItem{r.number, static_cast<std::uint16_t>(axis), static_cast<std::uint16_t>(r.width), 0};
}

std::int32_t PathStatus(QELCard &card, QELPathStatus &out) {
  const int axes = std::min<int>(card.axis_count, QEL_PATH_AXES);
  ParamItem items[QEL_PATH_AXES + 4];
  int n = 0;
  for (int a = 0; a < axes; ++a) items[n++] = Item(reg::kActualPosition, a);
  items[n++] = Item(reg::kPathState, 0);
  items[n++] = Item(reg::kSegmentsDone, 0);
  items[n++] = Item(reg::kFeedOverride, 0);
  items[n++] = Item(reg::kUnderruns, 0);
  const std::int32_t status = GetMulParam(card, items, n);
  if (status != QEL_OK) return status;
  out = QELPathStatus{};
  for (int a = 0; a < axes; ++a) out.position[a] = Signed48(items[a].value);
  out.axisCount = axes;
  out.state = static_cast<std::int32_t>(items[axes].value & 0xFFFF);
  out.segmentsDone = static_cast<std::uint64_t>(items[axes + 1].value) & 0xFFFF'FFFF'FFFFull;
  out.feedOverride = static_cast<std::int32_t>(items[axes + 2].value & 0xFFFF);
  out.underruns = static_cast<std::uint64_t>(items[axes + 3].value) & 0xFFFF'FFFF'FFFFull;
  return QEL_OK;
}

// Hold; wait until a program run on another thread has ended (it queues the
// block it was at, then no more) and the path stands, each for at most the
// bound; clear card FIFO 2 as QEL_ClearFIFO does; give the next run its full
// feed again.
std::int32_t Stop(QELCard &card) {
  if (const std::int32_t status = SetOverride(card, 0); status != QEL_OK) return status;
  const std::atomic<std::uint32_t> &runs = gcode::TheInterpreter().runs;
  for (int i = 0; i < kStopPolls && runs.load() != 0; ++i) std::this_thread::sleep_for(kStopPoll);
  for (int i = 0; i < kStopPolls; ++i) {
    std::int64_t state = 0;
    if (ReadSingle(card, reg::kPathState, 0, &state) != QEL_OK) break;  // clear all the same
    if ((state & 0xFFFF) != QEL_PATH_RUNNING) break;
    std::this_thread::sleep_for(kStopPoll);
  }
  // The wait registers' time-out first, then the queue: QEL_ClearFIFO's order.
  (void)WriteSingle(card, reg::kWaitFifo2.timeout, 0, 0, kImmediate);  // the queue write decides
  if (const std::int32_t status = WriteSingle(card, reg::kQueueFifo2, 0, 0, kImmediate); status != QEL_OK)
    return status;
  return SetOverride(card, kFullFeed);
}

}  // namespace
}  // namespace qel::motion

using qel::link::WithCard;
using namespace qel::motion;

extern "C" QEL_API int32_t QEL_PathHold(QELHandle handle) {
  return WithCard(handle, [](QELCard &card) { return SetOverride(card, 0); });
}

extern "C" QEL_API int32_t QEL_PathResume(QELHandle handle) {
  return WithCard(handle, [](QELCard &card) { return SetOverride(card, kFullFeed); });
}

extern "C" QEL_API int32_t QEL_SetFeedOverride(QELHandle handle, int32_t percent) {
  if (percent < 0 || percent > kMostOverride) return QEL_EINVAL;
  return WithCard(handle, [&](QELCard &card) { return SetOverride(card, percent); });
}

extern "C" QEL_API int32_t QEL_PathStop(QELHandle handle) {
  return WithCard(handle, [](QELCard &card) {
    QEL_GStop();  // a program being queued queues no more
    return Stop(card);
  });
}

extern "C" QEL_API int32_t QEL_GetPathStatus(QELHandle handle, QELPathStatus *status) {
  if (status == nullptr) return QEL_EINVAL;
  return WithCard(handle, [&](QELCard &card) { return PathStatus(card, *status); });
}
