// The progress line of qelflash: the phase of the job, a bar, bytes done of
// the phase's bytes, the rate and the time left at that rate.
#pragma once

#include <cstddef>
#include <string>

namespace qelflash {

// One line without its line end, e.g.
//   "program  [##########..........]  50%   64.0/128.0 KiB   2.1 KiB/s  0:30 left"
// seconds: time since the phase began.  The rate and the time left show "--"
// until a byte is done.
std::string ProgressLine(const char *phase, std::size_t done, std::size_t total, double seconds);

}  // namespace qelflash
