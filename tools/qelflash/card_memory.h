// The jobs of qelflash on a card's serial memory, over the public exports of
// libQELnet only.  Every function returns an empty string on success, else
// the one-line reason.
#pragma once

#include <qelnet.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qelflash {

inline constexpr std::size_t kPageBytes = 256;
inline constexpr std::size_t kSectorBytes = 64 * 1024;

// The phases of a job, in the order a write goes through them.
inline constexpr const char kPhaseRead[] = "read";  // reading the memory, or the bytes a write keeps
inline constexpr const char kPhaseErase[] = "erase";
inline constexpr const char kPhaseProgram[] = "program";
inline constexpr const char kPhaseVerify[] = "verify";

// Called as a job goes on with its phase and (bytes done, bytes in all) of
// that phase; a phase ends with done == total.
using Progress = std::function<void(const char *phase, std::size_t done, std::size_t total)>;

struct MemoryInfo {
  std::uint8_t signature = 0;
  std::size_t size = 0;
};
std::string ReadInfo(QELHandle card, MemoryInfo &info);

std::string ReadRange(QELHandle card, std::uint32_t address, std::size_t length,
                      std::vector<std::uint8_t> &out, const Progress &progress);

// Writes data at address: the memory is erased (whole chip when data covers
// all of it, else the 64 KiB sectors touched, whose bytes outside the range
// are read first and written back), programmed page by page and read back.
std::string WriteRange(QELHandle card, const MemoryInfo &info, std::uint32_t address,
                       const std::vector<std::uint8_t> &data, const Progress &progress);

// Stores a new password: erases the password's sector (keeping the sector's
// other bytes) and sets the password through the library.
std::string SetPassword(QELHandle card, const MemoryInfo &info, const char *password,
                        const Progress &progress);

}  // namespace qelflash
