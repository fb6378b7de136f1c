// Parameter store and the table of parameters with a meaning of their own.
#include "params.h"

#include <cmath>
#include <optional>

#include "motion.h"

namespace qelemu {
namespace {

std::uint64_t width_mask(int width) { return (std::uint64_t{1} << (16 * width)) - 1; }

// A parameter with a meaning of its own. `power_on` sets its value on every
// axis at power-on; `read` replaces what a read returns (on `read_axis`, or on
// every axis when it is -1); read-only ones ignore writes over the wire.
struct FixedParam {
  int address;
  bool read_only;
  std::uint64_t (*power_on)(const Card &);
  int read_axis;
  std::uint64_t (*read)(const Card &, int axis);
};

constexpr FixedParam kFixedParams[] = {
    // axis count, model word, firmware word: identification, read-only
    {634, true, [](const Card &c) { return static_cast<std::uint64_t>(c.axes); }, -1, nullptr},
    {635, true, [](const Card &c) { return std::uint64_t{c.model}; }, -1, nullptr},
    {511, true, [](const Card &c) { return std::uint64_t{c.firmware}; }, -1, nullptr},
    // FIFO 2 fill: entries queued and not finished, the holding or running one included
    {565, false, nullptr, 0, [](const Card &c, int) { return std::uint64_t{c.fifos[1].entries.size()}; }},
    // FIFO 3 fill, the same way
    {685, false, nullptr, 0, [](const Card &c, int) { return std::uint64_t{c.fifos[2].entries.size()}; }},
    // the timer: never 0, so a wait on it for 0 lasts its whole time-out
    {633, false, nullptr, -1, [](const Card &, int) { return std::uint64_t{1}; }},
    // the kinematic card: where each axis stands, FIFO 2's path state, the
    // segments done, the feed override (percent, 100 at power-on), underruns
    {kParamActualPosition, true, nullptr, -1,
     [](const Card &c, int axis) {
       return static_cast<std::uint64_t>(std::llround(c.path.actual[static_cast<std::size_t>(axis)]));
     }},
    {kParamPathState, true, nullptr, 0,
     [](const Card &c, int) { return static_cast<std::uint64_t>(path_state(c)); }},
    {kParamSegmentsDone, true, nullptr, 0, [](const Card &c, int) { return c.path.done; }},
    {kParamFeedOverride, false, [](const Card &) { return std::uint64_t{100}; }, -1, nullptr},
    {kParamUnderruns, true, nullptr, 0, [](const Card &c, int) { return c.path.underruns; }},
};

const FixedParam *fixed(int address) {
  for (const auto &p : kFixedParams)
    if (p.address == address) return &p;
  return nullptr;
}

}  // namespace

void power_on_params(Card &c) {
  c.store.assign(static_cast<std::size_t>(c.axes) * kParamCount, 0);
  for (const auto &p : kFixedParams)
    if (p.power_on != nullptr)
      for (int a = 0; a < c.axes; ++a) c.at(p.address, a) = p.power_on(c);
}

std::uint64_t read_value(const Card &c, int address, int axis) {
  const FixedParam *p = fixed(address);
  if (p != nullptr && p->read != nullptr && (p->read_axis < 0 || p->read_axis == axis))
    return p->read(c, axis);
  return c.at(address, axis) & kMask48;
}

void write_value(Card &c, int address, int axis, int width, std::uint64_t value) {
  const FixedParam *p = fixed(address);
  if (p != nullptr && p->read_only) return;
  auto &v = c.at(address, axis);
  v = (v & ~width_mask(width)) | (value & width_mask(width));
}

void bit_write(Card &c, int address, int axis, std::uint16_t or_word, std::uint16_t xor_word) {
  const FixedParam *p = fixed(address);
  if (p != nullptr && p->read_only) return;
  auto &v = c.at(address, axis);
  const auto low = static_cast<std::uint16_t>((static_cast<std::uint16_t>(v) | or_word) ^ xor_word);
  v = (v & ~std::uint64_t{0xFFFF}) | low;
}

bool decode_item(const Card &c, std::uint16_t header, int &address, int &axis, int &width) {
  width = (header >> 14) + 1;
  axis = (header >> 10) & 0xF;
  address = header & 0x3FF;
  return width <= 3 && axis < c.axes;
}

}  // namespace qelemu
