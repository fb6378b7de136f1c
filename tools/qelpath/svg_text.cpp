/*
 * Builds the text pieces of qelpath's SVG pictures: numbers through the gcode library's Shown
 * formatter, the document head with its style sheet and optional title, markup escaping, and round
 * grid steps. Head writes its sizes only through Num and its title only through Escape.
 */
#include "svg_text.h"

#include <cmath>

#include "gcode/number.h"

namespace qel::tools::svg {

std::string Num(double v, int decimals) {
  // A value under half a unit in the last decimal shown becomes 0, so with 2 decimals -0.004
  // (below 0.005) prints as 0.00 and not -0.00; NaN and infinities print as 0 too.
  if (!std::isfinite(v) || std::abs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0;  // no "-0.00"
  return qel::gcode::Shown(v, decimals);  // the library's formatter, as the front end's reports
}

std::string Head(double width, double height, const std::string &style, const std::string &title) {
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(width, 0) + "\" height=\"" +
         Num(height, 0) + "\" viewBox=\"0 0 " + Num(width, 0) + " " + Num(height, 0) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<style>" + style + "</style>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  if (!title.empty())
    svg += "<text id=\"title\" x=\"" + Num(width / 2) +
           "\" y=\"20\" text-anchor=\"middle\" font-size=\"14\">" + Escape(title) + "</text>\n";
  return svg;
}

std::string Escape(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Aims at about five grid lines: for span 37, raw is 7.4 and p is 1, none of 1, 2 and 5 reaches
// 7.4, so the step is 10; for span 12, raw is 2.4 and the step is 5.
double NiceStep(double span) {
  const double raw = span / 5;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * p >= raw) return m * p;
  return 10 * p;
}

}  // namespace qel::tools::svg
