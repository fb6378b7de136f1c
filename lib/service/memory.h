// The serial-memory operations used inside the library (the exports of the
// memory and password families are thin wrappers around these).
#pragma once

#include <chrono>
#include <cstdint>

#include "link/card.h"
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

// Each operation works on a card the caller has looked up (an unknown handle
// is the caller's QEL_EHANDLE) and returns the status of the step that ended it.

// Reads the memory's signature into *signature (left alone on failure);
// *step_status, when given, holds the status of every step as it is made.
[[nodiscard]] std::int32_t ReadSignature(QELCard &card, std::uint8_t *signature, std::int32_t *step_status);
// The password's length address for the memory's signature (failures give
// the default); the password bytes follow kPasswordGap bytes later.
std::uint32_t LengthAddress(QELCard &card);
inline constexpr std::uint32_t kPasswordGap = 8;

[[nodiscard]] std::int32_t ReadBytes(QELCard &card, std::int32_t address, std::uint8_t *buffer,
                                     std::uint32_t length);
[[nodiscard]] std::int32_t WriteBytes(QELCard &card, std::int32_t address, std::int32_t length,
                                      const std::uint8_t *data);
[[nodiscard]] std::int32_t WaitWriteEnd(QELCard &card);

}  // namespace qel::service
