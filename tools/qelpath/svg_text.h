// The text of qelpath's SVG pictures: numbers, escaped text, round steps.
#pragma once

#include <string>

namespace qel::tools::svg {

// Numbers in the SVG text: fixed point, locale-free; a value too long for
// fixed point (a tiny scale) in its shortest exponent form, one that is not
// finite as 0.
std::string Num(double v, int decimals = 2);

// The start of a picture, a line each: the XML declaration, the <svg> element
// of width x height, the style sheet `style`, a white background and, when
// `title` is not empty, the title centred at the top.
std::string Head(double width, double height, const std::string &style, const std::string &title);

// Text with the characters that SVG markup gives a meaning escaped.
std::string Escape(const std::string &text);

// A round step of about `span` / 5: 1, 2 or 5 times a power of ten.
double NiceStep(double span);

}  // namespace qel::tools::svg
