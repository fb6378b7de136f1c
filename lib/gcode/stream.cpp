// The exact and the batched stream into card FIFO 2 (stream.h), and the
// export that chooses between them.
#include "gcode/stream.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "gcode/card_ops.h"
#include "link/guard.h"
#include "link/registers.h"

namespace qel::gcode::stream {

namespace {

constexpr std::int16_t kRoomBelow = reg::kFifo2RoomBelow;
constexpr auto kPoll = std::chrono::milliseconds(10);

QELHandle Card(const Run &run) { return run.machine.card; }

// Reads parameter 565 (signed 16-bit); false when the read failed.
bool ReadFill(Run &run, std::int16_t *fill) {
  std::int64_t value = 0;
  if (card::Read(Card(run), reg::kQueueFifo2, 0, &value) != QEL_OK) return false;
  *fill = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  return true;
}

// The wait as the exact stream makes it; on return `fifo.fill` holds the
// last value read (at least 0), or -1 when a read failed or none was made.
// False when the fill did not drop for roomWait seconds.
bool Wait(Run &run, double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto bound = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Clock::time_point since = Clock::now();
  std::int16_t lowest = std::numeric_limits<std::int16_t>::max();
  run.machine.fifo.fill = -1;
  while (!run.Stopped()) {
    // The counter before the read: whatever goes out from here on, the read
    // included, is counted on top of the value read.
    std::uint16_t mark = 0;
    const bool counted = run.machine.fifo.batched && card::RequestCounter(Card(run), &mark) == QEL_OK;
    std::int16_t fill = 0;
    if (!ReadFill(run, &fill)) return true;
    if (counted) {
      run.machine.fifo.fill = fill < 0 ? 0 : fill;
      run.machine.fifo.mark = mark;
    }
    if (fill < kRoomBelow) return true;
    if (fill < lowest) {
      lowest = fill;
      since = Clock::now();
    } else if (Clock::now() - since >= bound) {
      run.machine.fifo.no_room = true;
      return false;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

}  // namespace

double RoomWaitSeconds(const Run &run) {
  const double v = run.machine.config.room_wait;
  return v > 0 ? std::min(v, kMaxRoomWait) : kDefaultRoomWait;
}

void Begin(Run &run, bool batched) { run.machine.fifo = FifoCount{batched, -1, 0}; }

bool RoomWait(Run &run) {
  FifoCount &f = run.machine.fifo;
  if (f.batched && f.fill >= 0 && !run.Stopped()) {
    std::uint16_t now = f.mark;
    if (card::RequestCounter(Card(run), &now) == QEL_OK) {
      f.fill += static_cast<std::uint16_t>(now - f.mark);  // every request since counts as an entry
      f.mark = now;
      if (f.fill < kRoomBelow) return true;
    }
  }
  return Wait(run, RoomWaitSeconds(run));
}

std::int32_t Setup(Run &run, const ParamItem *items, std::int32_t count) {
  if (run.machine.fifo.batched) return card::WriteSeries(Card(run), items, count, card::kProgramFifo);
  std::int32_t last = QEL_OK;
  for (std::int32_t i = 0; i < count; ++i) {
    const ParamItem &it = items[i];
    last = card::Write(Card(run), reg::Register{it.address, it.width}, it.value, it.axis, card::kProgramFifo);
  }
  return last;
}

}  // namespace qel::gcode::stream

extern "C" QEL_API int32_t QEL_GSetBatchStream(int32_t batched) {
  return qel::GuardStatus([&]() -> int32_t {
    if (batched != 0 && batched != 1) return QEL_EINVAL;
    qel::gcode::TheInterpreter().batch = static_cast<std::uint8_t>(batched);
    return QEL_OK;
  });
}
