// Whether a program file will have raw-capture rights when it runs: its file
// capabilities (the security.capability attribute), its set-user-ID bit and
// its file system's mount options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "report.h"

namespace qel::doctor {

struct FileCapabilities {
  std::uint64_t permitted = 0;
  std::uint64_t inheritable = 0;
  bool effective = false;    // the permitted set is raised at exec
  std::uint32_t rootid = 0;  // revision 3: the user namespace root they apply to; 0 for all
};

// The capabilities in a security.capability attribute of len bytes; nothing
// when it is malformed (unknown revision, wrong size).
std::optional<FileCapabilities> ParseFileCapabilities(const unsigned char *data, std::size_t len);

// The finding about the program file at path.
Finding CheckProgram(const std::string &path);

}  // namespace qel::doctor
