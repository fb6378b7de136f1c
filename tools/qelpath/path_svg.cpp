#include "path_svg.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <system_error>

#include "svg_text.h"

namespace qel::tools {

namespace {

using svg::Escape;
using svg::NiceStep;
using svg::Num;

constexpr double kPlot = 640;   // the longer side of the plotted area, in SVG units
constexpr double kMargin = 70;  // room for the axes' numbers and labels
constexpr double kLegend = 60;  // room below for the scale bar and the legend
constexpr double kTwoPi = 2 * std::numbers::pi;

struct Pt {
  double x = 0, y = 0;  // card counts
};

// One segment of the drawing, in card counts: axis 0 across, axis 1 upward,
// axis 2 (z) as colour.
struct Piece {
  std::int64_t seq = 0;
  bool rapid = false;
  bool arc = false;  // an arc in the drawing's plane, drawn as SVG arcs
  bool ccw = false;
  Pt from, to, centre;
  double sweep = 0;       // arcs: the angle travelled, radians, > 0
  std::vector<Pt> bends;  // an arc out of the drawing's plane: the points it passes, in order
  double z0 = 0, z1 = 0;  // axis 2 at the start and the end
  double v = -1;          // the cruise velocity the card ran it at (counts per ms); -1: not known
};

double Angle(Pt p, Pt c) { return std::atan2(p.y - c.y, p.x - c.x); }

// The angle travelled from `from` to `to` around `centre`: in (0, 2 pi], a whole
// turn when the two points are equal.
double Sweep(Pt from, Pt to, Pt centre, bool ccw) {
  double d = ccw ? Angle(to, centre) - Angle(from, centre) : Angle(from, centre) - Angle(to, centre);
  while (d <= 1e-12) d += kTwoPi;
  while (d > kTwoPi) d -= kTwoPi;
  return d;
}

// Where the card's axes stand, in counts; the card is taken to start at zero.
using Axes = std::array<double, kMaxSlots>;

Pt Plane(const Axes &a) { return {a[0], a[1]}; }

double Get(const Axes &p, int axis) { return axis < 0 ? 0.0 : p[static_cast<std::size_t>(axis)]; }

// The centre of an arc-line in the plane of its slots 0 and 1 (slot 0's axis
// across): given as slot 0's value is, absolute or from the start.
Pt Centre(const Segment &s, const Axes &from) {
  const bool absolute = SlotAbsolute(s, 0);
  return {s.centre0 + (absolute ? 0 : Get(from, SlotAxisOf(s, 0))),
          s.centre1 + (absolute ? 0 : Get(from, SlotAxisOf(s, 1)))};
}

// The path along an arc-line, in the plane of its slots 0 and 1 (the other
// slots' axes move along in step): `steps` + 1 points from start to end.
std::vector<Axes> ArcPoints(const Segment &s, const Axes &from, const Axes &to, int steps) {
  const int a0 = SlotAxisOf(s, 0), a1 = SlotAxisOf(s, 1);
  const Pt c = Centre(s, from);
  const Pt p{Get(from, a0), Get(from, a1)}, q{Get(to, a0), Get(to, a1)};
  const double sweep = Sweep(p, q, c, s.ccw), start = Angle(p, c);
  const double r = (std::hypot(p.x - c.x, p.y - c.y) + std::hypot(q.x - c.x, q.y - c.y)) / 2;
  std::vector<Axes> out;
  for (int k = 0; k <= steps; ++k) {
    const double t = static_cast<double>(k) / steps, a = start + (s.ccw ? 1 : -1) * sweep * t;
    Axes at;
    for (std::size_t i = 0; i < at.size(); ++i) at[i] = from[i] + (to[i] - from[i]) * t;
    if (k > 0 && k < steps) {
      if (a0 >= 0) at[static_cast<std::size_t>(a0)] = c.x + r * std::cos(a);
      if (a1 >= 0) at[static_cast<std::size_t>(a1)] = c.y + r * std::sin(a);
    }
    out.push_back(at);
  }
  return out;
}

std::vector<Piece> Pieces(const std::vector<Segment> &segments, const DrawOptions &o) {
  std::vector<Piece> out;
  Axes at{};
  for (const Segment &s : segments) {
    const Axes from = at;
    for (std::size_t k = 0; k < s.end.size(); ++k) {
      const int axis = SlotAxisOf(s, k);
      if (axis < 0) continue;  // a slot on none of the card's axes moves nothing
      double &v = at[static_cast<std::size_t>(axis)];
      v = SlotAbsolute(s, k) ? s.end[k] : v + s.end[k];
    }
    Piece p;
    p.seq = s.seq;
    p.from = Plane(from);
    p.to = Plane(at);
    p.z0 = from[2];
    p.z1 = at[2];
    if (s.run) p.v = s.run->v;
    if (s.kind == SegmentKind::kArcLine && !s.end.empty()) {
      // An arc-line with one slot turns in the plane of its axis and axis 1.
      const int a0 = SlotAxisOf(s, 0), a1 = SlotAxisOf(s, 1);
      if ((a0 == 0 && a1 == 1) || (a0 == 1 && a1 == 0)) {
        // In the drawing's plane; with the slots swapped, the turn is mirrored.
        p.arc = true;
        p.ccw = a0 == 0 ? s.ccw : !s.ccw;
        const Pt c = Centre(s, from);
        p.centre = a0 == 0 ? c : Pt{c.y, c.x};
        p.sweep = Sweep(p.from, p.to, p.centre, p.ccw);
      } else {
        for (const Axes &q : ArcPoints(s, from, at, 72)) p.bends.push_back(Plane(q));
      }
    } else {
      p.rapid = s.kind == SegmentKind::kLine && o.rapid_vel && s.vel && *s.vel == *o.rapid_vel;
    }
    out.push_back(p);
  }
  return out;
}

double Radius(const Piece &p) {
  // The mean of the start and end radii: truncation makes them differ slightly.
  return (std::hypot(p.from.x - p.centre.x, p.from.y - p.centre.y) +
          std::hypot(p.to.x - p.centre.x, p.to.y - p.centre.y)) /
         2;
}

// Points along a piece, for the bounds.
template <typename F>
void Walk(const Piece &p, F f) {
  f(p.from);
  f(p.to);
  for (Pt q : p.bends) f(q);
  if (!p.arc) return;
  const double r = Radius(p), a0 = Angle(p.from, p.centre);
  constexpr int kSteps = 72;
  for (int k = 1; k < kSteps; ++k) {
    const double a = a0 + (p.ccw ? 1 : -1) * p.sweep * k / kSteps;
    f(Pt{p.centre.x + r * std::cos(a), p.centre.y + r * std::sin(a)});
  }
}

// Maps drawing units to SVG coordinates (y upward in the drawing).
struct View {
  double x0, y1, k, left, top;
  double X(double x) const { return left + (x - x0) * k; }
  double Y(double y) const { return top + (y1 - y) * k; }
};

}  // namespace

std::string DrawPathSvg(const std::vector<Segment> &segments, const DrawOptions &o) {
  const std::vector<Piece> pieces = Pieces(segments, o);
  const double s0 = o.scale0 != 0 && std::isfinite(o.scale0) ? o.scale0 : 1;
  const double s1 = o.scale1 != 0 && std::isfinite(o.scale1) ? o.scale1 : 1;
  const double s2 = o.scale2 != 0 && std::isfinite(o.scale2) ? o.scale2 : 1;
  auto ux = [&](double counts) { return counts / s0; };
  auto uy = [&](double counts) { return counts / s1; };

  // Bounds in drawing units, the origin included.
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  auto bound = [&](Pt q) {
    xmin = std::min(xmin, ux(q.x)), xmax = std::max(xmax, ux(q.x));
    ymin = std::min(ymin, uy(q.y)), ymax = std::max(ymax, uy(q.y));
  };
  for (const Piece &p : pieces) Walk(p, bound);
  const std::vector<MotionSample> *samples =
      o.colour_by_velocity && o.motion != nullptr ? &o.motion->samples : nullptr;
  if (samples != nullptr)
    for (const MotionSample &m : *samples) bound(Pt{m.pos[0], m.pos[1]});
  double span = std::max(xmax - xmin, ymax - ymin);
  if (!(span > 0)) span = 1;
  const double pad = span * 0.05;
  xmin -= pad, xmax += pad, ymin -= pad, ymax += pad;
  const double k = kPlot / std::max(xmax - xmin, ymax - ymin);
  const double w = (xmax - xmin) * k, h = (ymax - ymin) * k;
  const View v{xmin, ymax, k, kMargin, kMargin / 2 + 20};
  const double width = w + 2 * kMargin, height = v.top + h + kMargin / 2 + kLegend;

  std::string svg = svg::Head(width, height,
                              ".feed{stroke:#1f5fbf;stroke-width:2;fill:none}"
                              ".rapid{stroke:#d9730d;stroke-width:1.5;fill:none;stroke-dasharray:6 4}"
                              ".grid{stroke:#e4e4e4;stroke-width:1}.axis{stroke:#444;stroke-width:1}"
                              ".speed{stroke-width:3;fill:none;stroke-linejoin:round}",
                              o.title);
  auto add = [&](const std::string &s) { svg += s + "\n"; };

  // Axes: a grid at round steps, the lines through the origin, numbers and labels.
  const double step = NiceStep(std::max(xmax - xmin, ymax - ymin));
  add("<g id=\"axes\">");
  for (double x = std::ceil(xmin / step) * step; x <= xmax; x += step) {
    add("<line class=\"grid\" x1=\"" + Num(v.X(x)) + "\" y1=\"" + Num(v.Y(ymin)) + "\" x2=\"" + Num(v.X(x)) +
        "\" y2=\"" + Num(v.Y(ymax)) + "\"/>");
    add("<text x=\"" + Num(v.X(x)) + "\" y=\"" + Num(v.Y(ymin) + 16) + "\" text-anchor=\"middle\">" +
        Num(x, 3) + "</text>");
  }
  for (double y = std::ceil(ymin / step) * step; y <= ymax; y += step) {
    add("<line class=\"grid\" x1=\"" + Num(v.X(xmin)) + "\" y1=\"" + Num(v.Y(y)) + "\" x2=\"" +
        Num(v.X(xmax)) + "\" y2=\"" + Num(v.Y(y)) + "\"/>");
    add("<text x=\"" + Num(v.X(xmin) - 6) + "\" y=\"" + Num(v.Y(y) + 4) + "\" text-anchor=\"end\">" +
        Num(y, 3) + "</text>");
  }
  add("<line id=\"axis0\" class=\"axis\" x1=\"" + Num(v.X(xmin)) + "\" y1=\"" + Num(v.Y(0)) + "\" x2=\"" +
      Num(v.X(xmax)) + "\" y2=\"" + Num(v.Y(0)) + "\"/>");
  add("<line id=\"axis1\" class=\"axis\" x1=\"" + Num(v.X(0)) + "\" y1=\"" + Num(v.Y(ymin)) + "\" x2=\"" +
      Num(v.X(0)) + "\" y2=\"" + Num(v.Y(ymax)) + "\"/>");
  add("<text id=\"label0\" x=\"" + Num(v.X(xmax)) + "\" y=\"" + Num(v.Y(ymin) + 32) +
      "\" text-anchor=\"end\">" + Escape(o.label0 + " (" + o.unit + ")") + "</text>");
  add("<text id=\"label1\" x=\"" + Num(v.X(xmin) - 6) + "\" y=\"" + Num(v.Y(ymax) - 8) +
      "\" text-anchor=\"start\">" + Escape(o.label1 + " (" + o.unit + ")") + "</text>");
  add("</g>");

  // Axis 2 as colour, when it moves at all: blue at its lowest, red at its highest.
  double zmin = 0, zmax = 0;
  for (const Piece &p : pieces) zmin = std::min({zmin, p.z0, p.z1}), zmax = std::max({zmax, p.z0, p.z1});
  const bool coloured = !o.colour_by_velocity && zmax > zmin;
  auto hue = [&](double z) { return Num(240 * (zmax - z) / (zmax - zmin), 0); };
  // Or the velocity: blue at rest, red at the fastest, in kVelocityShades steps.
  auto sampled_v = [&](const MotionSample &m) { return o.fifo == 3 ? m.v3 : m.v; };
  double vmax = 0;
  if (samples != nullptr)
    for (const MotionSample &m : *samples) vmax = std::max(vmax, sampled_v(m));
  else if (o.colour_by_velocity)
    for (const Piece &p : pieces) vmax = std::max(vmax, p.v);
  auto shade = [&](double vel) {
    return vmax > 0 ? static_cast<int>(std::lround(std::clamp(vel / vmax, 0.0, 1.0) * kVelocityShades)) : 0;
  };
  auto shade_style = [&](int level) {
    return " style=\"stroke:hsl(" + Num(240.0 * (kVelocityShades - level) / kVelocityShades, 0) +
           ",80%,45%)\"";
  };
  const double vs = o.vel_scale != 0 && std::isfinite(o.vel_scale) ? o.vel_scale : 1;

  // The path, one element per segment, in arrival order.
  add("<g id=\"path\">");
  for (const Piece &p : pieces) {
    std::string d = "M " + Num(v.X(ux(p.from.x))) + " " + Num(v.Y(uy(p.from.y)));
    if (!p.bends.empty()) {
      for (std::size_t i = 1; i < p.bends.size(); ++i)
        d += " L " + Num(v.X(ux(p.bends[i].x))) + " " + Num(v.Y(uy(p.bends[i].y)));
    } else if (!p.arc) {
      d += " L " + Num(v.X(ux(p.to.x))) + " " + Num(v.Y(uy(p.to.y)));
    } else {
      // An axis-aligned ellipse in drawing units (a circle when both scales agree).
      // SVG's y points down, so a counter-clockwise arc has sweep flag 0.
      const double r = Radius(p);
      const std::string radii = Num(ux(r) * k) + " " + Num(uy(r) * k);
      const std::string sweep_flag = p.ccw ? "0" : "1";
      auto arc_to = [&](Pt q, bool large) {
        d += " A " + radii + " 0 " + (large ? "1 " : "0 ") + sweep_flag + " " + Num(v.X(ux(q.x))) + " " +
             Num(v.Y(uy(q.y)));
      };
      if (p.sweep > std::numbers::pi) {
        // Through the middle point: a whole turn cannot be one SVG arc.
        const double a = Angle(p.from, p.centre) + (p.ccw ? 1 : -1) * p.sweep / 2;
        arc_to(Pt{p.centre.x + r * std::cos(a), p.centre.y + r * std::sin(a)}, false);
      }
      arc_to(p.to, false);
    }
    std::string colour = coloured ? " style=\"stroke:hsl(" + hue((p.z0 + p.z1) / 2) +
                                        ",80%,40%)\" data-z=\"" + Num(p.z1 / s2, 3) + "\""
                                  : "";
    if (o.colour_by_velocity && samples == nullptr && p.v >= 0)
      colour = shade_style(shade(p.v)) + " data-v=\"" + Num(p.v * vs, 3) + "\"";
    add("<path class=\"" + std::string(p.rapid ? "rapid" : "feed") + "\" data-seq=\"" +
        std::to_string(p.seq) + "\"" + colour + " d=\"" + d + "\"/>");
  }
  add("</g>");
  if (samples != nullptr) {
    // The path as sampled, cut where its shade changes; each stretch begins
    // where the one before it ended.  Within a stretch a sample closer than
    // half an SVG unit to the point before it adds nothing to see.
    add("<g id=\"speed\">");
    auto at = [&](std::size_t n) {
      const MotionSample &m = (*samples)[n];
      return Pt{v.X(ux(m.pos[0])), v.Y(uy(m.pos[1]))};
    };
    std::size_t i = 0;
    while (i + 1 < samples->size()) {
      const int level = shade(sampled_v((*samples)[i + 1]));
      Pt last = at(i);
      std::string d = "M " + Num(last.x) + " " + Num(last.y);
      double fastest = 0;
      while (i + 1 < samples->size() && shade(sampled_v((*samples)[i + 1])) == level) {
        fastest = std::max(fastest, sampled_v((*samples)[++i]));
        const Pt q = at(i);
        const bool end = i + 1 >= samples->size() || shade(sampled_v((*samples)[i + 1])) != level;
        if (!end && std::hypot(q.x - last.x, q.y - last.y) < 0.5) continue;
        d += " L " + Num(q.x) + " " + Num(q.y);
        last = q;
      }
      add("<path class=\"speed\"" + shade_style(level) + " data-v=\"" + Num(fastest * vs, 3) + "\" d=\"" + d +
          "\"/>");
    }
    add("</g>");
  }
  add("<circle id=\"start\" cx=\"" + Num(v.X(0)) + "\" cy=\"" + Num(v.Y(0)) +
      "\" r=\"4\" fill=\"#2a9d3a\"><title>start</title></circle>");

  // Scale bar and legend below the plot.
  const double bar = step;
  const double by = v.top + h + kMargin / 2 + 20;
  add("<g id=\"scale\">");
  add("<line x1=\"" + Num(kMargin) + "\" y1=\"" + Num(by) + "\" x2=\"" + Num(kMargin + bar * k) + "\" y2=\"" +
      Num(by) + "\" stroke=\"black\" stroke-width=\"3\"/>");
  add("<text x=\"" + Num(kMargin + bar * k / 2) + "\" y=\"" + Num(by - 6) + "\" text-anchor=\"middle\">" +
      Num(bar, 3) + " " + Escape(o.unit) + "</text>");
  add("</g>");
  const double lx = kMargin + bar * k + 40;
  add("<g id=\"legend\">");
  add("<line class=\"feed\" x1=\"" + Num(lx) + "\" y1=\"" + Num(by) + "\" x2=\"" + Num(lx + 30) + "\" y2=\"" +
      Num(by) + "\"/><text x=\"" + Num(lx + 36) + "\" y=\"" + Num(by + 4) + "\">" +
      (o.rapid_vel ? "feed (G01, G02, G03)" : "segments (rapid moves not told apart)") + "</text>");
  if (o.rapid_vel)
    add("<line class=\"rapid\" x1=\"" + Num(lx + 190) + "\" y1=\"" + Num(by) + "\" x2=\"" + Num(lx + 220) +
        "\" y2=\"" + Num(by) + "\"/><text x=\"" + Num(lx + 226) + "\" y=\"" + Num(by + 4) +
        "\">rapid (G00)</text>");
  if (o.colour_by_velocity)
    add("<text id=\"vcolour\" x=\"" + Num(kMargin) + "\" y=\"" + Num(by + 22) + "\">colour: path velocity " +
        (samples != nullptr ? "as the card ran" : "of each segment (its cruise)") + " from 0 (blue) to " +
        Num(vmax * vs, 3) + " (red) " + Escape(o.vel_unit) + "</text>");
  if (coloured)
    add("<text id=\"zcolour\" x=\"" + Num(kMargin) + "\" y=\"" + Num(by + 22) +
        "\">colour: " + Escape(o.label2) + " from " + Num(zmin / s2, 3) + " (blue) to " + Num(zmax / s2, 3) +
        " (red) " + Escape(o.unit) + "</text>");
  add("</g>");
  add("</svg>");
  return svg;
}

}  // namespace qel::tools
