#include "gcode/file.h"

#include <fstream>
#include <iterator>

namespace qel::gcode {

bool ReadWholeFile(const char *path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace qel::gcode
