// A serial NOR flash as a card carries it behind its memory service channels:
// select line, one byte shifted in and out at a time, the common command set,
// a write-in-progress bit that stays set while a program or erase runs.
// Depends on nothing else of the card model; time is passed in (microseconds
// on any monotonic scale) so that its timing can be tested exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelemu {

// How long the operations of the flash keep its write-in-progress bit set.
struct FlashTiming {
  std::uint32_t program_us = 800;           // page program
  std::uint32_t sector_erase_us = 100'000;  // 64 KiB sector erase
  std::uint32_t chip_erase_us = 1'000'000;  // chip erase
};

class SerialFlash {
 public:
  static constexpr std::size_t kPageBytes = 256;
  static constexpr std::size_t kSectorBytes = 64 * 1024;
  static constexpr std::uint8_t kDefaultSignature = 18;

  // Size of the part that reports this signature: 16 -> 128 KiB ... 21 -> 4 MiB;
  // nothing for any other value.
  static std::optional<std::size_t> size_of_signature(int signature);

  // Erased part (all 0xFF).  Throws std::invalid_argument for a signature
  // without a size.
  explicit SerialFlash(int signature = kDefaultSignature, FlashTiming timing = {});

  // Select line: select starts a command, release ends it (and starts the
  // program or erase that the command asked for).
  void select(std::uint64_t now_us);
  void release(std::uint64_t now_us);
  // Power cycle: the line released without carrying out the command, latch
  // clear, no write in progress.  The contents stay.
  void power_on() {
    selected_ = false;
    command_ = Command::kNone;
    write_enabled_ = false;
    busy_until_us_ = 0;
    busy_clears_latch_ = false;
  }
  // Shifts one byte in while one byte goes out; with the part not selected the
  // line floats high (0xFF) and nothing happens.
  std::uint8_t shift(std::uint8_t in, std::uint64_t now_us);

  // Status register: bit 0 write in progress, bit 1 write-enable latch.
  std::uint8_t status(std::uint64_t now_us);
  bool selected() const { return selected_; }
  std::uint8_t signature() const { return signature_; }
  std::size_t size() const { return memory_.size(); }
  const std::vector<std::uint8_t> &contents() const { return memory_; }
  void set_timing(const FlashTiming &t) { timing_ = t; }
  // Stores bytes directly (no command, no timing), wrapping at the end.
  void write(std::size_t address, const std::uint8_t *data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) memory_[(address + i) & (memory_.size() - 1)] = data[i];
    dirty_ = true;
  }

  // True once the contents changed since the last load or save.
  bool dirty() const { return dirty_; }
  // Loads the whole contents from a file of exactly size() bytes; false (and
  // why) otherwise, with the contents unchanged.
  bool load(const std::string &path, std::string &why);
  // Writes the contents to path (through a temporary file and a rename).
  bool save(const std::string &path, std::string &why);

 private:
  enum class Command : std::uint8_t {
    kNone,
    kIgnored,  // unknown command, or one refused (busy, latch clear): bytes until release do nothing
    kWriteEnable,
    kReadStatus,
    kProgram,
    kFastRead,
    kSectorErase,
    kChipErase,
    kSignature,
  };
  bool busy(std::uint64_t now_us);
  std::uint8_t start(std::uint8_t opcode, std::uint64_t now_us);
  std::uint8_t next(std::uint8_t in);
  std::size_t wrap(std::uint32_t address) const { return address & (memory_.size() - 1); }

  std::uint8_t signature_;
  FlashTiming timing_;
  std::vector<std::uint8_t> memory_;
  bool dirty_ = false;

  bool selected_ = false;
  bool write_enabled_ = false;
  std::uint64_t busy_until_us_ = 0;
  bool busy_clears_latch_ = false;  // a program or erase is running: the latch clears when it ends

  Command command_ = Command::kNone;
  std::size_t count_ = 0;  // bytes of the command after the opcode
  std::uint32_t address_ = 0;
  std::vector<std::uint8_t> page_;  // page program buffer, kPageBytes
  std::vector<bool> page_loaded_;   // bytes of page_ that were sent
};

}  // namespace qelemu
