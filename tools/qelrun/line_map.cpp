#include "line_map.h"

#include "gcode/gcode.h"
#include "gcode/number.h"
#include "gcode/parser.h"
#include "gcode/text.h"

namespace qel::tools {

using namespace qel::gcode;

std::int32_t TextLine(std::string_view text, std::size_t pos) { return qel::gcode::text::LineOf(text, pos); }

namespace {

// Position of the line-number token N<line> at or after `from`: where the
// checking pass found a line that carries only its number.
std::size_t FindLineNumber(std::string_view text, std::size_t from, std::int32_t line) {
  std::size_t p = from;
  while (p < text.size()) {
    while (IsBlank(At(text, p)) || IsLineEnd(At(text, p))) ++p;
    const std::size_t end = TokenEnd(text, p);
    if (At(text, p) == 'N') {
      auto n = ReadLineNumber(text.substr(p + 1, end - p - 1));
      if (n && *n == line) return p;
    }
    p = end;
  }
  return from;
}

// Every block-table entry of the checking pass over `text` with its 1-based
// text line; empty when the pass refuses the program.
struct Entry {
  std::int32_t line;
  const CodeEntry *code;  // null for a line-number-only entry
};

std::vector<Entry> Entries(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  Program prog;
  prog.text = text;
  Machine machine;
  Run run{prog, machine, nullptr};
  std::int32_t error = kErrNone;
  std::size_t error_pos = 0;
  CheckingPass(run, &error, &error_pos);
  std::vector<Entry> entries;
  if (error != kErrNone) return entries;
  std::size_t at = 0;
  for (const Block &b : prog.blocks) {
    at = b.pos != kNoWords ? b.pos : FindLineNumber(text, at, b.line);
    entries.push_back({TextLine(text, at), b.pos != kNoWords ? b.code : nullptr});
  }
  return entries;
}

// G00 to G03 in any spelling: the codes whose block queues one path segment.
bool QueuesSegment(const CodeEntry *code) {
  if (code == nullptr || code->name[0] != 'G') return false;
  const std::string_view digits = std::string_view(code->name + 1);
  if (digits.empty() || digits.size() > 2) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return (digits.size() == 1 || digits[0] == '0') && digits.back() <= '3';
}

}  // namespace

std::vector<std::int32_t> EntryLines(std::string_view text) {
  std::vector<std::int32_t> lines;
  for (const Entry &e : Entries(text)) lines.push_back(e.line);
  return lines;
}

std::vector<std::int32_t> SegmentLines(std::string_view text) {
  std::vector<std::int32_t> lines;
  for (const Entry &e : Entries(text))
    if (QueuesSegment(e.code)) lines.push_back(e.line);
  return lines;
}

}  // namespace qel::tools
