// The picture of a queued path: the segments of one card and FIFO as an SVG
// drawing, card axis 0 across and axis 1 upward, starting at the origin, each
// slot on the axis the record names for it, absolute or incremental as it
// says.  Axis 2, when it moves, colours the path (blue low, red high); axes
// beyond it are not drawn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "path_record.h"

namespace qel::tools {

struct DrawOptions {
  // Card counts per drawing unit of axes 0, 1 and 2 (1: the drawing is in counts).
  double scale0 = 1, scale1 = 1, scale2 = 1;
  std::string label0 = "axis 0", label1 = "axis 1", label2 = "axis 2", unit = "counts";
  // Line segments sent with this velocity are rapid moves (drawn dashed).
  std::optional<std::int32_t> rapid_vel;
  std::string title;
};

// The whole SVG document.  Each segment is one <path> element with
// class "feed" or "rapid" and data-seq set to its record's seq; when axis 2
// moves, also its colour and data-z, axis 2 at its end in drawing units.
std::string DrawPathSvg(const std::vector<Segment> &segments, const DrawOptions &options);

}  // namespace qel::tools
