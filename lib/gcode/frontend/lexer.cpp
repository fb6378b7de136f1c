// Line reader of the G-code front end.
#include "gcode/frontend/lexer.h"

#include <cmath>

#include "gcode/number.h"

namespace qel::gcode::frontend {

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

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
    if (letter == 'G') {
      const double g10 = *value * 10;
      if (*value < 0 || std::fabs(g10 - std::round(g10)) > 1e-6) {
        *error = {word, "not a G code"};
        return false;
      }
      block->g.push_back(static_cast<std::int32_t>(std::lround(g10)));
    } else if (letter == 'M') {
      if (*value < 0 || *value != std::floor(*value)) {
        *error = {word, "not an M code"};
        return false;
      }
      block->m.push_back(static_cast<std::int32_t>(*value));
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
