// Whether a program file will have raw-capture rights when it runs: its file
// capabilities (the security.capability attribute), its set-user-ID bit and
// its file system's mount options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "deployment.h"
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

// The finding about the program file at path, run by user: a program without
// a capability is a problem unless root runs it; one with a capability is a
// problem too when users other than root and the card group may run it.
Finding CheckProgram(const std::string &path, const RunsAs &user);

}  // namespace qel::doctor
