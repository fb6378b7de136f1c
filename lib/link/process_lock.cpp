#include "link/process_lock.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace qel::link {
namespace {

constexpr const char *kLockDirs[] = {"/run/lock/qelnet", "/tmp/qelnet-lock"};
constexpr auto kRetryPause = std::chrono::microseconds(500);
constexpr std::size_t kMaxNameChars = 200;  // the whole file name stays within 255 bytes

// Opens dir as a real directory (never through a symbolic link), creating it
// sticky and writable by every user; -1 when that cannot be done.
int OpenLockDir(const char *dir) {
  if (mkdir(dir, 01777) == 0) chmod(dir, 01777);  // the umask narrowed it
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens (or creates) the lock file read-only, never through a symbolic link
// and never truncating; -1 when not a regular file or not possible.
int OpenLockFile(int dir_fd, const std::string &name) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = openat(dir_fd, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    fd = openat(dir_fd, name.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    if (fd < 0 && errno == EEXIST) fd = openat(dir_fd, name.c_str(), kFlags);
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The lock file name of a device in the current network namespace: the
// device name (unusual characters replaced, at most kMaxNameChars of it), the
// namespace's inode and the interface index.
std::string ProcessLockName(const std::string &device) {
  std::string name;
  for (const char c : device.substr(0, kMaxNameChars)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    name += plain ? c : '_';
  }
  struct stat ns {};
  const unsigned long long ns_inode = stat("/proc/self/ns/net", &ns) == 0 ? ns.st_ino : 0;
  name += '-' + std::to_string(ns_inode) + '-' + std::to_string(if_nametoindex(device.c_str())) + ".lock";
  return name;
}

}  // namespace

void ProcessLock::Open(const std::string &device) {
  Close();
  const std::string name = ProcessLockName(device);
  for (const char *dir : kLockDirs) {
    const int dir_fd = OpenLockDir(dir);
    if (dir_fd < 0) continue;
    fd_ = OpenLockFile(dir_fd, name);
    close(dir_fd);
    if (fd_ >= 0) return;
  }
}

void ProcessLock::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool ProcessLock::Acquire() {
  if (fd_ < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProcessLockWaitMs);
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return true;  // no lock to be had: in-process only
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kRetryPause);
  }
}

void ProcessLock::Release() {
  if (fd_ >= 0) flock(fd_, LOCK_UN);
}

}  // namespace qel::link
