// The lock that serialises the exchanges of programs on one adapter.
//
// Where it lives.  One lock file per adapter and network namespace, named
// <device>-<netns inode>-<ifindex>.lock, in the first folder of these that
// can be trusted:
//   1. /run/qelnet: made at boot by the packages (tmpfiles.d, root, group
//      qelnet, mode 2770), so that only root and members of qelnet can make,
//      open or lock a file in it.  Trusted when it is a real folder (not a
//      symbolic link) owned by root and not writable by others.  Where the
//      packages are missing, a root program makes it itself (root, 0700).
//   2. A folder of the user's own, for everyone else: /run/user/<uid>/qelnet
//      when the login made /run/user/<uid> (owned by the user, mode 0700),
//      else /tmp/qelnet-<uid>.  Trusted when owned by the user (effective
//      UID) with no access for anyone else.  It serialises that user's
//      programs with each other only.
// A lock file is opened read-write, never through a symbolic link, never
// waiting (a FIFO in its place is refused, not waited for), and trusted only
// when it is a regular file with one link, no access for others, and owned
// by root or the folder's group (in /run/qelnet) or by the user (in a user's
// folder).  New files get mode 0660 (0600 in a user's folder).  Nobody else
// can open a trusted file, so nobody else can hold it, fill its folder or put
// something in its place.  When no trusted file can be had the process
// serialises its own threads only and drops old frames before every exchange.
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
// skipped.  A wait ends after kProcessLockWaitMs with nothing sent; a
// program that gives up keeps its place in the queue for its next call.  The
// page also names the slot that held the lock last, so a program drains old
// frames from its capture only when another program exchanged since its own
// last exchange.  A whole page of zeros is a free lock: there is nothing to
// set up and no race in setting it up.
#pragma once

#include <cstdint>
#include <string>

namespace qel::link {

// Longest wait for another process's exchanges on the same adapter, in
// milliseconds.  A wait that reaches it ends the exchange with QEL_ESEND and
// nothing sent, so a program stopped while holding the lock never hangs the
// others for ever.
inline constexpr int kProcessLockWaitMs = 2000;

// Programs (open adapters) that can share one lock file at the same time.
inline constexpr int kParticipants = 64;

// The folder for programs of all card users, made at boot by the packages.
inline constexpr char kSharedLockDir[] = "/run/qelnet";

class ProcessLock {
 public:
  ProcessLock() = default;
  ~ProcessLock() { Close(); }
  ProcessLock(const ProcessLock &) = delete;
  ProcessLock &operator=(const ProcessLock &) = delete;

  // Opens (or makes) the lock file of the device and claims a slot in it.
  void Open(const std::string &device);
  void Close();
  // Takes the lock, waiting at most kProcessLockWaitMs; true when it is held
  // (or when there is no lock file).  *drain tells whether frames of other
  // programs' exchanges may wait in the capture (always true without a file).
  bool Acquire(bool *drain);
  void Release();
  // Sets (or clears) the shared page's mark of a card (bit card_id & 63) and
  // tells whether it was set before.  A holder marks a state of the card
  // that the next holder must undo when the marker dies before it clears the
  // mark (the serial memory's select line).  Only while the lock is held and
  // the page is in use (shared()).
  bool ExchangeMark(int card_id, bool set);
  // True while a trusted lock file is in use.
  bool shared() const { return page_ != nullptr; }

 private:
  bool Claim();
  void Forget();  // drops the file without touching the shared page (after fork)

  std::string device_;
  int fd_ = -1;
  void *page_ = nullptr;
  int slot_ = -1;             // claimed slot, -1 when none
  std::uint32_t ticket_ = 0;  // of the last Acquire
  std::uint32_t token_ = 0;   // names this claim in the page's last-user word
  unsigned fork_generation_ = 0;
};

}  // namespace qel::link
