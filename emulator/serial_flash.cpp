#include "serial_flash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qelemu {
namespace {

// Command bytes of the serial memory part.  The library's memory service
// (lib/service/memory.cpp) names the same bytes: written here again on
// purpose, since qelemu shares no code with the library and so holds it to
// the part's data sheet rather than to itself.
constexpr std::uint8_t kOpWriteEnable = 0x06;
constexpr std::uint8_t kOpReadStatus = 0x05;
constexpr std::uint8_t kOpProgram = 0x02;
constexpr std::uint8_t kOpFastRead = 0x0B;
constexpr std::uint8_t kOpSectorErase = 0xD8;
constexpr std::uint8_t kOpChipErase = 0xC7;
constexpr std::uint8_t kOpSignature = 0xAB;

constexpr std::uint8_t kStatusBusy = 0x01;
constexpr std::uint8_t kStatusWriteEnabled = 0x02;
constexpr std::size_t kAddressBytes = 3;

}  // namespace

std::optional<std::size_t> SerialFlash::size_of_signature(int signature) {
  if (signature < 16 || signature > 21) return std::nullopt;
  return std::size_t{128 * 1024} << (signature - 16);
}

SerialFlash::SerialFlash(int signature, FlashTiming timing) : timing_(timing) {
  const auto size = size_of_signature(signature);
  if (!size) throw std::invalid_argument("flash signature must be 16..21");
  signature_ = static_cast<std::uint8_t>(signature);
  memory_.assign(*size, 0xFF);
  page_.assign(kPageBytes, 0xFF);
  page_loaded_.assign(kPageBytes, false);
}

bool SerialFlash::busy(std::uint64_t now_us) {
  if (now_us < busy_until_us_) return true;
  if (busy_clears_latch_) {
    write_enabled_ = false;
    busy_clears_latch_ = false;
  }
  return false;
}

std::uint8_t SerialFlash::status(std::uint64_t now_us) {
  std::uint8_t s = busy(now_us) ? kStatusBusy : 0;
  if (write_enabled_) s |= kStatusWriteEnabled;
  return s;
}

void SerialFlash::select(std::uint64_t) {
  // A select while selected changes nothing on the line.
  if (selected_) return;
  selected_ = true;
  command_ = Command::kNone;
  count_ = 0;
  address_ = 0;
}

std::uint8_t SerialFlash::shift(std::uint8_t in, std::uint64_t now_us) {
  if (!selected_) return 0xFF;
  if (command_ == Command::kNone) return start(in, now_us);
  if (command_ == Command::kReadStatus) return status(now_us);
  return next(in);
}

// The opcode of a new command.  While a program or erase runs, the part
// answers nothing but the status read.
std::uint8_t SerialFlash::start(std::uint8_t opcode, std::uint64_t now_us) {
  const bool is_busy = busy(now_us);
  count_ = 0;
  address_ = 0;
  switch (opcode) {
    case kOpReadStatus:
      command_ = Command::kReadStatus;
      break;
    case kOpWriteEnable:
      command_ = is_busy ? Command::kIgnored : Command::kWriteEnable;
      break;
    case kOpProgram:
      command_ = (is_busy || !write_enabled_) ? Command::kIgnored : Command::kProgram;
      std::fill(page_loaded_.begin(), page_loaded_.end(), false);
      break;
    case kOpFastRead:
      command_ = is_busy ? Command::kIgnored : Command::kFastRead;
      break;
    case kOpSectorErase:
      command_ = (is_busy || !write_enabled_) ? Command::kIgnored : Command::kSectorErase;
      break;
    case kOpChipErase:
      command_ = (is_busy || !write_enabled_) ? Command::kIgnored : Command::kChipErase;
      break;
    case kOpSignature:
      command_ = is_busy ? Command::kIgnored : Command::kSignature;
      break;
    default:
      command_ = Command::kIgnored;
      break;
  }
  return 0xFF;
}

// A byte after the opcode.
std::uint8_t SerialFlash::next(std::uint8_t in) {
  const std::size_t i = count_++;
  const bool address_byte = i < kAddressBytes;
  if (address_byte) address_ = (address_ << 8) | in;
  switch (command_) {
    case Command::kFastRead:
      if (i <= kAddressBytes) return 0xFF;  // address, then one dummy byte
      return memory_[wrap(address_++)];
    case Command::kSignature:
      return i < kAddressBytes ? 0xFF : signature_;  // three dummy bytes, then the signature
    case Command::kProgram:
      if (!address_byte) {
        // Data wraps inside the page that the address names.
        const std::size_t at = (address_ + (i - kAddressBytes)) % kPageBytes;
        page_[at] = in;
        page_loaded_[at] = true;
      }
      return 0xFF;
    default:
      return 0xFF;
  }
}

void SerialFlash::release(std::uint64_t now_us) {
  if (!selected_) return;
  selected_ = false;
  std::uint32_t duration = 0;
  switch (command_) {
    case Command::kWriteEnable:
      if (count_ == 0) write_enabled_ = true;
      return;
    case Command::kProgram: {
      if (count_ <= kAddressBytes) return;  // no data: nothing is programmed
      const std::size_t base = wrap(address_) & ~(kPageBytes - 1);
      for (std::size_t k = 0; k < kPageBytes; ++k)
        if (page_loaded_[k]) memory_[base + k] &= page_[k];  // programming only clears bits
      duration = timing_.program_us;
      break;
    }
    case Command::kSectorErase: {
      if (count_ != kAddressBytes) return;  // the command runs only on a complete address
      const std::size_t base = wrap(address_) & ~(kSectorBytes - 1);
      std::fill_n(memory_.begin() + static_cast<std::ptrdiff_t>(base), std::min(kSectorBytes, memory_.size()),
                  std::uint8_t{0xFF});
      duration = timing_.sector_erase_us;
      break;
    }
    case Command::kChipErase:
      if (count_ != 0) return;
      std::fill(memory_.begin(), memory_.end(), std::uint8_t{0xFF});
      duration = timing_.chip_erase_us;
      break;
    default:
      return;
  }
  dirty_ = true;
  busy_until_us_ = now_us + duration;
  busy_clears_latch_ = true;
  busy(now_us);  // a zero duration ends at once
}

bool SerialFlash::load(const std::string &path, std::string &why) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::uint8_t> data(memory_.size() + 1);
  const std::size_t got = std::fread(data.data(), 1, data.size(), f);
  const bool error = std::ferror(f) != 0;
  std::fclose(f);
  if (error || got != memory_.size()) {
    why = path + ": not a flash image of " + std::to_string(memory_.size()) + " bytes";
    return false;
  }
  data.pop_back();
  memory_ = std::move(data);
  dirty_ = false;
  return true;
}

bool SerialFlash::save(const std::string &path, std::string &why) {
  const std::string tmp = path + ".tmp";
  std::FILE *f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) {
    why = tmp + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(memory_.data(), 1, memory_.size(), f) == memory_.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
    why = path + ": " + std::strerror(errno);
    std::remove(tmp.c_str());
    return false;
  }
  dirty_ = false;
  return true;
}

}  // namespace qelemu
