#include "gcode/file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qel::gcode {

// Only regular files: a directory cannot be read, and a device such as
// /dev/zero would never end.
bool ReadWholeFile(const char *path, std::string *out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  try {
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure &) {
    return false;
  }
  return !in.bad();
}

}  // namespace qel::gcode
