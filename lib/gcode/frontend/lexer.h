// Reading one source line of ordinary G-code into its words: comments, blanks
// inside words, packed words, lower case, signs and the malformed numbers,
// parameters and expressions that the front end refuses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::gcode::frontend {

// A blank between words: space or tab.
inline bool Blank(char c) { return c == ' ' || c == '\t'; }

// The largest number of digits before the point of a G or M code that the
// line reader takes (codes 0 to 999); longer numbers are refused, never cut.
inline constexpr std::size_t kCodeDigits = 3;

// The words of one line.  G and M codes may repeat; every other letter once.
struct SourceBlock {
  std::vector<std::int32_t> g;                   // G codes times 10 (G1 -> 10, G91.1 -> 911)
  std::vector<std::int32_t> m;                   // M codes
  std::array<std::optional<double>, 26> word{};  // the other letters, by letter - 'A'
  bool program_number = false;                   // an O line
  bool empty = true;                             // nothing but comments, blanks, % or N

  const std::optional<double> &Get(char letter) const { return word[static_cast<std::size_t>(letter - 'A')]; }
};

// Why a line cannot be read: the word concerned and the reason.
struct LexError {
  std::string code;
  std::string why;
};

// Reads `line` (without its line end).  On failure returns false and fills
// *error.
bool ReadSourceLine(std::string_view line, SourceBlock *block, LexError *error);

// Name of a G code kept times 10: "G1", "G91.1".
std::string GName(std::int32_t g10);

}  // namespace qel::gcode::frontend
