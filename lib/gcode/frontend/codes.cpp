// The code tables of the G-code front end.
#include "gcode/frontend/codes.h"

namespace qel::gcode::frontend {

namespace {

using enum Action;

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

constexpr CodeRule kGRules[] = {
    {0, kMotion, ""},
    {10, kMotion, ""},
    {20, kMotion, ""},
    {30, kMotion, ""},
    {40, kDwell, ""},
    {50, kRefuse, "spline moves are not supported"},
    {51, kRefuse, "spline moves are not supported"},
    {70, kRefuse, "lathe diameter mode is not a milling code"},
    {80, kRefuse, "lathe radius mode is not a milling code"},
    {90, kRefuse, kDialect},
    {100, kRefuse, kOffsets},
    {170, kPass, "XY plane: the plane of the card's arcs"},
    {180, kRefuse, "XZ plane: the card's arcs lie in the XY plane only"},
    {190, kRefuse, "YZ plane: the card's arcs lie in the XY plane only"},
    {200, kUnits, "inch program: values converted to machine units"},
    {210, kUnits, "millimetre program: values converted to machine units"},
    {250, kRefuse, kDialect},
    {260, kRefuse, kDialect},
    {280, kRefuse, kHome},
    {281, kRefuse, kHome},
    {300, kRefuse, kHome},
    {301, kRefuse, kHome},
    {330, kRefuse, "spindle-synchronised motion is not supported"},
    {331, kRefuse, "rigid tapping is not supported"},
    {382, kRefuse, kProbe},
    {383, kRefuse, kProbe},
    {384, kRefuse, kProbe},
    {385, kRefuse, kProbe},
    {400, kPass, "cutter compensation off: the card never applies one"},
    {410, kRefuse, kCutterComp},
    {411, kRefuse, kCutterComp},
    {420, kRefuse, kCutterComp},
    {421, kRefuse, kCutterComp},
    {430, kToolLength, ""},
    {431, kRefuse, "dynamic tool length offsets are not supported"},
    {490, kPass, "tool length offset off: the card applies none"},
    {530, kRefuse, "machine coordinates are not supported: program coordinates are the card's"},
    {540, kPass, "first work offset: program coordinates are the card's"},
    {550, kRefuse, kWorkOffset},
    {560, kRefuse, kWorkOffset},
    {570, kRefuse, kWorkOffset},
    {580, kRefuse, kWorkOffset},
    {590, kRefuse, kWorkOffset},
    {591, kRefuse, kWorkOffset},
    {592, kRefuse, kWorkOffset},
    {593, kRefuse, kWorkOffset},
    {600, kRefuse, kDialect},
    {610, kPathMode, "exact stop: sent as G60"},
    {611, kPathMode, "exact stop: sent as G60"},
    {620, kRefuse, kDialect},
    {640, kPathMode, "path blending: sent as the card's continuous path mode G62"},
    {730, kRefuse, kCanned},
    {740, kRefuse, kDialect},
    {750, kRefuse, kDialect},
    {760, kRefuse, kCanned},
    {800, kMotion, "canned cycles off: none is ever on"},
    {810, kRefuse, kCanned},
    {820, kRefuse, kCanned},
    {830, kRefuse, kCanned},
    {840, kRefuse, kCanned},
    {850, kRefuse, kCanned},
    {860, kRefuse, kCanned},
    {870, kRefuse, kCanned},
    {880, kRefuse, kCanned},
    {890, kRefuse, kCanned},
    {900, kDistance, ""},
    {901, kRefuse, "absolute arc centres (G90.1) are not supported"},
    {910, kDistance, ""},
    {911, kPass, "arc centres relative to the start point: the front end's reading"},
    {920, kRefuse, kOffsets},
    {921, kRefuse, kOffsets},
    {922, kRefuse, kOffsets},
    {923, kRefuse, kOffsets},
    {930, kRefuse, "inverse-time feed is not supported: F must be units per minute (G94)"},
    {940, kPass, "feed in units per minute: the feed mode translated"},
    {950, kRefuse, "feed per revolution is not supported: F must be units per minute (G94)"},
    {960, kRefuse, "constant surface speed is not supported"},
    {970, kPass, "spindle speed in revolutions per minute: S is sent as it stands"},
    {980, kPass, "canned-cycle return level: no canned cycle is ever on"},
    {990, kPass, "canned-cycle return level: no canned cycle is ever on"},
};

constexpr CodeRule kMRules[] = {
    {0, kRefuse, "program pause: the card cannot wait for the operator"},
    {1, kPass, "optional stop: the card has no optional-stop switch, the program goes on"},
    {2, kEnd, ""},
    {3, kSpindle, ""},
    {4, kSpindle, ""},
    {5, kSpindle, ""},
    {6, kToolChange, "tool change: the card has no tool changer, M06 is sent and does nothing"},
    {7, kCoolant, ""},
    {8, kCoolant, ""},
    {9, kCoolant, ""},
    {30, kEnd, ""},
    {60, kRefuse, "pallet change is not supported"},
};

constexpr CodeRule kUnknownG{-1, kRefuse, "not a milling code the card can run"};
constexpr CodeRule kUnknownM{-1, kRefuse, "not an M code the card can run"};

template <std::size_t N>
const CodeRule &Find(const CodeRule (&table)[N], std::int32_t code, const CodeRule &unknown) {
  for (const CodeRule &r : table)
    if (r.code == code) return r;
  return unknown;
}

}  // namespace

const CodeRule &GRule(std::int32_t g10) { return Find(kGRules, g10, kUnknownG); }
const CodeRule &MRule(std::int32_t m) { return Find(kMRules, m, kUnknownM); }

}  // namespace qel::gcode::frontend
