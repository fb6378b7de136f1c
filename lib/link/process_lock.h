// The lock that serialises exchanges on one adapter between processes: an
// advisory flock on a lock file per adapter, taken for one exchange at a time
// under the adapter's in-process mutex.  The kernel releases it when the
// holder dies.
#pragma once

#include <string>

namespace qel::link {

// Longest wait for another process's exchange on the same adapter, in
// milliseconds.  A wait that reaches it ends the exchange with QEL_ESEND and
// nothing sent, so a program stopped while holding the lock never hangs the
// others for ever.
inline constexpr int kProcessLockWaitMs = 2000;

// The lock file of one adapter, open while the adapter's capture is open:
// /run/lock/qelnet/<device>-<netns inode>-<ifindex>.lock, or the same in
// /tmp/qelnet-lock where /run/lock cannot be used.  Keyed so that adapters of
// one name in different network namespaces do not block each other.  Both
// folders are made sticky and writable by every user; the file is opened
// read-only, never through a symbolic link, never truncated, and must be a
// regular file.  When none can be opened (read-only file system, a file
// another user made unreadable) exchanges are serialised in the process only.
class ProcessLock {
 public:
  ProcessLock() = default;
  ~ProcessLock() { Close(); }
  ProcessLock(const ProcessLock &) = delete;
  ProcessLock &operator=(const ProcessLock &) = delete;

  void Open(const std::string &device);
  void Close();
  // Takes the lock, waiting at most kProcessLockWaitMs; true when it is held
  // (or when there is no lock file).
  bool Acquire();
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace qel::link
