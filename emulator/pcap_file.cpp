// The classic capture file: a 24-byte file header, then per frame a 16-byte
// record header (seconds, microseconds, stored length, length on the wire)
// and the frame's bytes. Every field is written little-endian, which the
// magic number tells a reader.
#include "pcap_file.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qelemu {
namespace {

constexpr std::uint32_t kMagicMicroseconds = 0xA1B2C3D4;
constexpr std::uint16_t kVersionMajor = 2;
constexpr std::uint16_t kVersionMinor = 4;

void put32(std::uint8_t *p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::uint8_t *p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Writes all of iov, resuming after a short write or an interruption.
bool write_all(int fd, iovec *iov, int count) {
  while (count > 0) {
    const ssize_t n = writev(fd, iov, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<std::uint8_t *>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

PcapFile::~PcapFile() { close(); }

bool PcapFile::open(const std::string &path, std::string &why) {
  close();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  std::uint8_t header[24] = {};
  put32(header, kMagicMicroseconds);
  put16(header + 4, kVersionMajor);
  put16(header + 6, kVersionMinor);
  // bytes 8-15: time zone offset and timestamp accuracy, both 0
  put32(header + 16, kSnapLength);
  put32(header + 20, kLinkTypeEthernet);
  iovec iov{header, sizeof header};
  if (!write_all(fd, &iov, 1)) {
    why = std::strerror(errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = sizeof header;
  return true;
}

bool PcapFile::write(const std::uint8_t *data, std::size_t len, const std::timespec &when) {
  if (fd_ < 0 || (data == nullptr && len > 0)) return false;
  const auto stored = static_cast<std::uint32_t>(std::min<std::size_t>(len, kSnapLength));
  std::uint8_t record[16];
  put32(record, static_cast<std::uint32_t>(when.tv_sec));
  put32(record + 4, static_cast<std::uint32_t>(when.tv_nsec / 1000));
  put32(record + 8, stored);
  put32(record + 12, static_cast<std::uint32_t>(std::min<std::size_t>(len, 0xFFFFFFFF)));
  iovec iov[2] = {{record, sizeof record}, {const_cast<std::uint8_t *>(data), stored}};
  if (write_all(fd_, iov, stored > 0 ? 2 : 1)) {
    size_ += sizeof record + stored;
    return true;
  }
  // A record cut short (a full disk) would make the rest of the file
  // unreadable: take it back out, so the file ends after the last whole one.
  const int err = errno;
  (void)ftruncate(fd_, static_cast<off_t>(size_));
  (void)lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
  errno = err;
  return false;
}

bool PcapFile::write(const std::uint8_t *data, std::size_t len) {
  std::timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return write(data, len, now);
}

void PcapFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace qelemu
