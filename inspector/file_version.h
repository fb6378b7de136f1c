// Version resources of ELF files.  A shared library carries its version as an
// ELF note (owner "QELnet", type 1) whose descriptor is the fixed file
// information: thirteen 32-bit words in the file's byte order, starting with
// the signature 0xFEEF04BD and the file version, most significant word first.
// The reader returns the descriptor with its words in host byte order.
#pragma once

#include <cstdint>
#include <string>

namespace probix {

inline constexpr char kVersionNoteOwner[] = "QELnet";
inline constexpr uint32_t kVersionNoteType = 1;
// Largest version resource accepted.
inline constexpr uint32_t kMaxVersionResource = 4096;

// Size of the file's version resource; 0 when it has none or cannot be read.
uint32_t GetFileVersionInfoSize(const std::string &path);
// Reads the version resource into data (size bytes, at most the resource's size are used).
bool GetFileVersionInfo(const std::string &path, uint32_t size, void *data);
// Looks up subBlock in a version resource read by GetFileVersionInfo.  Only
// the root block "\\" exists: it yields the fixed file information.
bool VerQueryValue(const void *block, uint32_t blockSize, const char *subBlock, const void **value,
                   uint32_t *length);

}  // namespace probix
