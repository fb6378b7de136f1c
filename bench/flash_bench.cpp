// flash_bench: reads and writes the whole serial memory of card 0 through the
// library against qelemu, and reports bytes per second and exchanges per byte
// beside the least number of exchanges that the byte-by-byte protocol allows.
// Exchanges are counted by qelemu (its control command `requests 0`).
//
//   scripts/flash-bench [BUILD_DIR]
#include <qelnet.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peer_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPage = 256;

// Least exchanges of the protocol.  A byte send is one frame plus at least one
// busy poll; select and release one frame each; a byte read one exchange.
constexpr std::uint64_t kByteSend = 2;
constexpr std::uint64_t kAddress = 3 * kByteSend;
// Read of n bytes: select, 0x0B, address, dummy, n exchanges, release.
constexpr std::uint64_t ReadMinimum(std::uint64_t n) { return 1 + kByteSend + kAddress + kByteSend + n + 1; }
// One page program of up to 256 bytes and the write-end wait that follows it:
// select, 0x06, release; select, 0x02, address, one frame + poll per 128 bytes,
// release; select, 0x05, one exchange, release.
constexpr std::uint64_t PageMinimum(std::uint64_t bytes) {
  return (1 + kByteSend + 1) + (1 + kByteSend + kAddress + 2 * ((bytes + 127) / 128) + 1) +
         (1 + kByteSend + 1 + 1);
}
// Chip erase: write enable, select, 0xC7, release, one status read.
constexpr std::uint64_t kChipEraseMinimum =
    (1 + kByteSend + 1) + (1 + kByteSend + 1) + (1 + kByteSend + 1 + 1);

// One command to qelemu's control socket; the answer.
std::string Control(const std::string &command) {
  const char *path = std::getenv("QEL_EMU_CONTROL");
  if (path == nullptr) return "error: QEL_EMU_CONTROL is not set (run with --control)";
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un me{};
  me.sun_family = AF_UNIX;
  std::snprintf(me.sun_path, sizeof me.sun_path, "/tmp/flash-bench-%d.sock", static_cast<int>(getpid()));
  unlink(me.sun_path);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me) != 0) return "error: socket";
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::snprintf(to.sun_path, sizeof to.sun_path, "%s", path);
  char answer[256] = {};
  ssize_t got = -1;
  if (sendto(fd, command.data(), command.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) >= 0)
    got = recv(fd, answer, sizeof answer - 1, 0);
  close(fd);
  unlink(me.sun_path);
  return got > 0 ? std::string(answer, static_cast<std::size_t>(got)) : "error: no answer";
}

std::uint64_t Requests() {
  const std::string a = Control("requests 0");
  if (a.rfind("ok ", 0) != 0) {
    std::fprintf(stderr, "flash_bench: qelemu control: %s\n", a.c_str());
    std::exit(1);
  }
  return std::strtoull(a.c_str() + 3, nullptr, 10);
}

void Report(const char *what, std::size_t bytes, double seconds, std::uint64_t exchanges,
            std::uint64_t minimum) {
  std::printf(
      "%-6s %8zu bytes  %7.2f s  %9.0f bytes/s  %8llu exchanges  %.4f exchanges/byte"
      "  (least %llu, %.4f per byte)\n",
      what, bytes, seconds, static_cast<double>(bytes) / seconds, static_cast<unsigned long long>(exchanges),
      static_cast<double>(exchanges) / static_cast<double>(bytes), static_cast<unsigned long long>(minimum),
      static_cast<double>(minimum) / static_cast<double>(bytes));
}

void Check(int32_t status, const char *what) {
  if (status == QEL_OK) return;
  std::fprintf(stderr, "flash_bench: %s failed with status %d\n", what, static_cast<int>(status));
  std::exit(1);
}

}  // namespace

int main() {
  std::string why;
  if (!qelpeer::InTestNamespace(why)) {
    std::fprintf(stderr, "flash_bench: REFUSING TO RUN: %s; use scripts/netns-run\n", why.c_str());
    return 2;
  }
  const auto names = qelpeer::ListAdapters();
  const auto it = std::find(names.begin(), names.end(), qelpeer::TestAdapterName());
  if (it == names.end()) return 2;
  QELHandle card = nullptr;
  Check(QEL_Open(&card, static_cast<int32_t>(it - names.begin()), 0), "QEL_Open");

  int32_t status = 0;
  const std::uint8_t signature = QEL_ReserveRID(card, &status);
  Check(status, "QEL_ReserveRID");
  if (signature < 16 || signature > 21) return 1;
  const std::size_t size = std::size_t{128 * 1024} << (signature - 16);

  // Write: chip erase, then every page as one program and its write-end wait.
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  std::uint64_t r0 = Requests();
  auto t0 = Clock::now();
  Check(QEL_ReserveEC(card), "QEL_ReserveEC");
  for (std::size_t at = 0; at < size; at += kPage) {
    Check(QEL_ReserveWEB(card, static_cast<int32_t>(at), kPage, data.data() + at), "QEL_ReserveWEB");
    Check(QEL_ReserveWFWE(card), "QEL_ReserveWFWE");
  }
  const double write_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const std::uint64_t write_x = Requests() - r0;

  // Read: the whole memory in one call.
  std::vector<std::uint8_t> back(size);
  r0 = Requests();
  t0 = Clock::now();
  Check(QEL_ReserveREB(card, 0, back.data(), static_cast<uint32_t>(size)), "QEL_ReserveREB");
  const double read_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const std::uint64_t read_x = Requests() - r0;
  if (back != data) {
    std::fprintf(stderr, "flash_bench: the memory reads back differently\n");
    return 1;
  }
  QEL_Close(card);

  std::printf("serial memory of %zu bytes (signature %u), one exchange per request frame\n", size,
              static_cast<unsigned>(signature));
  Report("read", size, read_s, read_x, ReadMinimum(size));
  Report("write", size, write_s, write_x, kChipEraseMinimum + (size / kPage) * PageMinimum(kPage));
  return 0;
}
