#include "error_text.h"

#include "gcode/gcode.h"

namespace qel::tools {

namespace {

struct ErrorText {
  std::int32_t code;
  const char *text;
};

using namespace qel::gcode;

constexpr ErrorText kErrorTexts[] = {
    {kErrNone, "no error"},
    {kErrNullHandle, "no card handle was given"},
    {kErrNullText, "no program text was given"},
    {kErrBlock,
     "a block was refused: unknown or duplicate word, malformed number or line number, missing or "
     "unsuitable words, an arc of more than two axes, a G25 to its own line, a G26 target not before it, "
     "or an M word other than 7, 8, 9"},
    {kErrLineOrder, "a line number is not greater than the one before it"},
    {kErrFile, "a configuration or program file cannot be opened"},
    {kErrUnconfigured, "the interpreter is not configured"},
    {kErrNoRoom,
     "card FIFO 2 had no room for the next block within roomWait seconds (the card does not run "
     "what it holds: is it stopped, or waiting for something that never comes?)"},
};

}  // namespace

const char *GcodeErrorText(std::int32_t code) {
  for (const ErrorText &e : kErrorTexts)
    if (e.code == code) return e.text;
  return "unknown error code";
}

std::string GcodeErrorTable() {
  std::string out;
  for (const ErrorText &e : kErrorTexts) out += std::to_string(e.code) + "  " + e.text + "\n";
  return out;
}

}  // namespace qel::tools
