// The interpreter's error codes (QEL_GGetError) as qelrun shows them: the
// library's texts (QEL_GErrorText).
#pragma once

#include <cstdint>
#include <string>

namespace qel::tools {

// The meaning of an interpreter error code; a fixed text for unknown codes.
const char *GcodeErrorText(std::int32_t code);

// Every interpreter error code with its meaning, one line each, in code order.
std::string GcodeErrorTable();

}  // namespace qel::tools
