// The lock that serialises the exchanges of programs on one adapter.
//
// Where it lives.  One lock file per adapter and network namespace, named
// <device>-<netns inode>-<ifindex>.lock, in the first folder of these that
// can be trusted:
//   1. /run/qelnet: made at boot by the packages (tmpfiles.d, root, group
//      qelnet, mode 3770), so that only root and members of qelnet can make,
//      open or lock a file in it, and none can move or replace another's.
//      Trusted when it is a real folder (not a symbolic link) owned by root
//      and not writable by others.  Nothing but the packages (or an
//      administrator) makes it.  Where it exists, it is the only folder: a program that cannot
//      use it (not in group qelnet) or finds it or its file not as described
//      here is refused (QEL_ELOCK), never sent to a private lock.
//   2. Only where /run/qelnet does not exist (a machine without the
//      packages), a folder of the user's own: for root /run/qelnet-root
//      (never /tmp, where another user could make it first); for others
//      /run/user/<uid>/qelnet when the login made /run/user/<uid> (owned by
//      the user, mode 0700), else /tmp/qelnet-<uid>.  Trusted when owned by the user (effective
//      UID) with no access for anyone else.  It serialises that user's
//      programs with each other only.
// A lock file is opened read-write, never through a symbolic link, never
// waiting (a FIFO in its place is refused, not waited for), and trusted only
// when it is a regular file with one link, no access for others, read and
// write for the folder's group (in /run/qelnet when the group may use it: a
// file narrowed to its owner is refused, for everyone), and owned by root or
// the folder's group (in /run/qelnet) or by the user (in a user's folder).
// New files get mode 0660 (0600 in a user's folder or root's own).  Before
// every exchange the program checks that the file's name still names its
// open file: a file moved or replaced fails that exchange with QEL_ELOCK and
// is opened again on the next.  When no trusted file can be had without
// the system folder, the process serialises its own threads only and drops
// old frames before every exchange.
//
// How it works.  The file's first page is mapped shared by every program
// that uses the adapter and holds a ticket lock: programs are served in the
// order they asked, waiting on a futex, with no system call when nobody else
// wants the adapter.  Each program claims one of kParticipants slots of the
// page; the slot holds its ticket and what it does with it (waiting,
// holding, given up), and a byte-range lock (open file description lock) on
// the file marks the slot as belonging to a live program: the kernel drops it
// when the program dies.  A waiter whose turn does not come checks the
// ticket being served: one given up, or one of a program that died, is
// skipped.  When every slot's byte is held (one process may take them all:
// the locks are the kernel's, open to any program that can open the file), a
// program claims one of kSpareSlots spare slots instead: its page word
// names the owner by process ID and start time (/proc/<pid>/stat), so no
// process that has not yet got one can be kept out by one that holds many.
// A spare slot is free when its owner is dead (kill(pid, 0), start time
// changed) or owns a spare slot before it; a program leaves its own on
// Close.  Pids are those of the program's PID namespace: programs of several
// PID namespaces must not share a lock folder.  (Words written into the
// page can fill the spare slots too; as any write into the page, that can
// fail exchanges but never hold a wait past its deadline.)  A child made by
// fork() does not keep its parent's slot: the child closes its copies of the lock files at once
// (pthread_atfork), so the parent's death frees the slot, and the child claims one of its own on its next
// exchange.  A wait ends after kProcessLockWaitMs with nothing sent; a program that gives up keeps its place
// in the queue for its next call.  The page also names the slot that held the lock last, so a program drains
// old frames from its capture only when another program exchanged since its own last exchange, and it holds
// the sequence counts of the adapter's cards (link/sequence.h).  A whole page of zeros is a free lock: there
// is nothing to set up and no race in setting it up.
#pragma once

#include <cstdint>
#include <string>

#include "link/lock_file.h"
#include "link/sequence.h"

namespace qel::link {

// Longest wait for another process's exchanges on the same adapter, in
// milliseconds.  A wait that reaches it ends the exchange with QEL_ESEND and
// nothing sent, so a program stopped while holding the lock never hangs the
// others for ever.
inline constexpr int kProcessLockWaitMs = 2000;

// Programs (open adapters) that can share one lock file at the same time,
// each in a slot marked by a byte-range lock.
inline constexpr int kParticipants = 64;
// Further slots, one per process at most, for programs that find every
// lockable slot held (by one process that took them all, say).
inline constexpr int kSpareSlots = 8;

// The folder for programs of all card users, made at boot by the packages.
inline constexpr char kSharedLockDir[] = "/run/qelnet";
// Root's own folder on a machine without the packages.
inline constexpr char kRootLockDir[] = "/run/qelnet-root";

class ProcessLock {
 public:
  ProcessLock() = default;
  ~ProcessLock() { Close(); }
  ProcessLock(const ProcessLock &) = delete;
  ProcessLock &operator=(const ProcessLock &) = delete;

  // Opens (or makes) the lock file of the device and claims a slot in it.
  // False when the system lock folder exists but cannot be used (refused():
  // the adapter must not be used then).
  bool Open(const std::string &device);
  void Close();
  // Takes the lock, waiting at most kProcessLockWaitMs whatever the shared
  // page holds.  QEL_OK when it is held (or when there is no lock file);
  // QEL_ESEND when the wait ended or every slot is taken; QEL_ELOCK when the
  // lock file was moved or replaced (it is opened again on the next call) or
  // the system lock folder cannot be used.  *drain tells whether frames of
  // other programs' exchanges may wait in the capture (always true without a
  // file).
  std::int32_t Acquire(bool *drain);
  void Release();
  // True when the system lock folder exists and this program may not use it.
  bool refused() const { return refused_; }
  // Sets (or clears) the shared page's mark of a card (bit card_id & 63) and
  // tells whether it was set before.  A holder marks a state of the card
  // that the next holder must undo when the marker dies before it clears the
  // mark (the serial memory's select line).  Only while the lock is held and
  // the page is in use (shared()).
  bool ExchangeMark(int card_id, bool set);
  // True while a trusted lock file is in use.
  bool shared() const { return page_ != nullptr; }
  // The cards' sequence counts in the shared page (null without one); used
  // under the lock only.  Emptied by the first Acquire after Open when no
  // other program has the adapter open.
  CardCount *card_counts();
  // Names this program's claim on the lock file (0 without one).
  std::uint32_t claim() const { return page_ != nullptr ? token_ : 0; }

 private:
  bool Claim();
  void Forget();  // drops the file without touching the shared page (after fork)

  std::string device_;
  int fd_ = -1;
  int dir_fd_ = -1;  // the file's folder, to see that the file stays in place
  LockFile file_;    // its name and identity (fd_ and dir_fd_ are its descriptors)
  bool refused_ = false;
  void *page_ = nullptr;
  int slot_ = -1;                  // claimed slot, -1 when none
  std::uint32_t ticket_ = 0;       // of the last Acquire
  std::uint32_t token_ = 0;        // names this claim in the page's last-user word
  std::uint64_t spare_owner_ = 0;  // this claim's owner word when slot_ is a spare one
  unsigned fork_generation_ = 0;
  bool first_turn_ = false;  // no Acquire since Open
  bool noted_ = false;       // the fds are on the list that a forked child closes
};

}  // namespace qel::link
