// Fuzz target: the configuration text of the G-code interpreter.
//
// Any bytes are configuration text (a zero byte ends it).  The text is read
// into a fresh record, the record is reset, and the text is read again, as a
// new QEL_GInitCfg does: both readings must agree.  No card is touched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "gcode/gcode.h"

namespace {

// The stored values of a record, compared field by field (the record has padding).
bool SameValues(const qel::gcode::Config &a, const qel::gcode::Config &b) {
  auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  bool equal = same(a.fast_vel, b.fast_vel) && same(a.work_vel, b.work_vel) && same(a.fast_acc, b.fast_acc) &&
               same(a.work_acc, b.work_acc) && a.home_type == b.home_type && a.home_dir == b.home_dir &&
               a.home_stop == b.home_stop && a.home_edge == b.home_edge &&
               a.home_stop_pos == b.home_stop_pos && a.axis_map == b.axis_map &&
               same(a.time_scale, b.time_scale) && a.encpctr == b.encpctr && a.aioctr == b.aioctr &&
               a.steptime == b.steptime && a.smooth == b.smooth && a.exitfilt == b.exitfilt &&
               a.stopfilt == b.stopfilt && same(a.accellim, b.accellim) && same(a.vellim, b.vellim) &&
               same(a.mcsaccel, b.mcsaccel) && a.coolant == b.coolant;
  for (std::size_t k = 0; k < a.dist_scale.size(); ++k)
    equal = equal && same(a.dist_scale[k], b.dist_scale[k]);
  return equal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  qel::gcode::Config first;
  const bool first_ok = qel::gcode::ParseConfig(text, &first);

  qel::gcode::Config again;
  again.fast_vel = 1;  // left over from an earlier configuration
  again.coolant = 0xFFFF;
  again = qel::gcode::Config{};
  const bool again_ok = qel::gcode::ParseConfig(text, &again);

  if (first_ok != again_ok || !SameValues(first, again)) std::abort();
  return 0;
}
