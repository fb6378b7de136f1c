// The interpreter's internal entry points, for the exports and for tools that
// check programs or configurations without a card (qelrun --check).
//
// Settled behaviour, beyond the rules stated at each function:
// - Configuration: a file with more than 128 entries (every token taken as a
//   key counts) is refused as a whole; no entry of it is applied.  Card axes
//   from the seventh on have no distance scale: their scaled per-axis values
//   are written as 0, as for an axis whose scale the file does not give.
// - A zero timeScale or distance scale: see Trunc32 (number.h); non-finite
//   values reach the card as 0 and finite ones saturate at the 32-bit range.
// - A modal continuation that does not move the text position (an unknown
//   code such as G17, or a remark such as % or (..), on the line after G90,
//   G91, G60 or G62) ends the program text there without an error, exactly as
//   an unknown token does after a code that is not modal.
// - A line number that is negative or has no digits (N-5, Nx, N alone) or does
//   not fit 32 bits refuses its line with error 5.
// - A word number part with a sign or point but no digit (X-, X., X+.) is
//   refused with error 5; a letter alone reads 0.
// - A code token ended by CR or LF leaves the block without words: its words
//   never come from the next line.
// - The S word is scaled with the spindle's distance scale (MaindistScale).
// - An arc without I (or J) reads the missing offset as 0.  An arc with fewer
//   than two axis words is sent with that count; its missing slots count as
//   position 0 for the centre, and an I (J) word without a first (second) axis
//   word is scaled with the X (Y) distance scale.
// - M04 with the most negative spindle velocity sends the most positive one.
// - QEL_GFun with a null result-index pointer fails with error 2, as for a
//   null text; a configuration or program path that is null, or names no
//   regular file (a directory, a device), fails with error 7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "gcode/state.h"
#include "qelnet.h"

namespace qel::gcode {

// Interpreter error codes (QEL_GGetError), as qelnet.h publishes them;
// their texts are in error_codes.cpp.
enum ErrorCode : std::int32_t {
  kErrNone = QEL_GERR_NONE,
  kErrNullHandle = QEL_GERR_NO_HANDLE,
  kErrNullText = QEL_GERR_NO_TEXT,  // QEL_GFunPlanned: also a plan that cannot be used
  kErrBlock = QEL_GERR_BLOCK,
  kErrLineOrder = QEL_GERR_LINE_ORDER,
  kErrFile = QEL_GERR_FILE,
  kErrUnconfigured = QEL_GERR_UNCONFIGURED,
  kErrNoRoom = QEL_GERR_NO_ROOM,  // stream.h
};

// One entry of configuration text: a key token, the value token after its '='
// (empty when there is none), and the line it stands on.
struct ConfigEntry {
  std::string_view key;
  std::string_view value;  // the value token; empty when there is none
  std::int32_t line = 0;   // 1-based
  bool has_equals = false;
};

// The one reader of the configuration grammar, which QEL_GInitCfg and qelrun
// --check share: the entries of text up to its first zero byte, in file order,
// into *out.  A blank or a line end separates tokens; ';' where a key would
// start ends the line; a key without '=' reads no value and skips the rest of
// its line; a value token ends at a blank or line end.  False when there are
// more than `most` entries (*out then holds the first `most`).
bool ReadConfigEntries(std::string_view text, std::size_t most, std::vector<ConfigEntry> *out);

// Every entry of text, as above.
std::vector<ConfigEntry> ReadConfigEntries(std::string_view text);

// Keys compare ignoring ASCII letter case.
bool SameKey(std::string_view a, std::string_view b);

// Reads configuration text (up to its first zero byte) into *config, which the
// caller has reset.  Entries are applied in file order; false when the file
// has more than 128 entries (nothing applied) or at a Coolant1 or Coolant2
// value above 15 (the entries before it stay applied).
bool ParseConfig(std::string_view text, Config *config);

// True when `key` names a key of the configuration file (letter case ignored).
bool IsConfigKey(std::string_view key);

// Outcome of the checking pass over a whole program.
struct CheckResult {
  std::int32_t error = kErrNone;   // 0, 5 or 6
  std::int32_t accepted = 0;       // blocks accepted (line-number-only entries not counted)
  std::int32_t entries = 0;        // block-table entries
  std::int32_t missing_jump = -1;  // index of the first G25 block whose target line is missing
  std::int32_t line = 0;           // 1-based text line where an error was found, else 0
  std::size_t end = 0;             // where the pass stopped reading: the text's size when it read it all
  Refusal detail;                  // error 5 or 6: why, and the text position at fault
};

// The checking pass and the jump check of a run, without a card.  `stop`, when
// given, ends the pass early once set.
CheckResult CheckProgram(std::string_view text, const std::atomic<std::uint8_t> *stop = nullptr);

}  // namespace qel::gcode
