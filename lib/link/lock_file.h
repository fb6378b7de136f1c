// Finding and opening an adapter's lock file where no one but card users
// (or, in a user's own folder, that user) can reach it; see process_lock.h.
#pragma once

#include <cstddef>
#include <string>

namespace qel::link {

// Bytes of the lock file that are mapped and shared; the file is made at
// least this long.
inline constexpr std::size_t kLockPageBytes = 4096;

// The lock file name of a device in the current network namespace: the
// device name (unusual characters replaced, at most 200 of them), the
// namespace's inode and the interface index.
std::string LockFileName(const std::string &device);

// An adapter's open lock file, or why there is none.
struct LockFile {
  int fd = -1;      // read-write, kLockPageBytes long at least; -1 when none
  int dir_fd = -1;  // its folder, to see that the file stays in place
  std::string name;
  unsigned long long device = 0, inode = 0;  // of the open file
  bool refused = false;                      // /run/qelnet exists but cannot be used: fail closed
};

// Opens the device's lock file read-write, making folder and file where
// needed: in /run/qelnet where that folder exists (refused, not bypassed,
// when it or the file is not as the packages make it or this user may not
// use it), else in a folder of the user's own (a machine without the
// packages).  No file and not refused: neither folder can be had.
LockFile OpenLockFile(const std::string &device);

// True while the name in the folder still names the open file (nobody moved
// or replaced it).
bool StillInPlace(const LockFile &file);

}  // namespace qel::link
