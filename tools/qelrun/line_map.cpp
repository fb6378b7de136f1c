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

}  // namespace

std::vector<std::int32_t> EntryLines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  Program prog;
  prog.text = text;
  Machine machine;
  Run run{prog, machine, nullptr};
  std::int32_t error = kErrNone;
  std::size_t error_pos = 0;
  CheckingPass(run, &error, &error_pos);
  std::vector<std::int32_t> lines;
  if (error != kErrNone) return lines;
  std::size_t at = 0;
  for (const Block &b : prog.blocks) {
    at = b.pos != kNoWords ? b.pos : FindLineNumber(text, at, b.line);
    lines.push_back(TextLine(text, at));
  }
  return lines;
}

}  // namespace qel::tools
