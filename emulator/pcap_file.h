// A capture file of the frames qelemu receives and sends, in the classic
// libpcap file format (Ethernet link type, microsecond timestamps), so that
// Wireshark, tshark or tcpdump can read what went over the wire.
//
// Each frame goes to the file in one write() of its whole record, at once:
// an emulator that is killed leaves a file whose records are all complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace qelemu {

class PcapFile {
 public:
  static constexpr std::uint32_t kSnapLength = 262144;  // longer frames are stored cut to this
  static constexpr std::uint32_t kLinkTypeEthernet = 1;

  PcapFile() = default;
  PcapFile(const PcapFile &) = delete;
  PcapFile &operator=(const PcapFile &) = delete;
  ~PcapFile();

  // Creates (or empties) the file and writes its header; false with the
  // reason in `why` when that fails.
  bool open(const std::string &path, std::string &why);
  bool is_open() const { return fd_ >= 0; }

  // Appends one frame stamped `when` (wall-clock time). False when the record
  // could not be written whole; the file then keeps its earlier records.
  bool write(const std::uint8_t *data, std::size_t len, const std::timespec &when);
  // ... stamped with the wall-clock time now.
  bool write(const std::uint8_t *data, std::size_t len);

  void close();

 private:
  int fd_ = -1;
  std::size_t size_ = 0;  // bytes of the header and the whole records written
};

}  // namespace qelemu
