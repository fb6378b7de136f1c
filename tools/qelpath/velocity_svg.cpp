/*
 * Draws the velocity plot in four steps. Measure turns the motion log's samples into a position
 * across the plot (path length in drawing units over axes 0 to 2, or card time) plus a velocity
 * each. LinePoints thins them for the polyline. DrawVelocitySvg scales both plot axes to the
 * largest values and writes, in order, the grid and labels, a dashed level for each timed segment,
 * the measured line, the junction and underrun markers, and the legend. Segment levels and event
 * markers are placed by converting card times to positions with Across::At.
 */
#include "velocity_svg.h"

#include <algorithm>
#include <cmath>

#include "svg_text.h"

namespace qel::tools {

namespace {

using svg::Escape;
using svg::NiceStep;
using svg::Num;

// The full drawing adds the margins: 80 + 760 + 30 = 870 units wide and 40 + 320 + 90 = 450 high.
constexpr double kWidth = 760, kHeight = 320;  // the plotted area, SVG units
constexpr double kLeft = 80, kTop = 40, kBottom = 90, kRight = 30;
// LinePoints keeps at most two points per stretch, with stretches sized so that about kMostPoints
// points remain, plus the final sample.
constexpr std::size_t kMostPoints = 4000;  // of the velocity line

// Where each sample lies across (path length or time) and its velocity.
struct Across {
  // Parallel vectors with one entry per sample. At and VelocityAt search t with lower_bound, so
  // both need t in ascending order.
  std::vector<double> t, x, v;

  // x at card time `t` (interpolated; clamped to the samples).
  double At(double time) const {
    // With no samples the result is 0; a time outside the samples takes the first or last x.
    // Between samples x is linear: with t = {0, 10} and x = {0, 50}, time 4 gives 20. Two samples
    // at the same time give the later x.
    if (t.empty()) return 0;
    const auto it = std::lower_bound(t.begin(), t.end(), time);
    if (it == t.begin()) return x.front();
    if (it == t.end()) return x.back();
    const auto i = static_cast<std::size_t>(it - t.begin());
    const double span = t[i] - t[i - 1];
    return span > 0 ? x[i - 1] + (x[i] - x[i - 1]) * (time - t[i - 1]) / span : x[i];
  }
  // There is no interpolation here: the result is the velocity of the first sample at or after
  // `time`, or of the last sample for a later time.
  double VelocityAt(double time) const {
    if (t.empty()) return 0;
    const auto it = std::lower_bound(t.begin(), t.end(), time);
    return v[std::min(static_cast<std::size_t>(it - t.begin()), v.size() - 1)];
  }
};

// A scale that is zero or not finite falls back to 1, so the division below stays defined. Each
// step adds the Euclidean distance between neighbouring samples in drawing units: 300 counts on
// axis 0 and 400 on axis 1, at 100 counts per unit each, give 3 and 4, so 5 units.
Across Measure(const MotionLog &log, const PlotOptions &o) {
  const double s[3] = {o.scale0 != 0 && std::isfinite(o.scale0) ? o.scale0 : 1,
                       o.scale1 != 0 && std::isfinite(o.scale1) ? o.scale1 : 1,
                       o.scale2 != 0 && std::isfinite(o.scale2) ? o.scale2 : 1};
  const double ts = o.time_scale > 0 && std::isfinite(o.time_scale) ? o.time_scale : 1;
  Across a;
  double length = 0;
  for (std::size_t i = 0; i < log.samples.size(); ++i) {
    const MotionSample &m = log.samples[i];
    if (i > 0) {
      double sum = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        const double d = (m.pos[k] - log.samples[i - 1].pos[k]) / s[k];
        sum += d * d;
      }
      length += std::sqrt(sum);
    }
    a.t.push_back(m.t);
    // Over time, x is the card time divided by time_scale, so it starts at the first sample's time
    // and not necessarily at 0.
    a.x.push_back(o.over_time ? m.t / ts : length);
    // Only fifo 3 selects v3; every other value selects v.
    a.v.push_back(o.fifo == 3 ? m.v3 : m.v);
  }
  return a;
}

// The samples the velocity line passes: all of them when few, otherwise the
// slowest and the fastest of each stretch, in order.
std::vector<std::size_t> LinePoints(const Across &a) {
  std::vector<std::size_t> out;
  const std::size_t n = a.v.size();
  // The stretch length is about 2n / kMostPoints, rounded up. For n = 10000 it is 23999 / 4000 =
  // 5, giving 2000 stretches and at most 4000 points. Up to 4000 samples, each sample is its own
  // stretch.
  const std::size_t per = n <= kMostPoints ? 1 : (2 * n + kMostPoints - 1) / kMostPoints;
  for (std::size_t i = 0; i < n; i += per) {
    const std::size_t end = std::min(n, i + per);
    std::size_t lo = i, hi = i;
    for (std::size_t k = i; k < end; ++k) {
      if (a.v[k] < a.v[lo]) lo = k;
      if (a.v[k] > a.v[hi]) hi = k;
    }
    // The slowest and fastest samples go in index order, so the line never runs backwards across
    // the plot.
    out.push_back(std::min(lo, hi));
    if (hi != lo) out.push_back(std::max(lo, hi));
  }
  // The last sample is always included so the line reaches the end; with no samples the result
  // stays empty.
  if (n > 0 && out.back() != n - 1) out.push_back(n - 1);
  return out;
}

}  // namespace

std::string DrawVelocitySvg(const MotionLog &log, const std::vector<Segment> &segments,
                            const PlotOptions &o) {
  const Across a = Measure(log, o);
  const double vs = o.vel_scale != 0 && std::isfinite(o.vel_scale) ? o.vel_scale : 1;
  // vmax takes in both the measured and the programmed velocities, so both kinds of line fit under
  // the top.
  double xmax = a.x.empty() ? 0 : a.x.back(), vmax = 0;
  for (double v : a.v) vmax = std::max(vmax, v * vs);
  for (const Segment &s : segments)
    if (s.run) vmax = std::max(vmax, s.run->v * vs);
  // Beyond what a double holds (a log of absurd values): a plot of 0 to 1.
  if (!(xmax > 0) || !std::isfinite(xmax)) xmax = 1;
  if (!(vmax > 0) || !std::isfinite(vmax * 1.1)) vmax = 1;
  // The top has 10% headroom above the fastest value.
  const double ytop = vmax * 1.1;
  auto X = [&](double x) { return kLeft + x / xmax * kWidth; };
  // Y is flipped so velocity 0 sits at the bottom, kTop + kHeight. With ytop 110, velocity 55
  // lands at 40 + 55/110 × 320 = 200.
  auto Y = [&](double v) { return kTop + (ytop - v) / ytop * kHeight; };
  const double width = kLeft + kWidth + kRight, height = kTop + kHeight + kBottom;

  std::string out =
      svg::Head(width, height,
                ".velocity{stroke:#1f5fbf;stroke-width:1.5;fill:none}"
                ".programmed{stroke:#2a9d3a;stroke-width:1.5;fill:none;stroke-dasharray:5 3}"
                ".corner{stroke:#d9730d;stroke-width:1;stroke-opacity:0.6}.underrun{fill:#c0392b}"
                ".grid{stroke:#e4e4e4;stroke-width:1}.axis{stroke:#444;stroke-width:1}",
                o.title);
  auto add = [&](const std::string &s) { out += s + "\n"; };

  // Axes: a grid at round steps with their numbers, and the labels.
  add("<g id=\"axes\">");
  const double xstep = NiceStep(xmax), ystep = NiceStep(ytop);
  // The 1e-9 margin keeps a grid line that should fall exactly on xmax from being lost to
  // rounding; the same holds for the velocity lines below.
  for (double x = 0; x <= xmax * (1 + 1e-9); x += xstep) {
    add("<line class=\"grid\" x1=\"" + Num(X(x)) + "\" y1=\"" + Num(Y(0)) + "\" x2=\"" + Num(X(x)) +
        "\" y2=\"" + Num(Y(ytop)) + "\"/>");
    add("<text x=\"" + Num(X(x)) + "\" y=\"" + Num(Y(0) + 16) + "\" text-anchor=\"middle\">" + Num(x, 3) +
        "</text>");
  }
  for (double v = 0; v <= ytop * (1 + 1e-9); v += ystep) {
    add("<line class=\"grid\" x1=\"" + Num(X(0)) + "\" y1=\"" + Num(Y(v)) + "\" x2=\"" + Num(X(xmax)) +
        "\" y2=\"" + Num(Y(v)) + "\"/>");
    add("<text x=\"" + Num(X(0) - 6) + "\" y=\"" + Num(Y(v) + 4) + "\" text-anchor=\"end\">" + Num(v, 3) +
        "</text>");
  }
  add("<line class=\"axis\" x1=\"" + Num(X(0)) + "\" y1=\"" + Num(Y(0)) + "\" x2=\"" + Num(X(xmax)) +
      "\" y2=\"" + Num(Y(0)) + "\"/>");
  add("<line class=\"axis\" x1=\"" + Num(X(0)) + "\" y1=\"" + Num(Y(0)) + "\" x2=\"" + Num(X(0)) +
      "\" y2=\"" + Num(Y(ytop)) + "\"/>");
  add("<text id=\"xlabel\" x=\"" + Num(X(xmax)) + "\" y=\"" + Num(Y(0) + 34) + "\" text-anchor=\"end\">" +
      Escape(o.over_time ? "time (" + o.time_unit + ")" : "path length (" + o.unit + ")") + "</text>");
  add("<text id=\"ylabel\" x=\"" + Num(X(0) - 6) + "\" y=\"" + Num(kTop - 10) + "\" text-anchor=\"start\">" +
      Escape("path velocity (" + o.vel_unit + ")") + "</text>");
  add("</g>");

  // The programmed feed over each segment: from its start to the next one's.
  add("<g id=\"programmed\">");
  // Only segments the record gives a run (a start time and v) are drawn. They are taken in the
  // order of `segments`, and each level ends where the next timed segment starts.
  std::vector<const Segment *> timed;
  for (const Segment &s : segments)
    if (s.run) timed.push_back(&s);
  for (std::size_t i = 0; i < timed.size(); ++i) {
    const double t0 = timed[i]->run->t;
    // The last timed segment ends at the last sample's time; with no samples it has zero length.
    const double t1 = i + 1 < timed.size() ? timed[i + 1]->run->t : (a.t.empty() ? t0 : a.t.back());
    const double y = Y(timed[i]->run->v * vs);
    add("<path class=\"programmed\" data-seq=\"" + std::to_string(timed[i]->seq) + "\" data-v=\"" +
        Num(timed[i]->run->v * vs, 3) + "\" d=\"M " + Num(X(a.At(t0))) + " " + Num(y) + " L " +
        Num(X(a.At(std::max(t0, t1)))) + " " + Num(y) + "\"/>");
  }
  add("</g>");

  // The velocity as the card ran it.
  std::string d;
  // The first point opens the path with M and every later one continues it with L; an empty log
  // gives an empty d.
  for (std::size_t i : LinePoints(a))
    d += (d.empty() ? "M " : " L ") + Num(X(a.x[i])) + " " + Num(Y(a.v[i] * vs));
  add("<path id=\"velocity\" class=\"velocity\" d=\"" + d + "\"/>");

  // The junctions (corners) and the underruns.
  add("<g id=\"events\">");
  // Each event is placed at its time interpolated to a position across. A junction becomes a
  // vertical line from the axis up to the measured velocity at that time; an underrun becomes a
  // dot on the axis. Events of any other kind are skipped.
  for (const MotionEvent &e : log.events) {
    const double x = X(a.At(e.t));
    if (e.kind == "junction") {
      add("<line class=\"corner\" data-seq=\"" + std::to_string(e.seq) + "\" data-dv=\"" + Num(e.dv * vs, 3) +
          "\" x1=\"" + Num(x) + "\" y1=\"" + Num(Y(0)) + "\" x2=\"" + Num(x) + "\" y2=\"" +
          Num(Y(a.VelocityAt(e.t) * vs)) + "\"><title>junction before segment " + std::to_string(e.seq) +
          ": largest axis velocity change " + Num(e.dv * vs, 3) + " " + Escape(o.vel_unit) +
          "</title></line>");
    } else if (e.kind == "underrun") {
      add("<circle class=\"underrun\" data-seq=\"" + std::to_string(e.seq) + "\" cx=\"" + Num(x) +
          "\" cy=\"" + Num(Y(0)) + "\" r=\"4\"><title>underrun in segment " + std::to_string(e.seq) +
          "</title></circle>");
    }
  }
  add("</g>");

  // The legend below.
  const double ly = kTop + kHeight + 60;
  add("<g id=\"legend\">");
  add("<line class=\"velocity\" x1=\"" + Num(kLeft) + "\" y1=\"" + Num(ly) + "\" x2=\"" + Num(kLeft + 30) +
      "\" y2=\"" + Num(ly) + "\"/><text x=\"" + Num(kLeft + 36) + "\" y=\"" + Num(ly + 4) +
      "\">as the card ran</text>");
  add("<line class=\"programmed\" x1=\"" + Num(kLeft + 170) + "\" y1=\"" + Num(ly) + "\" x2=\"" +
      Num(kLeft + 200) + "\" y2=\"" + Num(ly) + "\"/><text x=\"" + Num(kLeft + 206) + "\" y=\"" +
      Num(ly + 4) + "\">programmed feed</text>");
  add("<line class=\"corner\" x1=\"" + Num(kLeft + 340) + "\" y1=\"" + Num(ly - 8) + "\" x2=\"" +
      Num(kLeft + 340) + "\" y2=\"" + Num(ly + 8) + "\"/><text x=\"" + Num(kLeft + 346) + "\" y=\"" +
      Num(ly + 4) + "\">junction (corner)</text>");
  add("<circle class=\"underrun\" cx=\"" + Num(kLeft + 480) + "\" cy=\"" + Num(ly) +
      "\" r=\"4\"/><text x=\"" + Num(kLeft + 488) + "\" y=\"" + Num(ly + 4) + "\">underrun</text>");
  add("</g>");
  add("</svg>");
  return out;
}

}  // namespace qel::tools
