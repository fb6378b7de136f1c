// The second picture of a card that moves: the path velocity as the card ran
// it (from the motion log) over the path length or over time, with the
// programmed feed of each segment (the record's v=) and the junctions
// between segments (the corners: the log's junction events) marked, and the
// underruns.
#pragma once

#include <string>
#include <vector>

#include "motion_log.h"
#include "path_record.h"

namespace qel::tools {

struct PlotOptions {
  // Card counts per drawing unit of axes 0, 1 and 2: the path length is
  // measured in drawing units over the three.
  double scale0 = 1, scale1 = 1, scale2 = 1;
  std::string unit = "counts";
  double vel_scale = 1;  // velocity units per count per card ms
  std::string vel_unit = "counts/ms";
  bool over_time = false;  // across: card time instead of path length
  double time_scale = 1;   // card ms per time unit
  std::string time_unit = "ms";
  int fifo = 2;  // the path: FIFO 2 (v) or FIFO 3 (v3)
  std::string title;
};

// The whole SVG document: <path id="velocity"> the path velocity (at most a
// few thousand points, the fastest and slowest of each stretch kept);
// <path class="programmed" data-seq data-v> the programmed feed over each
// segment that the record gives a start time; <line class="corner" data-seq
// data-dv> at each junction; <circle class="underrun" data-seq> where the
// path ran dry.
std::string DrawVelocitySvg(const MotionLog &log, const std::vector<Segment> &segments, const PlotOptions &o);

}  // namespace qel::tools
