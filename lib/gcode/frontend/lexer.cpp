// Line reader of the G-code front end.
#include "gcode/frontend/lexer.h"

#include "gcode/number.h"
#include "gcode/text.h"

namespace qel::gcode::frontend {

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
using qel::gcode::text::Upper;

// The code number of a G word (times 10, one decimal allowed) or an M word
// (whole), read from its digits, never through a double: a number outside the
// codes that exist (a sign, more decimals than the code has, more than three
// digits before the point) has no value.
std::optional<std::int32_t> CodeNumber(std::string_view text, bool tenths) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  std::int32_t value = 0;
  std::size_t significant = 0;
  for (char c : whole) {
    if (!Digit(c)) return std::nullopt;
    if (value == 0 && c == '0') continue;
    if (++significant > kCodeDigits) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  for (char c : fraction)
    if (!Digit(c)) return std::nullopt;
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (!tenths) return fraction.empty() ? std::optional<std::int32_t>(value) : std::nullopt;
  if (fraction.size() > 1) return std::nullopt;
  return value * 10 + (fraction.empty() ? 0 : fraction[0] - '0');
}

// The line with its comments removed and blanks dropped; false when a
// parenthesised comment is not closed on its line.
bool StripLine(std::string_view line, std::string *out) {
  int depth = 0;
  for (char c : line) {
    if (depth > 0) {
      if (c == '(') ++depth;
      if (c == ')') --depth;
      continue;
    }
    if (c == '(') {
      depth = 1;
    } else if (c == ';') {
      break;
    } else if (!Blank(c)) {
      out->push_back(c);
    }
  }
  return depth == 0;
}

}  // namespace

std::string GName(std::int32_t g10) {
  std::string s = "G" + std::to_string(g10 / 10);
  if (g10 % 10 != 0) s += "." + std::to_string(g10 % 10);
  return s;
}

bool ReadSourceLine(std::string_view line, SourceBlock *block, LexError *error) {
  *block = SourceBlock{};
  std::string s;
  if (!StripLine(line, &s)) {
    *error = {"(", "a comment is not closed on its line"};
    return false;
  }
  std::size_t i = 0;
  if (!s.empty() && s[0] == '%') return true;  // program delimiter
  if (!s.empty() && s[0] == '/') ++i;          // block delete: the switch is off, the block runs
  while (i < s.size()) {
    const char raw = s[i];
    if (raw == '#') {
      *error = {"#", "parameters and expressions are not supported"};
      return false;
    }
    if (!Letter(raw)) {
      *error = {std::string(1, raw), "this character does not begin a word"};
      return false;
    }
    const char letter = Upper(raw);
    const std::size_t start = ++i;
    if (i < s.size() && (s[i] == '#' || s[i] == '[' || s[i] == '<')) {
      *error = {std::string(1, letter) + s[i], "parameters and expressions are not supported"};
      return false;
    }
    while (i < s.size() && (Digit(s[i]) || s[i] == '.' || s[i] == '+' || s[i] == '-')) ++i;
    const std::string number = s.substr(start, i - start);
    const std::string word = std::string(1, letter) + number;
    std::optional<double> value = number.empty() ? std::nullopt : ReadWordNumber(number);
    if (!value) {
      *error = {word, number.empty() ? "the letter has no number" : "malformed number"};
      return false;
    }
    if (letter == 'O') {
      // A program number stands alone on its line; anything after it is
      // O-word control flow (sub, call, if, while ...).
      if (i < s.size()) {
        *error = {word, "O-word subroutines and control flow are not supported"};
        return false;
      }
      block->program_number = true;
      return true;
    }
    if (letter == 'N') continue;  // line numbers are dropped: the map keeps the source line
    block->empty = false;
    if (letter == 'G' || letter == 'M') {
      const std::optional<std::int32_t> code = CodeNumber(number, letter == 'G');
      if (!code) {
        *error = {word, letter == 'G' ? "not a G code: G codes are 0 to 999 with at most one decimal"
                                      : "not an M code: M codes are whole numbers 0 to 999"};
        return false;
      }
      (letter == 'G' ? block->g : block->m).push_back(*code);
    } else {
      std::optional<double> &slot = block->word[static_cast<std::size_t>(letter - 'A')];
      if (slot) {
        *error = {word, std::string("the word ") + letter + " is given twice"};
        return false;
      }
      slot = *value;
    }
  }
  return true;
}

}  // namespace qel::gcode::frontend
