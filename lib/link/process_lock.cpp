#include "link/process_lock.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "link/lock_file.h"
#include "qelnet.h"

namespace qel::link {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiter looks whether the program being served is still alive.
constexpr auto kLivenessSlice = std::chrono::milliseconds(20);

// What a slot's program does with its ticket.
enum class Turn : std::uint32_t {
  kNone = 0,     // no ticket (a fresh slot) or its turn is over
  kWaiting = 1,  // waits for its turn
  kHolding = 2,  // its turn: it exchanges
  kGivenUp = 3,  // stopped waiting; takes its place back on its next call unless skipped
  kSkipped = 4,  // another program passed it by
};

// The shared page.  All zeros: a free lock, no slot in use.
struct Page {
  alignas(64) std::uint32_t next;                  // the next ticket to hand out
  std::uint32_t serving;                           // the ticket whose turn it is (futex word)
  std::uint32_t last_user;                         // token of the claim that held the lock last
  std::uint32_t claims;                            // claims made so far (token source)
  alignas(64) std::uint64_t slots[kParticipants];  // ticket | turn << 32
  CardCount cards[kCardIds];                       // the cards' sequence counts (under the lock)
  std::uint64_t marks;                             // ExchangeMark: bit i for card ID i
  std::uint64_t spares[kSpareSlots];               // the spare slots: ticket | turn << 32
  std::uint64_t spare_owners[kSpareSlots];         // pid << 32 | start time, 0 when free
};
static_assert(sizeof(Page) <= kLockPageBytes, "the shared state fits the mapped page");

template <class T>
std::atomic_ref<T> Atomic(T &v) {
  return std::atomic_ref<T>(v);
}

// Slot i's word: the lockable slots first, then the spare ones.
std::uint64_t &SlotWord(Page &p, int i) {
  return i < kParticipants ? p.slots[i] : p.spares[i - kParticipants];
}

std::uint64_t Slot(std::uint32_t ticket, Turn turn) {
  return static_cast<std::uint64_t>(turn) << 32 | ticket;
}
std::uint32_t TicketOf(std::uint64_t slot) { return static_cast<std::uint32_t>(slot); }
Turn TurnOf(std::uint64_t slot) { return static_cast<Turn>(slot >> 32); }

// The byte whose lock marks slot i as claimed by a live program.
// Every slot: the lockable ones and the spare ones.
constexpr int kAllSlots = kParticipants + kSpareSlots;

off_t LivenessByte(int i) { return static_cast<off_t>(kLockPageBytes) + i; }

// A write lock of slot i's byte.
struct flock ByteLock(int i) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = LivenessByte(i);
  fl.l_len = 1;
  return fl;
}

bool LockByte(int fd, int i) {
  struct flock fl = ByteLock(i);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// The low 32 bits of a process's start time (clock ticks after boot), 0 when
// it cannot be read.  With the pid it names one process even when pids wrap.
std::uint32_t StartTime(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  const char *at = std::strrchr(buf, ')');  // after the command name, which may hold anything
  if (at == nullptr) return 0;
  // Field 22 is the start time; the text after ')' begins with field 3.
  for (int field = 2; field < 22 && at != nullptr; ++field) at = std::strchr(at + 1, ' ');
  if (at == nullptr) return 0;
  return static_cast<std::uint32_t>(std::strtoull(at + 1, nullptr, 10));
}

std::uint64_t OwnerWord(pid_t pid) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(pid)) << 32 | StartTime(pid);
}

// True when spare slot j's owner word names a live process that owns no
// spare slot before j (one spare slot per process).
bool SpareOwned(Page &p, int j) {
  const std::uint64_t owner = Atomic(p.spare_owners[j]).load();
  const auto pid = static_cast<pid_t>(owner >> 32);
  if (pid <= 0) return false;
  for (int k = 0; k < j; ++k)
    if (Atomic(p.spare_owners[k]).load() == owner) return false;  // the same process (pid and start)
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  const std::uint32_t start = StartTime(pid);  // 0: cannot be read (then the pid alone counts)
  return start == 0 || static_cast<std::uint32_t>(owner) == 0 || start == static_cast<std::uint32_t>(owner);
}

// True unless it is certain that no live program holds slot i.
bool SlotAlive(Page &p, int fd, int i) {
  if (i >= kParticipants) return SpareOwned(p, i - kParticipants);
  struct flock fl = ByteLock(i);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

void FutexWait(std::uint32_t *word, std::uint32_t seen, Clock::duration limit) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
  if (ns <= 0) return;
  timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  syscall(SYS_futex, word, FUTEX_WAIT, seen, &ts, nullptr, 0);
}

void FutexWakeAll(std::uint32_t *word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

// Ends the turn of ticket t (held by its program, or passed by): the next
// ticket's turn, and its waiter woken when there is one.
void PassTurn(Page &p, std::uint32_t t) {
  std::uint32_t expected = t;
  if (!Atomic(p.serving).compare_exchange_strong(expected, t + 1)) return;
  if (Atomic(p.next).load() != t + 1) FutexWakeAll(&p.serving);
}

// Passes by the ticket being served when nobody will take its turn: its
// program gave it up, died, or lost its slot.  check_alive asks the kernel
// whether the holders of the claimants' slots live (a system call per slot).
// True when the turn moved on.
bool SkipDeadTurn(Page &p, int fd, std::uint32_t serving, bool check_alive) {
  for (int i = 0; i < kAllSlots; ++i) {
    std::uint64_t v = Atomic(SlotWord(p, i)).load();
    if (TicketOf(v) != serving) continue;
    const Turn turn = TurnOf(v);
    if (turn == Turn::kWaiting || turn == Turn::kHolding) {
      if (!check_alive || SlotAlive(p, fd, i)) return false;
    } else if (turn != Turn::kGivenUp) {
      continue;
    }
    // Given up or dead: claim the skip, so that its program cannot take the turn back.
    if (!Atomic(SlotWord(p, i)).compare_exchange_strong(v, Slot(serving, Turn::kSkipped))) return false;
  }
  if (!check_alive) {
    // Without the liveness check a ticket with no claimant may still be
    // about to be claimed; only a given-up one counts.
    bool given_up = false;
    for (int i = 0; i < kAllSlots; ++i)
      given_up |= Atomic(SlotWord(p, i)).load() == Slot(serving, Turn::kSkipped);
    if (!given_up) return false;
  }
  PassTurn(p, serving);
  return true;
}

// A new ticket, claimed in the slot before it is taken, so that whoever is
// served it can always be found.
// Bounded: a page that changes under every try (written by someone who does
// not follow the protocol) cannot keep a program here.
std::uint32_t NewTicket(Page &p, std::uint64_t &mine) {
  constexpr int kMaxTries = 1 << 16;
  std::uint32_t n = Atomic(p.next).load();
  for (int tries = 0; tries < kMaxTries; ++tries) {
    Atomic(mine).store(Slot(n, Turn::kWaiting));
    if (Atomic(p.next).compare_exchange_weak(n, n + 1)) break;
  }
  return n;
}

std::atomic<unsigned> g_fork_generation{0};

// The lock files (and their folders) open in this process: a child made by
// fork() closes its copies and unmaps its copies of the pages at once, so
// that the open file descriptions (and their slot locks) go with the parent
// alone.
constexpr int kForkClosedFds = 256;
std::atomic<int> g_lock_fds[kForkClosedFds];

// Notes fd for closing in a child; false when the list is full (the child
// then closes it on its next exchange).
bool NoteFd(int fd) {
  for (std::atomic<int> &slot : g_lock_fds) {
    int empty = 0;  // fds 0..2 are never lock files here: 0 marks a free entry
    if (slot.compare_exchange_strong(empty, fd + 1)) return true;
  }
  return false;
}

void ForgetFd(int fd) {
  for (std::atomic<int> &slot : g_lock_fds) {
    int mine = fd + 1;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

// The shared pages mapped in this process: a mapping holds its file
// description (and so the slot lock) as an open descriptor does.
std::atomic<void *> g_lock_maps[kForkClosedFds];

bool NoteMap(void *map) {
  for (std::atomic<void *> &slot : g_lock_maps) {
    void *empty = nullptr;
    if (slot.compare_exchange_strong(empty, map)) return true;
  }
  return false;
}

void ForgetMap(void *map) {
  for (std::atomic<void *> &slot : g_lock_maps) {
    void *mine = map;
    if (slot.compare_exchange_strong(mine, nullptr)) return;
  }
}

void InChild() {
  g_fork_generation.fetch_add(1, std::memory_order_relaxed);
  for (std::atomic<int> &slot : g_lock_fds) {
    const int noted = slot.exchange(0);
    if (noted > 0) close(noted - 1);
  }
  for (std::atomic<void *> &slot : g_lock_maps) {
    void *noted = slot.exchange(nullptr);
    if (noted != nullptr) munmap(noted, kLockPageBytes);
  }
}

}  // namespace

CardCount *ProcessLock::card_counts() {
  return page_ != nullptr ? static_cast<Page *>(page_)->cards : nullptr;
}

bool ProcessLock::Open(const std::string &device) {
  static std::once_flag at_fork;
  std::call_once(at_fork, [] { pthread_atfork(nullptr, nullptr, InChild); });
  Close();
  device_ = device;
  fork_generation_ = g_fork_generation.load(std::memory_order_relaxed);
  LockFile file = OpenLockFile(device);
  refused_ = file.refused;
  if (file.fd < 0) return !refused_;
  void *map = mmap(nullptr, kLockPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
  if (map == MAP_FAILED) {
    close(file.fd);
    close(file.dir_fd);
    return true;
  }
  fd_ = file.fd;
  dir_fd_ = file.dir_fd;
  file_ = std::move(file);
  noted_ = NoteFd(fd_) && NoteFd(dir_fd_) && NoteMap(map);
  if (!noted_) {  // all or nothing: the child closes all of them or none
    ForgetFd(fd_);
    ForgetFd(dir_fd_);
    ForgetMap(map);
  }
  page_ = map;
  Claim();
  first_turn_ = true;
  return true;
}

bool ProcessLock::Claim() {
  Page &p = *static_cast<Page *>(page_);
  for (int i = 0; i < kParticipants; ++i) {
    if (!LockByte(fd_, i)) continue;
    Atomic(p.slots[i]).store(Slot(0, Turn::kNone));
    slot_ = i;
    token_ = Atomic(p.claims).fetch_add(1) + 1;
    return true;
  }
  // Every lockable slot is held: one spare slot for this process, unless it
  // has one already.
  const std::uint64_t me = OwnerWord(getpid());
  for (int j = 0; j < kSpareSlots; ++j)
    if (Atomic(p.spare_owners[j]).load() == me && SpareOwned(p, j)) return false;
  for (int j = 0; j < kSpareSlots; ++j) {
    std::uint64_t owner = Atomic(p.spare_owners[j]).load();
    if (SpareOwned(p, j) || !Atomic(p.spare_owners[j]).compare_exchange_strong(owner, me)) continue;
    Atomic(p.spares[j]).store(Slot(0, Turn::kNone));
    slot_ = kParticipants + j;
    spare_owner_ = me;
    token_ = Atomic(p.claims).fetch_add(1) + 1;
    return true;
  }
  return false;
}

void ProcessLock::Forget() {
  const bool forked = fork_generation_ != g_fork_generation.load(std::memory_order_relaxed);
  // After a fork the child dropped its copies of the noted page and files already.
  if (page_ != nullptr && (!forked || !noted_)) {
    ForgetMap(page_);
    munmap(page_, kLockPageBytes);
  }
  for (int *fd : {&fd_, &dir_fd_}) {
    if (*fd < 0) continue;
    if (!forked || !noted_) {
      ForgetFd(*fd);
      close(*fd);
    }
    *fd = -1;
  }
  page_ = nullptr;
  slot_ = -1;
  noted_ = false;
}

void ProcessLock::Close() {
  if (page_ != nullptr && slot_ >= 0 &&
      fork_generation_ == g_fork_generation.load(std::memory_order_relaxed)) {
    // A ticket still queued is given up, and passed by at once when its turn has come.
    Page &p = *static_cast<Page *>(page_);
    std::uint64_t v = Atomic(SlotWord(p, slot_)).load();
    if (TurnOf(v) == Turn::kWaiting || TurnOf(v) == Turn::kGivenUp) {
      Atomic(SlotWord(p, slot_)).store(Slot(TicketOf(v), Turn::kSkipped));
      if (Atomic(p.serving).load() == TicketOf(v)) PassTurn(p, TicketOf(v));
    }
    if (slot_ >= kParticipants) {  // the spare slot is free again
      std::uint64_t mine = spare_owner_;
      Atomic(p.spare_owners[slot_ - kParticipants]).compare_exchange_strong(mine, 0);
    }
  }
  Forget();
  refused_ = false;
}

std::int32_t ProcessLock::Acquire(bool *drain) {
  *drain = true;
  const bool forked = fork_generation_ != g_fork_generation.load(std::memory_order_relaxed);
  if (page_ != nullptr && (forked || !StillInPlace(file_))) {
    const bool moved = !forked;
    Forget();  // the parent's slot and lock stay the parent's; a moved file is left
    Open(device_);
    if (moved) return QEL_ELOCK;  // whatever the exchanges under the old file saw
  }
  if (refused_) return QEL_ELOCK;
  if (page_ == nullptr) return QEL_OK;
  if (slot_ < 0 && !Claim()) return QEL_ESEND;  // every slot taken by live programs
  Page &p = *static_cast<Page *>(page_);
  std::uint64_t &mine = SlotWord(p, slot_);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kProcessLockWaitMs);

  // Back in the queue with the ticket given up on the last call, unless it was passed by.
  std::uint64_t v = Atomic(mine).load();
  if (TurnOf(v) == Turn::kGivenUp &&
      Atomic(mine).compare_exchange_strong(v, Slot(TicketOf(v), Turn::kWaiting))) {
    ticket_ = TicketOf(v);
  } else {
    ticket_ = NewTicket(p, mine);
  }

  // Every branch of this loop passes the deadline check: whatever the page
  // holds (another program may write anything into it), the wait ends.
  for (;;) {
    const auto now = Clock::now();
    const std::uint32_t serving = Atomic(p.serving).load();
    if (serving == ticket_) break;
    if (now >= deadline) {
      std::uint64_t waiting = Slot(ticket_, Turn::kWaiting);
      if (Atomic(mine).compare_exchange_strong(waiting, Slot(ticket_, Turn::kGivenUp)) &&
          Atomic(p.serving).load() == ticket_) {
        // Our turn came as we gave up: pass it on rather than keep others waiting.
        std::uint64_t given_up = Slot(ticket_, Turn::kGivenUp);
        if (Atomic(mine).compare_exchange_strong(given_up, Slot(ticket_, Turn::kSkipped)))
          PassTurn(p, ticket_);
      }
      return QEL_ESEND;
    }
    if (static_cast<std::int32_t>(ticket_ - serving) < 0) {
      ticket_ = NewTicket(p, mine);  // passed by: in the queue again, at its end
      continue;
    }
    if (SkipDeadTurn(p, fd_, serving, false)) continue;
    FutexWait(&p.serving, serving, std::min<Clock::duration>(kLivenessSlice, deadline - now));
    if (Atomic(p.serving).load() == serving) SkipDeadTurn(p, fd_, serving, true);
  }
  Atomic(mine).store(Slot(ticket_, Turn::kHolding));
  *drain = Atomic(p.last_user).exchange(token_) != token_;
  if (first_turn_) {
    // Alone on the adapter: the cards' counts start again, so that a program
    // alone keeps the sequence of the wire format.
    first_turn_ = false;
    bool others = false;
    for (int i = 0; i < kAllSlots && !others; ++i) others = i != slot_ && SlotAlive(p, fd_, i);
    if (!others) {
      for (CardCount &c : p.cards) {
        Atomic(c.count).store(0);
        Atomic(c.owner).store(0);
      }
    }
  }
  return QEL_OK;
}

bool ProcessLock::ExchangeMark(int card_id, bool set) {
  Page &p = *static_cast<Page *>(page_);
  const std::uint64_t bit = std::uint64_t{1} << (card_id & 63);
  const std::uint64_t before = set ? Atomic(p.marks).fetch_or(bit) : Atomic(p.marks).fetch_and(~bit);
  return (before & bit) != 0;
}

void ProcessLock::Release() {
  if (page_ == nullptr || slot_ < 0) return;
  Page &p = *static_cast<Page *>(page_);
  Atomic(SlotWord(p, slot_)).store(Slot(ticket_, Turn::kNone));
  PassTurn(p, ticket_);
}

}  // namespace qel::link
