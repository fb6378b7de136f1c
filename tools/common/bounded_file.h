// Reading a whole input file of a tool, with a bound on its size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "gcode/file.h"

namespace qel::tools {

// Program files and path records larger than this are refused unread.
inline constexpr std::uintmax_t kMaxInputFile = 64u << 20;

// The bytes of the regular file at path; false with a reason in *why when it
// cannot be read or is larger than kMaxInputFile.
inline bool ReadInputFile(const char *path, std::string *out, std::string *why) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxInputFile) {
    *why = "larger than " + std::to_string(kMaxInputFile >> 20) + " MiB";
    return false;
  }
  if (!qel::gcode::ReadWholeFile(path, out)) {
    *why = "cannot be read (missing, not a regular file, or no permission)";
    return false;
  }
  return true;
}

}  // namespace qel::tools
