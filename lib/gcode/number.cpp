// Locale-free number reading: std::from_chars and hand scanning only.
#include "gcode/number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace qel::gcode {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the decimal number at the start of text: digits with at most one
// point and at least one digit, then an optional exponent with digits.
std::size_t DecimalLength(std::string_view text, bool *exponent_negative) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  // digits counts the digits on both sides of the point, so ".5" and "5." both qualify, while a
  // lone "." or an empty text gives length 0.
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool negative = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) negative = text[j++] == '-';
    // An exponent marker with no digits after it, as in "12e" or "3e+", is left out: the length
    // stops before the 'e' and *exponent_negative keeps its value.
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) ++j;
      *exponent_negative = negative;
      i = j;
    }
  }
  return i;
}

// Reads an unsigned decimal number of exactly `length` characters.
double ReadUnsigned(std::string_view text, std::size_t length, bool exponent_negative) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + length, value, std::chars_format::general);
  // The range error covers both overflow and underflow, so "1e400" gives infinity and "1e-400"
  // gives 0.
  if (ec == std::errc::result_out_of_range) {
    // Too large, or too small: tell them apart by the exponent's sign.
    return exponent_negative ? 0.0 : std::numeric_limits<double>::infinity();
  }
  // Any other failure, or a parse that stops short of length, reads as 0.
  if (ec != std::errc() || ptr != text.data() + length) return 0;
  return value;
}

}  // namespace

std::int32_t Trunc32(double x) {
  if (!std::isfinite(x)) return 0;
  // Both bounds are exact doubles, so 3e9 gives INT32_MAX and -3e9 gives INT32_MIN.
  if (x >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);  // truncates toward zero
}

std::int16_t Trunc16(double x) {
  // Going through the unsigned types keeps the low 16 bits: 70000 (0x11170) gives 4464 (0x1170),
  // and 40000 gives -25536.
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<std::uint32_t>(Trunc32(x)) & 0xFFFF));
}

std::int32_t Negate32(std::int32_t v) {
  return v == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max() : -v;
}

double ReadDecimalPrefix(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  bool exponent_negative = false;
  std::size_t length = DecimalLength(text, &exponent_negative);
  // A sign without a number after it, as in "-x", gives 0.
  if (length == 0) return 0;
  double value = ReadUnsigned(text, length, exponent_negative);
  return negative ? -value : value;
}

std::optional<double> ReadWordNumber(std::string_view text) {
  if (text.empty()) return 0.0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::size_t digits = 0;
  std::size_t points = 0;
  for (char c : text) {
    if (IsDigit(c)) {
      ++digits;
    } else if (c == '.' && points == 0) {
      ++points;
    } else {
      return std::nullopt;
    }
  }
  // A lone sign or point, as in "-" or "+.", has no digit and so no value.
  if (digits == 0) return std::nullopt;
  // No exponent can occur here, so a digit string beyond the double range reads as infinity rather
  // than 0.
  double value = ReadUnsigned(text, text.size(), false);
  return negative ? -value : value;
}

std::optional<std::int32_t> ReadLineNumber(std::string_view text) {
  const char *begin = text.data();
  const char *end = text.data() + text.size();
  bool negative = false;
  if (begin != end && (*begin == '+' || *begin == '-')) negative = *begin++ == '-';
  if (begin == end || !IsDigit(*begin)) return std::nullopt;
  std::int64_t value = 0;
  // Reading stops at the first non-digit, so "10X" reads 10.
  for (; begin != end && IsDigit(*begin); ++begin) {
    value = value * 10 + (*begin - '0');
    // The cap keeps the 64-bit value from overflowing on long digit strings; 2^31 itself passes so
    // that "-2147483648" can negate to INT32_MIN, while "2147483648" fails the range check after
    // the sign.
    if (value > std::int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<std::string> Fixed(double v, int decimals) {
  char buf[kNumberTextChars];
  if (!std::isfinite(v)) return std::nullopt;
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  // A text longer than the buffer makes to_chars fail, which gives no value.
  if (r.ec != std::errc{}) return std::nullopt;
  std::string s(buf, r.ptr);
  // Trimming happens only when there is a point, so 100 with 0 decimals stays "100", 1.50 with 2
  // decimals becomes "1.5" and 2.00 becomes "2".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // -0.0001 with 2 decimals prints "-0.00", which trims to "-0" and is shown as "0".
  if (s == "-0") s = "0";
  return s;
}

std::string Shown(double v, int decimals) {
  if (std::optional<std::string> s = Fixed(v, decimals)) return *s;
  char buf[64];
  // For a value such as 1e300, whose fixed text is far longer than kNumberTextChars, the shortest
  // form "1e+300" is written instead.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return r.ec == std::errc{} ? std::string(buf, r.ptr) : std::string("(a number too long to show)");
}

}  // namespace qel::gcode
