// Reading a whole file: the one file operation of the interpreter.
#pragma once

#include <string>

namespace qel::gcode {

// The bytes of the file at path, in binary mode; false when it is not a
// regular file or cannot be opened or read.
bool ReadWholeFile(const char *path, std::string *out);

}  // namespace qel::gcode
