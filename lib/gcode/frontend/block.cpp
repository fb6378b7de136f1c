// Sorting a block's codes by kind, through the code tables.
#include "gcode/frontend/block.h"

namespace qel::gcode::frontend {

namespace {

// Files one G code; false when it is refused (the rest of the G codes are
// then not looked at).
bool ClassifyG(std::int32_t g, BlockCodes *c) {
  // Codes missing from the table get the unknown rule, so they are refused like any kRefuse row.
  const CodeRule &r = GRule(g);
  switch (r.action) {
    case Action::kRefuse:
      c->g_remarks.push_back({GName(g), r.why, true});
      return false;
    case Action::kPass:
      c->g_remarks.push_back({GName(g), r.why, false});
      return true;
    case Action::kMotion:
      // G80 shares the motion action but only sets motion_off and a note. It never fills motion,
      // so it does not trip the two-motion rule.
      if (g == kG80) {
        c->motion_off = true;
        c->g_remarks.push_back({GName(g), r.why, false});
      } else if (c->motion != kNoCode) {
        c->g_remarks.push_back({GName(g), "two motion codes in one block", true});
        return false;
      } else {
        c->motion = g;
      }
      return true;
    // Dwell, units, distance and tool length add no remark. For units and distance a later code of
    // the kind overwrites an earlier one.
    case Action::kDwell:
      c->dwell = true;
      return true;
    case Action::kUnits:
      c->units = g;
      return true;
    case Action::kDistance:
      c->distance = g;
      return true;
    case Action::kPathMode:
      c->path = g;
      c->g_remarks.push_back({GName(g), r.why, false});
      return true;
    case Action::kToolLength:
      c->tool_length = true;
      return true;
    default:
      return true;
  }
}

bool ClassifyM(std::int32_t m, BlockCodes *c) {
  const CodeRule &r = MRule(m);
  // The name is built from the number: 6 gives "M6", and that string is the remark's code.
  const std::string name = "M" + std::to_string(m);
  switch (r.action) {
    case Action::kRefuse:
      c->m_remarks.push_back({name, r.why, true});
      return false;
    case Action::kPass:
      c->m_remarks.push_back({name, r.why, false});
      return true;
    case Action::kSpindle:
      c->spindle.push_back(m);
      return true;
    case Action::kCoolant:
      c->coolant.push_back(m);
      return true;
    case Action::kToolChange:
      c->tool_change = true;
      c->m_remarks.push_back({name, r.why, false});
      return true;
    case Action::kEnd:
      c->end = m;
      return true;
    default:
      return true;
  }
}

}  // namespace

// All G codes are filed first, then all M codes. A G refusal stops only the G loop, and the M
// codes are still classified and remarked.
BlockCodes ClassifyBlock(const SourceBlock &block) {
  BlockCodes c;
  for (std::int32_t g : block.g)
    if (!ClassifyG(g, &c)) break;
  for (std::int32_t m : block.m)
    if (!ClassifyM(m, &c)) break;
  return c;
}

}  // namespace qel::gcode::frontend
