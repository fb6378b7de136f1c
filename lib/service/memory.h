// The serial-memory operations used inside the library (the exports of the
// memory and password families are thin wrappers around these).
#pragma once

#include <chrono>
#include <cstdint>

#include "qelnet.h"

namespace qel::service {

// The bounds of the card's busy waits (see qelnet.h).
struct WaitLimits {
  std::chrono::milliseconds byte_wait{QEL_MEM_BYTE_WAIT_MS};
  std::chrono::milliseconds write_wait{QEL_MEM_WRITE_WAIT_MS};
  int write_wait_failures = QEL_MEM_WRITE_WAIT_FAILURES;
  int min_polls = QEL_MEM_MIN_POLLS;
};

// The limits in force: the defaults above unless a test set others.
WaitLimits CurrentWaitLimits();
// For tests: replaces the limits for every later wait of the process.
void SetWaitLimits(const WaitLimits &limits);

std::uint8_t ReadSignature(QELHandle handle, std::int32_t *status);
// The password's length address for the memory's signature (failures give
// the default); the password bytes follow kPasswordGap bytes later.
std::uint32_t LengthAddress(QELHandle handle);
inline constexpr std::uint32_t kPasswordGap = 8;

std::int32_t ReadBytes(QELHandle handle, std::int32_t address, std::uint8_t *buffer, std::uint32_t length);
std::int32_t WriteBytes(QELHandle handle, std::int32_t address, std::int32_t length,
                        const std::uint8_t *data);
std::int32_t WaitWriteEnd(QELHandle handle);

}  // namespace qel::service
