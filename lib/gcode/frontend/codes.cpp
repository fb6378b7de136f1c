// The code tables of the G-code front end.
#include "gcode/frontend/codes.h"

namespace qel::gcode::frontend {

namespace {

using enum Action;

// Shared reasons, so every code of one family gives the same message.
constexpr const char *kWorkOffset =
    "work offsets other than G54 are not supported: program coordinates are the card's";
constexpr const char *kCanned = "canned cycles are not supported: write the moves out";
constexpr const char *kCutterComp =
    "cutter compensation is not supported: the card follows the programmed path";
constexpr const char *kOffsets = "coordinate system offsets are not supported";
constexpr const char *kHome = "stored home positions are not supported: the card keeps none";
constexpr const char *kProbe = "probing is not supported";
// Codes that only the interpreter's own dialect gives a meaning to (exact stop
// G60, continuous path G62, the jumps G25/G26, ...).
constexpr const char *kDialect =
    "a code of the interpreter's own dialect, not ordinary G-code: the front end does not read it; "
    "run a program in that dialect as it stands (qelrun --strict)";

// Rows of code, action and reason, searched linearly with the first match winning. A kPass row
// only adds its reason as a note. An empty reason marks rows that ClassifyG files without a
// remark.
constexpr CodeRule kGRules[] = {
    {kG0, kMotion, ""},
    {kG1, kMotion, ""},
    {kG2, kMotion, ""},
    {kG3, kMotion, ""},
    {kG4, kDwell, ""},
    {kG5, kRefuse, "spline moves are not supported"},
    {kG5_1, kRefuse, "spline moves are not supported"},
    {kG7, kRefuse, "lathe diameter mode is not a milling code"},
    {kG8, kRefuse, "lathe radius mode is not a milling code"},
    {kG9, kRefuse, kDialect},
    {kG10, kRefuse, kOffsets},
    {kG17, kPass, "XY plane: the plane of the card's arcs"},
    {kG18, kRefuse, "XZ plane: the card's arcs lie in the XY plane only"},
    {kG19, kRefuse, "YZ plane: the card's arcs lie in the XY plane only"},
    {kG20, kUnits, "inch program: values converted to machine units"},
    {kG21, kUnits, "millimetre program: values converted to machine units"},
    {kG25, kRefuse, kDialect},
    {kG26, kRefuse, kDialect},
    {kG28, kRefuse, kHome},
    {kG28_1, kRefuse, kHome},
    {kG30, kRefuse, kHome},
    {kG30_1, kRefuse, kHome},
    {kG33, kRefuse, "spindle-synchronised motion is not supported"},
    {kG33_1, kRefuse, "rigid tapping is not supported"},
    {kG38_2, kRefuse, kProbe},
    {kG38_3, kRefuse, kProbe},
    {kG38_4, kRefuse, kProbe},
    {kG38_5, kRefuse, kProbe},
    {kG40, kPass, "cutter compensation off: the card never applies one"},
    {kG41, kRefuse, kCutterComp},
    {kG41_1, kRefuse, kCutterComp},
    {kG42, kRefuse, kCutterComp},
    {kG42_1, kRefuse, kCutterComp},
    {kG43, kToolLength, ""},
    {kG43_1, kRefuse, "dynamic tool length offsets are not supported"},
    {kG49, kPass, "tool length offset off: the card applies none"},
    {kG53, kRefuse, "machine coordinates are not supported: program coordinates are the card's"},
    {kG54, kPass, "first work offset: program coordinates are the card's"},
    {kG55, kRefuse, kWorkOffset},
    {kG56, kRefuse, kWorkOffset},
    {kG57, kRefuse, kWorkOffset},
    {kG58, kRefuse, kWorkOffset},
    {kG59, kRefuse, kWorkOffset},
    {kG59_1, kRefuse, kWorkOffset},
    {kG59_2, kRefuse, kWorkOffset},
    {kG59_3, kRefuse, kWorkOffset},
    {kG60, kRefuse, kDialect},
    {kG61, kPathMode, "exact stop: sent as G60"},
    {kG61_1, kPathMode, "exact stop: sent as G60"},
    {kG62, kRefuse, kDialect},
    {kG64, kPathMode, "path blending: sent as the card's continuous path mode G62"},
    {kG73, kRefuse, kCanned},
    {kG74, kRefuse, kDialect},
    {kG75, kRefuse, kDialect},
    {kG76, kRefuse, kCanned},
    {kG80, kMotion, "canned cycles off: none is ever on"},
    {kG81, kRefuse, kCanned},
    {kG82, kRefuse, kCanned},
    {kG83, kRefuse, kCanned},
    {kG84, kRefuse, kCanned},
    {kG85, kRefuse, kCanned},
    {kG86, kRefuse, kCanned},
    {kG87, kRefuse, kCanned},
    {kG88, kRefuse, kCanned},
    {kG89, kRefuse, kCanned},
    {kG90, kDistance, ""},
    {kG90_1, kRefuse, "absolute arc centres (G90.1) are not supported"},
    {kG91, kDistance, ""},
    {kG91_1, kPass, "arc centres relative to the start point: the front end's reading"},
    {kG92, kRefuse, kOffsets},
    {kG92_1, kRefuse, kOffsets},
    {kG92_2, kRefuse, kOffsets},
    {kG92_3, kRefuse, kOffsets},
    {kG93, kRefuse, "inverse-time feed is not supported: F must be units per minute (G94)"},
    {kG94, kPass, "feed in units per minute: the feed mode translated"},
    {kG95, kRefuse, "feed per revolution is not supported: F must be units per minute (G94)"},
    {kG96, kRefuse, "constant surface speed is not supported"},
    {kG97, kPass, "spindle speed in revolutions per minute: S is sent as it stands"},
    {kG98, kPass, "canned-cycle return level: no canned cycle is ever on"},
    {kG99, kPass, "canned-cycle return level: no canned cycle is ever on"},
};

// The same layout for M codes. M2 and M30 both end the program, and M6 is the only tool-change
// row.
constexpr CodeRule kMRules[] = {
    {kM0, kRefuse, "program pause: the card cannot wait for the operator"},
    {kM1, kPass, "optional stop: the card has no optional-stop switch, the program goes on"},
    {kM2, kEnd, ""},
    {kM3, kSpindle, ""},
    {kM4, kSpindle, ""},
    {kM5, kSpindle, ""},
    {kM6, kToolChange, "tool change: the card has no tool changer, M06 is sent and does nothing"},
    {kM7, kCoolant, ""},
    {kM8, kCoolant, ""},
    {kM9, kCoolant, ""},
    {kM30, kEnd, ""},
    {kM60, kRefuse, "pallet change is not supported"},
};

// Returned for any code not in its table. Code -1 matches no real code, and the reason is the
// refusal shown.
constexpr CodeRule kUnknownG{-1, kRefuse, "not a milling code the card can run"};
constexpr CodeRule kUnknownM{-1, kRefuse, "not an M code the card can run"};

// Returns a reference into a static table, so the rule outlives every caller. The scan is linear
// over a few dozen rows.
template <std::size_t N>
const CodeRule &Find(const CodeRule (&table)[N], std::int32_t code, const CodeRule &unknown) {
  for (const CodeRule &r : table)
    if (r.code == code) return r;
  return unknown;
}

}  // namespace

// Takes the code in the table's encoding (kG-constants), not a plain G number.
const CodeRule &GRule(std::int32_t g10) { return Find(kGRules, g10, kUnknownG); }
const CodeRule &MRule(std::int32_t m) { return Find(kMRules, m, kUnknownM); }

}  // namespace qel::gcode::frontend
