// The G and M code tables: name (matched whole and without regard to case,
// first match in table order), handler and modal flag.  These spellings only:
// G8, G000, M0 and M1 are no codes.
#include "gcode/handlers.h"
#include "gcode/parser.h"

namespace qel::gcode {

namespace {

using namespace handlers;

constexpr CodeEntry kGCodes[] = {
    {"G0", G00, true},   {"G00", G00, true},  {"G1", G01, true},   {"G01", G01, true},  {"G2", G02, true},
    {"G02", G02, true},  {"G3", G03, true},   {"G03", G03, true},  {"G4", G04, false},  {"G04", G04, false},
    {"G08", G08, false}, {"G09", G09, false}, {"G25", G25, false}, {"G26", G26, false}, {"G60", G60, false},
    {"G62", G62, false}, {"G74", G74, false}, {"G75", G75, false}, {"G90", G90, true},  {"G91", G91, true},
};

constexpr CodeEntry kMCodes[] = {
    {"M00", M00, false}, {"M02", MNothing, false}, {"M2", MNothing, false}, {"M03", M03, false},
    {"M3", M03, false},  {"M04", M04, false},      {"M4", M04, false},      {"M05", M05, false},
    {"M5", M05, false},  {"M06", MNothing, false}, {"M6", MNothing, false}, {"M07", M07, false},
    {"M7", M07, false},  {"M08", M08, false},      {"M8", M08, false},      {"M09", M09, false},
    {"M9", M09, false},  {"M30", M30, false},
};

}  // namespace

std::span<const CodeEntry> GCodes() { return kGCodes; }
std::span<const CodeEntry> MCodes() { return kMCodes; }

}  // namespace qel::gcode
