// The interpreter's error codes and their meanings: the one table that
// QEL_GErrorText publishes and QEL_GGetErrorDetail falls back on.  It has the
// shape of the status texts' table (status/status_text.cpp): two code sets,
// each with its own unknown-code text, kept apart as qelnet.h keeps them.
#include "gcode/gcode.h"
#include "qelnet.h"

namespace qel::gcode {

namespace {

struct Meaning {
  std::int32_t code;
  const char *text;
};

constexpr Meaning kMeanings[] = {
    {kErrNone, "no error"},
    {kErrNullHandle, "no card handle was given"},
    {kErrNullText, "no program text or result-index pointer was given, or a plan that cannot be used"},
    {kErrBlock,
     "a block was refused: unknown or duplicate word, malformed number or line number, missing or "
     "unsuitable words, an arc of more than two axes, a G25 to its own line, a G26 whose target is not "
     "before it, an M word other than 7, 8, 9"},
    {kErrLineOrder, "a line number is not greater than the one before it"},
    {kErrFile, "a configuration or program file cannot be opened"},
    {kErrUnconfigured, "the interpreter is not configured"},
    {kErrNoRoom,
     "card FIFO 2 had no room for the next block within roomWait seconds (the card does not run what "
     "it holds: is it stopped, or waiting for something that never comes?)"},
};

}  // namespace

const char *ErrorMeaning(std::int32_t code) {
  for (const Meaning &m : kMeanings)
    if (m.code == code) return m.text;
  return "unknown error code";
}

}  // namespace qel::gcode

extern "C" QEL_API const char *QEL_GErrorText(int32_t error) { return qel::gcode::ErrorMeaning(error); }
