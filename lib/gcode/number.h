// Number reading and conversion for the interpreter.  Nothing here depends on
// the process locale: a program that links the library may have chosen one
// whose decimal separator is a comma, and G-code and configuration text always
// use the point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::gcode {

// One in the card's 16.16 fixed point, the format of velocities,
// accelerations and the feed ratio on the card.
inline constexpr double kFixedOne = 65536.0;

// Truncation toward zero to a signed 32-bit integer, defined for every double:
// NaN and the infinities give 0 (a zero timeScale makes scaled values
// non-finite, and the card then receives 0 rather than an unbounded value);
// finite values beyond the 32-bit range saturate at its ends.
std::int32_t Trunc32(double x);

// The low 16 bits of Trunc32(x), as the configuration's 16-bit fields store it.
std::int16_t Trunc16(double x);

// Negation that saturates instead of overflowing (-INT32_MIN gives INT32_MAX).
std::int32_t Negate32(std::int32_t v);

// The value of the longest prefix of text that forms a decimal floating-point
// number (optional sign, digits with at most one point, optional exponent);
// 0 when text does not begin with one.  A value beyond the double range gives
// an infinity of its sign, one too small gives 0.
double ReadDecimalPrefix(std::string_view text);

// The number part of a G-code word: an optional sign, then only digits with at
// most one point.  Empty: 0.  Anything else, or a sign or point without any
// digit: no value.
std::optional<double> ReadWordNumber(std::string_view text);

// A line number: an optional sign and decimal digits, anything after the digits
// ignored.  No digits, or a value outside the 32-bit range: no value.
std::optional<std::int32_t> ReadLineNumber(std::string_view text);

// Writing numbers, shared by the front end's G-code words and reports and by
// qelpath's pictures.  Neither depends on the locale.

// The longest number text Fixed writes.
inline constexpr std::size_t kNumberTextChars = 64;

// Text of a value in fixed notation with at most `decimals` decimals, trailing
// zeros dropped; never "-0".  No value when it cannot be written: not finite,
// or longer than kNumberTextChars.
std::optional<std::string> Fixed(double v, int decimals);

// A value as a report shows it: Fixed when it can be, else its shortest form
// (an exponent form for a value too long for fixed notation).
std::string Shown(double v, int decimals);

}  // namespace qel::gcode
