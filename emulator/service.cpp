#include "service.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

namespace qelemu {
namespace {

constexpr std::uint8_t kChanRegisterSelect = 2;
constexpr std::uint8_t kChanRegisterData = 3;
constexpr std::uint8_t kChanFlashSelect = 14;
constexpr std::uint8_t kChanFlashByte = 15;

constexpr std::uint16_t kSelectRegister = 0x8000;  // channel 2: bits 14-0 name the register
constexpr std::uint16_t kLineSelect = 0;           // channel 14 words
constexpr std::uint16_t kLineRelease = 1;
constexpr std::uint16_t kTransferBusy = 0x0002;  // channel 14 status word

FlashTiming timing_of(const FlashConfig &cfg) {
  return {cfg.program_us, cfg.sector_erase_us, cfg.chip_erase_us};
}

bool file_exists(const std::string &path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

}  // namespace

ServicePort::ServicePort(const FlashConfig &cfg)
    : cfg_(cfg), flash_(cfg.signature, timing_of(cfg)), registers_(kRegisterMask + 1u, 0) {
  std::string why;
  if (file_exists(cfg.file) && !flash_.load(cfg.file, why)) throw std::runtime_error(why);
}

void ServicePort::power_on() {
  std::fill(registers_.begin(), registers_.end(), std::uint16_t{0});
  selected_ = 0;
  transfer_busy_until_us_ = 0;
  flash_.power_on();
}

std::vector<std::uint16_t> ServicePort::request(std::uint8_t channel, const std::uint8_t *payload,
                                                std::size_t count, std::size_t reply_words,
                                                std::uint64_t now_us) {
  std::vector<std::uint16_t> words(count);
  for (std::size_t i = 0; i < count; ++i)
    words[i] = static_cast<std::uint16_t>(payload[2 * i] | (payload[2 * i + 1] << 8));
  std::vector<std::uint16_t> reply(reply_words, 0);
  switch (channel) {
    case kChanRegisterSelect:
      // Word 0x0000 starts the interpolation FIFO; words without bit 15 do
      // nothing here.
      for (std::size_t i = 0; i < count; ++i)
        if (words[i] & kSelectRegister) selected_ = words[i] & kRegisterMask;
      break;
    case kChanRegisterData:
      for (std::size_t i = 0; i < count; ++i) registers_[selected_] = words[i];
      if (!reply.empty()) reply[0] = registers_[selected_];
      break;
    case kChanFlashSelect:
      for (std::size_t i = 0; i < count; ++i) {
        if (words[i] == kLineSelect) flash_.select(now_us);
        if (words[i] == kLineRelease) flash_.release(now_us);
      }
      if (!reply.empty() && now_us < transfer_busy_until_us_) reply[0] = kTransferBusy;
      break;
    case kChanFlashByte: {
      // Bytes queue behind a transfer that is still running.
      const std::uint64_t begin = std::max(now_us, transfer_busy_until_us_);
      for (std::size_t i = 0; i < count; ++i) {
        const auto in = flash_.shift(static_cast<std::uint8_t>(words[i] & 0xFF), now_us);
        if (i < reply.size()) reply[i] = in;
      }
      // A request that asks bytes back is answered once they are shifted; one
      // that only sends them is answered at once, and the transfer runs on.
      if (reply_words == 0) transfer_busy_until_us_ = begin + std::uint64_t{cfg_.byte_busy_us} * count;
      break;
    }
    default:
      break;
  }
  return reply;
}

bool ServicePort::save_if_dirty(std::string &why) {
  if (cfg_.file.empty() || !flash_.dirty()) return true;
  return flash_.save(cfg_.file, why);
}

}  // namespace qelemu
