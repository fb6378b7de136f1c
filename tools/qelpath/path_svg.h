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

#include "motion_log.h"
#include "path_record.h"

namespace qel::tools {

struct DrawOptions {
  // Card counts per drawing unit of axes 0, 1 and 2 (1: the drawing is in counts).
  double scale0 = 1, scale1 = 1, scale2 = 1;
  std::string label0 = "axis 0", label1 = "axis 1", label2 = "axis 2", unit = "counts";
  // Line segments sent with this velocity are rapid moves (drawn dashed).
  std::optional<std::int32_t> rapid_vel;
  std::string title;
  // Colour by the path velocity the card ran at instead of by axis 2: with a
  // motion log, the path as sampled, each stretch at its velocity (FIFO 2's
  // v, or FIFO 3's v3 with fifo 3); without, each segment at its cruise
  // velocity (the record's v=).
  bool colour_by_velocity = false;
  const MotionLog *motion = nullptr;
  int fifo = 2;
  double vel_scale = 1;  // velocity units of the legend per count per card ms
  std::string vel_unit = "counts/ms";
};

// Velocities the picture tells apart: hue 240 (blue, at rest) down to 0
// (red, the fastest) in steps of 240 / kVelocityShades.
inline constexpr int kVelocityShades = 24;

// The whole SVG document.  Each segment is one <path> element with
// class "feed" or "rapid" and data-seq set to its record's seq; when axis 2
// moves, also its colour and data-z, axis 2 at its end in drawing units.
// Coloured by velocity: each segment its colour and data-v (its cruise
// velocity in the legend's units), or, from a motion log, a group "speed" of
// <path class="speed"> stretches over the segments, each with its colour and
// data-v (the fastest of its samples).
std::string DrawPathSvg(const std::vector<Segment> &segments, const DrawOptions &options);

}  // namespace qel::tools
