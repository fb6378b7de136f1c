#include "error_text.h"

#include "gcode/gcode.h"
#include "qelnet.h"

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

namespace qel::tools {

namespace {

constexpr ErrorText kStatusTexts[] = {
    {QEL_OK, "success"},
    {QEL_ESEND, "the request frame could not be sent"},
    {QEL_ENOREPLY, "no usable reply from the card"},
    {QEL_ELIST, "the network adapters could not be listed"},
    {QEL_EHANDLE, "the adapter could not be opened (raw-capture rights missing?) or the handle is unknown"},
    {QEL_EINVAL, "invalid argument"},
    {QEL_EAXIS, "axis out of range"},
    {QEL_EFIFO, "FIFO selector out of range"},
    {QEL_ECARDREFUSED, "the card refused the request"},
    {QEL_ERANGE, "request too long, or value out of range"},
    {QEL_ECHECKSUM, "bad value checksum in a reply"},
    {QEL_ECARDRETRY, "the card asked for a resend too often"},
    {QEL_EPASSWORD, "password refused"},
    {QEL_ECARDREADRETRY, "a read reply carried status bit 2"},
};

}  // namespace

const char *StatusText(std::int32_t status) {
  for (const ErrorText &e : kStatusTexts)
    if (e.code == status) return e.text;
  return "unknown status";
}

}  // namespace qel::tools
