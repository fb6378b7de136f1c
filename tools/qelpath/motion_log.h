// The motion log that qelemu --motion writes: one sample per card ms while a
// path moves, and the events of the path as they happen:
//   t=12.0000 pos=1000.00,20.50,0.00,0.00 v=0.25
//   t=12.0000 pos=1000.00,20.50,0.00,0.00 v=0 v3=0.5
//   t=547.2135 event=junction seq=2 dv=0,0.125,0,0
// (t card time in ms, pos every card axis in counts, v the path velocity of
// FIFO 2 and v3 that of FIFO 3 in counts per ms).  Keys after these are
// ignored; so are the samples' axes beyond the first three.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "path_record.h"

namespace qel::tools {

struct MotionSample {
  double t = 0;                    // card ms
  std::array<double, 3> pos = {};  // card axes 0, 1, 2, counts
  double v = 0, v3 = 0;            // path velocity of FIFO 2 and FIFO 3, counts per ms
};

struct MotionEvent {
  double t = 0;
  std::string kind;      // start, junction, underrun, hold, resume, stop, cleared, ...
  std::int64_t seq = 0;  // the segment it concerns; 0: none
  double dv = 0;         // junction: the largest velocity change of any axis, counts per ms
};

struct MotionLog {
  std::vector<MotionSample> samples;
  std::vector<MotionEvent> events;
};

// Bounds on what a log may hold, above what a 64 MiB file (the tools'
// bound on an input file, some 20 minutes of motion) can give.
inline constexpr std::size_t kMaxSamples = 4000000;
inline constexpr std::size_t kMaxEvents = 4000000;

// Every line of a log (blank lines are skipped).  False at the first bad
// line, with its number and reason in *error.
bool ParseMotionLog(std::string_view text, MotionLog *log, RecordError *error);

}  // namespace qel::tools
