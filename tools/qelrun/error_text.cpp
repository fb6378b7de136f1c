/*
 * Passes interpreter error codes to the library's QEL_GErrorText and builds the listing that
 * qelrun prints for --errors.
 */
#include "error_text.h"

#include "qelnet.h"

namespace qel::tools {

const char *GcodeErrorText(std::int32_t code) { return QEL_GErrorText(code); }

std::string GcodeErrorTable() {
  // The table lists only these codes, in this order; any other code gets no line here.
  constexpr std::int32_t kCodes[] = {QEL_GERR_NONE,         QEL_GERR_NO_HANDLE,  QEL_GERR_NO_TEXT,
                                     QEL_GERR_BLOCK,        QEL_GERR_LINE_ORDER, QEL_GERR_FILE,
                                     QEL_GERR_UNCONFIGURED, QEL_GERR_NO_ROOM};
  std::string out;
  for (std::int32_t code : kCodes) out += std::to_string(code) + "  " + QEL_GErrorText(code) + "\n";
  return out;
}

}  // namespace qel::tools
