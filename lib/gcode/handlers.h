// The code handlers, one per code (spellings of one code share a handler).
// Each reads its block's words from pos (and leaves pos after them); in
// checking mode it validates them and sends nothing, in executing mode it
// runs its word handlers and queues its commands into card FIFO 2.
#pragma once

#include <cstddef>

#include "gcode/state.h"

namespace qel::gcode::handlers {

Outcome G00(Run &run, std::size_t &pos, Mode mode);  // rapid line
Outcome G01(Run &run, std::size_t &pos, Mode mode);  // line
Outcome G02(Run &run, std::size_t &pos, Mode mode);  // arc, direction 0
Outcome G03(Run &run, std::size_t &pos, Mode mode);  // arc, direction 1
Outcome G04(Run &run, std::size_t &pos, Mode mode);  // dwell
Outcome G08(Run &run, std::size_t &pos, Mode mode);  // feed ratio up
Outcome G09(Run &run, std::size_t &pos, Mode mode);  // feed ratio down
Outcome G25(Run &run, std::size_t &pos, Mode mode);  // jump to a line number
Outcome G26(Run &run, std::size_t &pos, Mode mode);  // repeat back to a line number
Outcome G60(Run &run, std::size_t &pos, Mode mode);  // exact stop
Outcome G62(Run &run, std::size_t &pos, Mode mode);  // continuous path
Outcome G74(Run &run, std::size_t &pos, Mode mode);  // home axes
Outcome G75(Run &run, std::size_t &pos, Mode mode);  // axes to position 0
Outcome G90(Run &run, std::size_t &pos, Mode mode);  // absolute
Outcome G91(Run &run, std::size_t &pos, Mode mode);  // incremental

// M codes read no words and send nothing in checking mode.
Outcome M00(Run &run, std::size_t &pos, Mode mode);       // spindle and path feed stop
Outcome MNothing(Run &run, std::size_t &pos, Mode mode);  // M02, M06
Outcome M03(Run &run, std::size_t &pos, Mode mode);       // spindle forward
Outcome M04(Run &run, std::size_t &pos, Mode mode);       // spindle reverse
Outcome M05(Run &run, std::size_t &pos, Mode mode);       // spindle stop
Outcome M07(Run &run, std::size_t &pos, Mode mode);       // Coolant2 on
Outcome M08(Run &run, std::size_t &pos, Mode mode);       // Coolant1 on
Outcome M09(Run &run, std::size_t &pos, Mode mode);       // coolant off
Outcome M30(Run &run, std::size_t &pos, Mode mode);       // program end

}  // namespace qel::gcode::handlers
