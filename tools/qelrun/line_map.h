// Where the blocks of a program stand in its text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qel::tools {

// The 1-based text line of every block-table entry the checking pass makes of
// `text` (up to its first zero byte), line-number-only entries included, so a
// result index of a run maps to the line where the run ended.  Empty when the
// checking pass refuses the program.
std::vector<std::int32_t> EntryLines(std::string_view text);

// The 1-based text line of every block that queues a path segment (G00 to
// G03, modal continuations included), in block-table order: segment k of a
// run that goes straight through comes from line k of this list.
std::vector<std::int32_t> SegmentLines(std::string_view text);

// The 1-based line of a position in text (CR LF, CR and LF each end a line).
std::int32_t TextLine(std::string_view text, std::size_t pos);

}  // namespace qel::tools
