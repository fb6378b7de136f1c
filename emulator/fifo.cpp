// FIFO queue and scheduler.
#include "fifo.h"

#include "motion.h"
#include "params.h"

namespace qelemu {
namespace {

// An all-ones time-out gives a hold without an end time, so only its condition can end it.
constexpr std::uint32_t kForever = 0xFFFF'FFFFu;

// Wait registers of FIFO 1..3, all on axis 0.
struct WaitRegs {
  int value, mask, address, axis, timeout;
};
// Indexed by FIFO index f (0..2 for FIFO 1..3); every register is read on axis 0.
constexpr WaitRegs kWaitRegs[kFifoCount] = {
    {480, 479, 490, 491, 492},
    {359, 360, 398, 397, 399},
    {412, 413, 451, 450, 452},
};

// The register whose immediate write of 0 clears a FIFO selector's queue.
struct ClearRegister {
  int address;
  int selector;  // 0 immediate, 1..3 card FIFO, 4 contour channel
};
// Selectors 0 and 4 are only counted; 1..3 also reset their queue.
constexpr ClearRegister kClearRegisters[] = {{513, 0}, {521, 1}, {565, 2}, {685, 3}, {519, 4}};

// A hold ends once its condition stops holding or its end time is reached, whichever comes first;
// a hold with neither never ends here.
bool hold_over(const Hold &h, const Card &c, std::uint64_t now) {
  if (h.holds_while && !h.holds_while(c)) return true;
  return h.until && now >= *h.until;
}

}  // namespace

bool push_entry(Card &c, int f, Entry e) {
  auto &q = c.fifos[static_cast<std::size_t>(f)];
  if (q.entries.size() >= kFifoCapacity) return false;
  q.entries.push_back(std::move(e));
  return true;
}

bool run_fifo(Card &c, int f, std::uint64_t now) {
  Fifo &q = c.fifos[static_cast<std::size_t>(f)];
  bool moved = false;
  // After a hold ends, the same front entry is stepped again; a new hold whose time is already
  // past ends in the same pass.
  while (!q.entries.empty()) {
    if (q.hold) {
      if (!hold_over(*q.hold, c, now)) break;
      q.hold.reset();
    }
    std::optional<Hold> h = q.entries.front().step(c, now);
    if (h) {
      q.hold = std::move(h);
    } else {
      q.entries.pop_front();
    }
    moved = true;
  }
  return moved;
}

std::optional<std::uint64_t> next_deadline(const Card &c) {
  std::optional<std::uint64_t> best;
  for (const auto &q : c.fifos)
    if (q.hold && q.hold->until && (!best || *q.hold->until < *best)) best = q.hold->until;
  return best;
}

Hold wait_hold(const Card &c, int f, std::uint64_t now) {
  const auto &r = kWaitRegs[f];
  const auto value = static_cast<std::uint16_t>(c.at(r.value, 0));
  const auto mask = static_cast<std::uint16_t>(c.at(r.mask, 0));
  const int address = static_cast<int>(c.at(r.address, 0) & 0xFFFF);
  const int axis = static_cast<int>(c.at(r.axis, 0) & 0xFFFF);
  const auto timeout = static_cast<std::uint32_t>(c.at(r.timeout, 0) & 0xFFFF'FFFFu);
  Hold h;
  // Example: now 5000 and a time-out of 200 give an end time of 5200.
  if (timeout != kForever) h.until = now + timeout;
  // The registers are captured when the wait starts, so later writes to them do not change this
  // hold.
  h.holds_while = [=](const Card &card) {
    // A watched parameter that does not exist on this card reads as 0.
    std::uint16_t watched = 0;
    if (address < kParamCount && axis < card.axes)
      watched = static_cast<std::uint16_t>(read_value(card, address, axis));
    // Example: mask 0x0F, value 0x03 and watched 0x13 give 0x03, so the hold ends.
    return (watched & mask) != value;
  };
  return h;
}

bool is_wait_trigger(int f, int address, int axis) {
  return f >= 0 && axis == 0 && address == kWaitRegs[f].timeout;
}

void apply_clear(Card &c, int address, int axis, std::uint64_t value) {
  if (axis != 0 || (value & 0xFFFF) != 0) return;
  for (const auto &r : kClearRegisters) {
    if (r.address != address) continue;
    ++c.clears[static_cast<std::size_t>(r.selector)];
    if (r.selector >= 1 && r.selector <= kFifoCount)
      c.fifos[static_cast<std::size_t>(r.selector - 1)] = Fifo{};
    if (r.selector == 2 || r.selector == 3) drop_path(c, r.selector - 1);
  }
}

}  // namespace qelemu
