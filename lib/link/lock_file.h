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

// Opens the device's lock file read-write in the first trusted folder,
// making folder and file where needed, and makes it kLockPageBytes long;
// -1 when no trusted file can be had.
int OpenLockFile(const std::string &device);

}  // namespace qel::link
