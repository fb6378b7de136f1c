// The picture of a queued path: the segments of one card and FIFO as an SVG
// drawing, slot 0 across and slot 1 upward, starting at the origin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "path_record.h"

namespace qel::tools {

struct DrawOptions {
  // Card counts per drawing unit of slot 0 and slot 1 (1: the drawing is in counts).
  double scale0 = 1, scale1 = 1;
  std::string label0 = "slot 0", label1 = "slot 1", unit = "counts";
  // Line segments sent with this velocity are rapid moves (drawn dashed).
  std::optional<std::int32_t> rapid_vel;
  std::string title;
};

// The whole SVG document.  Each segment is one <path> element with
// class "feed" or "rapid" and data-seq set to its record's seq.
std::string DrawPathSvg(const std::vector<Segment> &segments, const DrawOptions &options);

}  // namespace qel::tools
