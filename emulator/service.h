// The service channels of a card: registers behind channels 2 and 3, the
// serial flash behind channels 14 (select line, transfer status) and 15
// (byte transfer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qelemu/emulator.h"
#include "serial_flash.h"

namespace qelemu {

class ServicePort {
 public:
  // Builds the flash of cfg; loads cfg.file when it exists.  Throws
  // std::invalid_argument for a bad signature and std::runtime_error for a
  // file that exists but does not hold an image of the right size.
  explicit ServicePort(const FlashConfig &cfg = {});

  // One service request on channel 2, 3, 14 or 15: `count` little-endian
  // payload words in, the reply's `reply_words` payload words out.
  std::vector<std::uint16_t> request(std::uint8_t channel, const std::uint8_t *payload, std::size_t count,
                                     std::size_t reply_words, std::uint64_t now_us);

  // Power-on: registers 0, register selection 0, no transfer running, the
  // flash powered on (released, latch clear).  The flash contents stay.
  void power_on();

  // Writes the flash to its file when it changed; true when there was nothing
  // to do or the save worked.
  bool save_if_dirty(std::string &why);

  SerialFlash &flash() { return flash_; }
  std::uint16_t reg(std::uint16_t index) const { return registers_[index & kRegisterMask]; }

 private:
  static constexpr std::uint16_t kRegisterMask = 0x7FFF;
  FlashConfig cfg_;
  SerialFlash flash_;
  std::vector<std::uint16_t> registers_;
  std::uint16_t selected_ = 0;
  std::uint64_t transfer_busy_until_us_ = 0;
};

}  // namespace qelemu
