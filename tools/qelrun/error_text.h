// One line of meaning for each interpreter error code (QEL_GGetError).
#pragma once

#include <cstdint>

namespace qel::tools {

// The meaning of an interpreter error code; a fixed text for unknown codes.
const char *GcodeErrorText(std::int32_t code);

}  // namespace qel::tools

namespace qel::tools {

// The meaning of a status code of the library's functions (qelnet.h).
const char *StatusText(std::int32_t status);

}  // namespace qel::tools
