// The text rules that the interpreter, the front end, the configuration
// readers and the tools share: letter case and lines.  CR LF, CR and LF each
// end a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel::gcode::text {

// ASCII upper case; every other byte as it is (no locale).
inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// True when text[k] ends a line: an LF, or a CR that no LF follows (a CR LF
// ends at its LF).
inline bool EndsLine(std::string_view text, std::size_t k) {
  return text[k] == '\n' || (text[k] == '\r' && (k + 1 >= text.size() || text[k + 1] != '\n'));
}

// The 1-based line of byte offset pos.
inline std::int32_t LineOf(std::string_view text, std::size_t pos) {
  std::int32_t line = 1;
  for (std::size_t k = 0; k < pos && k < text.size(); ++k)
    if (EndsLine(text, k)) ++line;
  return line;
}

// Where the line that starts at `start` ends: its first CR or LF, or the end
// of the text.
inline std::size_t LineEndFrom(std::string_view text, std::size_t start) {
  std::size_t e = start;
  while (e < text.size() && !IsLineEnd(text[e])) ++e;
  return e;
}

// Where the next line starts, after the line end at `end` (LineEndFrom).
inline std::size_t NextLineStart(std::string_view text, std::size_t end) {
  return end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
}

}  // namespace qel::gcode::text
