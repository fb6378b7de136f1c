// Why the interpreter refuses a block (error 5), in words: which word or code
// and what is wrong with it.  The handlers only say yes or no; these rules
// restate what each code takes, so that a refusal can be named and so that a
// check without a card can also find what only the execution pass refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gcode/state.h"

namespace qel::gcode {

// The reason the block of `code` whose words start at `word_pos` is refused in
// `mode`; `line` is the block's own line number (-1 when it has none).  No
// value when the rules find nothing wrong (the refusal then came from a rule
// that needs the rest of the program, such as a G26 target).
std::optional<Refusal> ExplainBlock(std::string_view text, std::size_t word_pos, const CodeEntry &code,
                                    std::int32_t line, Mode mode);

// The first block of a program that passes the checking pass but would be
// refused when executing (G01 X6 Y6 P3, G02 X10 Y0 R5, G90 X10, M words other
// than 7, 8, 9).  No value when there is none.
std::optional<Refusal> FindExecutionRefusal(std::string_view text);

// Where the checking pass stopped reading `text`: its size when it read to the
// end, else the position of the first token it did not take (the silent end
// of the program text at a token that is neither a code nor a continuation).
std::size_t CheckedEnd(std::string_view text);

// The reason and position of the interpreter's last error 5, kept for
// QEL_GGetErrorDetail; thread-safe.
void KeepErrorDetail(const Refusal &detail);
void ClearErrorDetail();
Refusal ErrorDetail();

}  // namespace qel::gcode

namespace qel::gcode {

// The detail of an error the checking pass found at error_pos (5 or 6), and of
// a block refused at word position `block_pos` of the program's last block
// (checking) or of the block being executed.
Refusal DescribeCheckError(const Program &prog, std::int32_t error, std::size_t error_pos);
Refusal DescribeRefusal(const Program &prog, Mode mode, std::size_t block_pos);

// What an interpreter error code means (error_codes.cpp, QEL_GErrorText).
const char *ErrorMeaning(std::int32_t code);

}  // namespace qel::gcode
