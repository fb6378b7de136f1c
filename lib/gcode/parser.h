// The parser: text scanning helpers, the word parser, the code tables and the
// checking pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "gcode/state.h"

namespace qel::gcode {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
// The character at pos, or 0 at the end of the text.
inline char At(std::string_view text, std::size_t pos) { return pos < text.size() ? text[pos] : '\0'; }
// End of the token at pos: the next blank, CR, LF or end of text.
std::size_t TokenEnd(std::string_view text, std::size_t pos);

// Reads the words of a block from pos up to the end of its line.  Returns
// their count and leaves pos after the last one; returns 0 with pos unchanged
// when the block has no words or holds a word it cannot accept (list.fault
// then says which and why: whether that refuses the block is its code's
// business).
int ReadWords(std::string_view text, std::size_t &pos, WordList &list);

// The G and M code tables, in lookup order.
std::span<const CodeEntry> GCodes();
std::span<const CodeEntry> MCodes();
// The code a token names (case-insensitive, whole token), or null.
const CodeEntry *FindCode(std::string_view token);

// The checking pass: fills program.blocks, calls every handler in checking
// mode.  Returns the number of blocks accepted; *error becomes 0, 5 or 6 and
// *error_pos the text position of the line or block at fault, with the
// reason in program.refusal.  program.end becomes where the pass stopped
// reading (the text's size when it read all of it).
std::int32_t CheckingPass(Run &run, std::int32_t *error, std::size_t *error_pos);

}  // namespace qel::gcode
