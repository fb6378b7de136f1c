// The lock between programs on one adapter, without a network.  Two locks of
// one device in one process stand for two programs (each opens the lock file
// for itself); forked children stand for programs that die holding it.  No
// case depends on the machine's speed: waits end on events or on the lock's
// own deadline, and only what the lock returns is checked.
#include "link/process_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "eventually.h"
#include "link/lock_file.h"
#include "qelnet.h"

namespace {

using qel::link::ProcessLock;

// The lock files of this process's devices, removed when the tests end.
struct MadeDevices {
  std::set<std::string> names;
  ~MadeDevices() {
    for (const std::string &device : names) {
      const qel::link::LockFile file = qel::link::OpenLockFile(device);
      if (file.fd >= 0) close(file.fd);
      if (file.dir_fd < 0) continue;
      (void)unlinkat(file.dir_fd, file.name.c_str(), 0);  // gone already: nothing to do
      close(file.dir_fd);
    }
  }
};

// A device name no adapter has, one per test and test process, so that no
// test sees another's queue (nor the same test of a suite run beside this one).
std::string Device(const char *test) {
  static MadeDevices made;
  const std::string name = std::string("qel-unit-lock-") + test + "-" + std::to_string(getpid());
  made.names.insert(name);
  return name;
}

std::int32_t Take(ProcessLock &lock, bool *drain = nullptr) {
  bool unused = false;
  return lock.Acquire(drain != nullptr ? drain : &unused);
}

// The shared page of a device's lock file as another program maps it.
class Page {
 public:
  explicit Page(const std::string &device) : file_(qel::link::OpenLockFile(device)) {
    if (file_.fd >= 0)
      map_ = mmap(nullptr, qel::link::kLockPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, file_.fd, 0);
  }
  ~Page() {
    if (map_ != MAP_FAILED) munmap(map_, qel::link::kLockPageBytes);
    if (file_.fd >= 0) close(file_.fd);
    if (file_.dir_fd >= 0) close(file_.dir_fd);
  }
  bool ok() const { return map_ != MAP_FAILED; }
  // Moves the file away (as a member could in a folder that is not sticky)
  // and removes it.
  bool MoveAway() {
    const std::string moved = file_.name + ".moved";
    return renameat(file_.dir_fd, file_.name.c_str(), file_.dir_fd, moved.c_str()) == 0 &&
           unlinkat(file_.dir_fd, moved.c_str(), 0) == 0;
  }
  // The page's words: 0 the next ticket, 1 the ticket served.
  std::atomic_ref<std::uint32_t> Word(int i) {
    return std::atomic_ref<std::uint32_t>(static_cast<std::uint32_t *>(map_)[i]);
  }

 private:
  qel::link::LockFile file_;
  void *map_ = MAP_FAILED;
};

using qeltest::Eventually;

void Kill(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A forked program that opens the lock of `device`, takes it and then stays
// (pause).  With child_too it forks a child of its own (no exec) first, which
// stays too and whose pid it reports.  Returns the holder's pid once it holds
// the lock.
struct Holder {
  pid_t pid = -1;
  pid_t child = -1;
};
Holder StartHolder(const std::string &device, bool child_too) {
  int ready[2];
  if (pipe(ready) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    ProcessLock mine;
    mine.Open(device);
    bool drain = false;
    if (Take(mine, &drain) != QEL_OK) _exit(1);
    pid_t child = -1;
    if (child_too) {
      child = fork();
      if (child == 0) {
        for (;;) pause();
      }
    }
    if (write(ready[1], &child, sizeof child) != sizeof child) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);  // so that a holder that fails ends the read
  Holder h;
  h.pid = pid;
  if (pid < 0 || read(ready[0], &h.child, sizeof h.child) != sizeof h.child) {
    if (pid > 0) Kill(pid);
    h.pid = -1;
  }
  close(ready[0]);
  return h;
}

TEST(ProcessLock, AStoppedHolderMakesOthersGiveUpAndADeadOneLetsThemOn) {
  ProcessLock a, b, c;
  for (ProcessLock *l : {&a, &b, &c}) l->Open(Device("stopped"));
  ASSERT_TRUE(a.shared()) << "no trusted lock file could be made";
  ASSERT_EQ(Take(a), QEL_OK);

  // a holds the adapter and does not let go: b gives up at its deadline.
  EXPECT_EQ(Take(b), QEL_ESEND);
  // b's given-up ticket does not hold up c once a lets go, and b gets its turn on its next call.
  a.Release();
  ASSERT_EQ(Take(c), QEL_OK);
  c.Release();
  ASSERT_EQ(Take(b), QEL_OK);
  b.Release();

  // A program killed while it holds the lock, and one whose child (forked,
  // no exec) lives on: the kernel's release of the holder's slot lets the
  // others on, the child keeps nothing of its parent's hold.
  for (const bool child_too : {false, true}) {
    SCOPED_TRACE(child_too ? "the holder's child lives on" : "the holder alone");
    const Holder holder = StartHolder(Device("stopped"), child_too);
    ASSERT_GT(holder.pid, 0);
    Kill(holder.pid);
    EXPECT_EQ(Take(a), QEL_OK);
    a.Release();
    if (child_too) {
      EXPECT_EQ(kill(holder.child, 0), 0) << "the child is alive";
      Kill(holder.child);
    }
  }
}

// A forked program that takes every slot it can from one process and stays:
// with byte-range locks of its own on the whole file past the page, or
// through the lock's own rules with more locks than there are slots.
// Returns its pid once it holds them.
pid_t StartHoarder(const std::string &device, bool own_locks) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (own_locks) {
      const qel::link::LockFile file = qel::link::OpenLockFile(device);
      struct flock all {};
      all.l_type = F_WRLCK;
      all.l_whence = SEEK_SET;
      all.l_start = static_cast<off_t>(qel::link::kLockPageBytes);
      if (file.fd < 0 || fcntl(file.fd, F_OFD_SETLK, &all) != 0) _exit(1);
    } else {
      static ProcessLock locks[qel::link::kParticipants + qel::link::kSpareSlots];
      for (ProcessLock &l : locks) l.Open(device);
    }
    const char ok = 1;
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);  // so that a hoarder that fails ends the read
  char ok = 0;
  const bool ready_seen = pid > 0 && read(ready[0], &ok, 1) == 1;
  close(ready[0]);
  if (!ready_seen) {
    Kill(pid);
    return -1;
  }
  return pid;
}

TEST(ProcessLock, OneProcessHoldingEverySlotLocksNoOtherOut) {
  for (const bool own_locks : {true, false}) {
    SCOPED_TRACE(own_locks ? "byte-range locks of its own" : "the lock's own rules");
    const std::string device = Device(own_locks ? "hoard-ranges" : "hoard-rules");
    const pid_t hoarder = StartHoarder(device, own_locks);
    ASSERT_GT(hoarder, 0);
    ProcessLock a;
    a.Open(device);
    ASSERT_TRUE(a.shared());
    EXPECT_EQ(Take(a), QEL_OK);
    a.Release();
    // Other programs still get a slot (the holder takes the lock in it), and
    // one that dies in it, or leaves a forked child, frees it.
    for (const bool child_too : {false, true}) {
      const Holder holder = StartHolder(device, child_too);
      ASSERT_GT(holder.pid, 0) << "the holder could not take the lock";
      Kill(holder.pid);
      EXPECT_EQ(Take(a), QEL_OK);
      a.Release();
      Kill(holder.child);
    }
    // More programs than spare slots, each dying in turn, never use them up.
    for (int i = 0; i < 2 * qel::link::kSpareSlots; ++i) {
      const Holder holder = StartHolder(device, false);
      ASSERT_GT(holder.pid, 0) << "holder " << i;
      Kill(holder.pid);
    }
    EXPECT_EQ(Take(a), QEL_OK);
    a.Release();
    Kill(hoarder);
  }
}

TEST(ProcessLock, DrainsOnlyAfterAnotherProgramsTurn) {
  ProcessLock a, b;
  a.Open(Device("drain"));
  b.Open(Device("drain"));
  ASSERT_TRUE(a.shared());
  struct Step {
    ProcessLock *who;
    bool drain;
  };
  const Step steps[] = {{&a, true}, {&a, false}, {&b, true}, {&b, false}, {&a, true}};
  for (const Step &s : steps) {
    bool drain = !s.drain;
    ASSERT_EQ(Take(*s.who, &drain), QEL_OK);
    EXPECT_EQ(drain, s.drain) << "step " << (&s - steps);
    s.who->Release();
  }
}

TEST(ProcessLock, ServesInTheOrderAsked) {
  constexpr int kWaiters = 3;
  ProcessLock holder, waiters[kWaiters];
  holder.Open(Device("order"));
  for (ProcessLock &w : waiters) w.Open(Device("order"));
  Page page(Device("order"));
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(Take(holder), QEL_OK);
  std::atomic<int> served{0};
  int order[kWaiters] = {};
  std::thread threads[kWaiters];
  for (int i = 0; i < kWaiters; ++i) {
    const std::uint32_t before = page.Word(0).load();
    threads[i] = std::thread([&, i] {
      if (Take(waiters[i]) == QEL_OK) {
        order[i] = served.fetch_add(1);
        waiters[i].Release();
      } else {
        order[i] = -1;
      }
    });
    // Queued (its ticket taken) before the next one asks.
    ASSERT_TRUE(Eventually([&] { return page.Word(0).load() != before; }));
  }
  holder.Release();
  for (std::thread &t : threads) t.join();
  for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(order[i], i) << "waiter " << i;
}

// A lock file moved away while a program uses it fails that program's next
// exchange (it may have shared the adapter with programs on the new file),
// and the one after runs on the file now in its place.
TEST(ProcessLock, AMovedLockFileFailsOnceThenTheNewOneIsUsed) {
  ProcessLock a;
  a.Open(Device("moved"));
  ASSERT_TRUE(a.shared());
  ASSERT_EQ(Take(a), QEL_OK);
  a.Release();
  {
    Page page(Device("moved"));
    ASSERT_TRUE(page.ok());
    ASSERT_TRUE(page.MoveAway());
  }
  EXPECT_EQ(Take(a), QEL_ELOCK);
  ASSERT_EQ(Take(a), QEL_OK);
  a.Release();
}

// Whatever another program writes into the shared page, a wait ends at its
// deadline, and the lock works again once the page is sound.
TEST(ProcessLock, EveryWaitEndsWhateverThePageHolds) {
  ProcessLock a;
  a.Open(Device("page"));
  Page page(Device("page"));
  ASSERT_TRUE(page.ok());
  struct Scribble {
    const char *name;
    std::uint32_t next, serving;  // offsets from the sound values
  };
  const Scribble scribbles[] = {
      {"served far ahead", 0, 0x40000000},
      {"served far behind", 0, 0xC0000000},
      {"tickets far ahead", 0x40000000, 0},
  };
  for (const Scribble &s : scribbles) {
    SCOPED_TRACE(s.name);
    const std::uint32_t next = page.Word(0).load(), serving = page.Word(1).load();
    page.Word(0).store(next + s.next);
    page.Word(1).store(serving + s.serving);
    EXPECT_EQ(Take(a), QEL_ESEND);
    page.Word(1).store(page.Word(0).load());  // sound again: the next ticket is served
    ASSERT_EQ(Take(a), QEL_OK);
    a.Release();
  }
}

// Where the card users' folder exists, a program that cannot use it, or finds
// it or its lock file not as the packages make them, is refused: it is never
// sent to a private lock, whose exchanges the card users' would not wait for.
// Each case runs in a child with /run and /tmp of its own (a mount
// namespace), as the user it names.
struct Deployment {
  const char *name;
  mode_t folder;        // mode of /run/qelnet (root, group kGroup); 0: no folder
  uid_t folder_owner;   //
  uid_t file_owner;     // a lock file made first by this user (0: none made first)
  mode_t file_mode;     //
  uid_t user;           // who opens the lock
  bool member;          // in group kGroup
  const char *outcome;  // "shared" (a lock shared with others), "refused"
};
constexpr gid_t kGroup = 64321;
constexpr uid_t kMember = 64322, kOtherMember = 64323, kNobody = 65534;

// clang-format off
constexpr Deployment kDeployments[] = {
  // name                        folder  owner    file owner    mode   user          member outcome
  {"NoPackagesPrivateLock",      0,      0,       0,            0,     kNobody,      false, "shared"},
  {"MemberUsesTheFolder",        03770,  0,       0,            0,     kMember,      true,  "shared"},
  {"MemberUsesAnothersFile",     03770,  0,       kOtherMember, 0660,  kMember,      true,  "shared"},
  {"NonMemberRefused",           03770,  0,       0,            0,     kNobody,      false, "refused"},
  {"FileNarrowedByAMember",      03770,  0,       kOtherMember, 0600,  kMember,      true,  "refused"},
  {"FileNarrowedSeenByRoot",     03770,  0,       kOtherMember, 0600,  0,            false, "refused"},
  {"FileOpenToOthers",           03770,  0,       kOtherMember, 0666,  kMember,      true,  "refused"},
  {"FolderOpenToOthers",         01777,  0,       0,            0,     kMember,      true,  "refused"},
  {"FolderOfAMember",            03770,  kMember, 0,            0,     kMember,      true,  "refused"},
};
// clang-format on

void PrintTo(const Deployment &d, std::ostream *os) { *os << d.name; }

// In the child: 0 shared, 1 refused, 2 neither, 3 the scene could not be made.
[[noreturn]] void OpenIn(const Deployment &d, const std::string &device) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
      mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
    _exit(3);
  if (d.folder != 0) {
    if (mkdir("/run/qelnet", 0700) != 0 || chown("/run/qelnet", d.folder_owner, kGroup) != 0 ||
        chmod("/run/qelnet", d.folder) != 0)
      _exit(3);
    if (d.file_owner != 0) {
      const std::string path = "/run/qelnet/" + qel::link::LockFileName(device);
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd < 0 || fchown(fd, d.file_owner, kGroup) != 0 || fchmod(fd, d.file_mode) != 0) _exit(3);
      close(fd);
    }
  }
  if (d.user != 0) {
    const gid_t groups[] = {kGroup};
    const gid_t gid = d.member ? kGroup : d.user;
    if (setgroups(d.member ? 1 : 0, groups) != 0 || setgid(gid) != 0 || setuid(d.user) != 0) _exit(3);
  }
  ProcessLock lock;
  const bool opened = lock.Open(device);
  if (!opened) _exit(lock.refused() ? 1 : 2);
  _exit(lock.shared() ? 0 : 2);
}

class LockDeployment : public testing::TestWithParam<Deployment> {};

TEST_P(LockDeployment, OpensOnlyTheCardUsersLockOrRefuses) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: each case makes a mount namespace and changes user";
  const Deployment &d = GetParam();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) OpenIn(d, Device("closed"));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const char *outcomes[] = {"shared", "refused", "neither", "the scene could not be made"};
  const int code = WEXITSTATUS(status);
  ASSERT_LT(code, 4);
  EXPECT_STREQ(outcomes[code], d.outcome);
}

INSTANTIATE_TEST_SUITE_P(Folders, LockDeployment, testing::ValuesIn(kDeployments),
                         [](const testing::TestParamInfo<Deployment> &p) {
                           return std::string(p.param.name);
                         });

// A member of the card users' group who sets out to break another member's
// lock: in the folder the packages make (sticky, group-writable), the lock
// file another member made cannot be moved, removed, replaced or narrowed.
// What a member's write access allows (scribbles on the shared page, which
// the deadlines answer) is the scribble case above.  Runs in a child with /run of its own,
// card user and intruder as two users of the group.
enum IntruderStep : int {
  kRenameAway = 1 << 0,
  kUnlink = 1 << 1,
  kReplace = 1 << 2,
  kNarrow = 1 << 3,
};

// Tries each step on the lock file at path; exits with the steps that went through.
[[noreturn]] void Intrude(const std::string &path) {
  int done = 0;
  if (rename(path.c_str(), (path + ".away").c_str()) == 0) done |= kRenameAway;
  if (unlink(path.c_str()) == 0) done |= kUnlink;
  const std::string mine = path + ".mine";
  const int fd = open(mine.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
  if (fd >= 0) {
    close(fd);
    if (rename(mine.c_str(), path.c_str()) == 0) done |= kReplace;
  }
  if (chmod(path.c_str(), 0600) == 0) done |= kNarrow;
  _exit(done);
}

TEST(ProcessLock, AMemberCannotMoveReplaceOrNarrowAnotherMembersLockFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: it makes a mount namespace and changes user";
  const std::string device = Device("member");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || mkdir("/run/qelnet", 0700) != 0 ||
        chown("/run/qelnet", 0, kGroup) != 0 || chmod("/run/qelnet", 03770) != 0)
      _exit(100);
    // Each user in a child of its own; this one stays root to make them.
    auto as_member = [&](uid_t user, auto body) {
      const pid_t p = fork();
      if (p == 0) {
        const gid_t groups[] = {kGroup};
        if (setgroups(1, groups) != 0 || setgid(kGroup) != 0 || setuid(user) != 0) _exit(0x80);
        body();
      }
      int st = 0;
      return p > 0 && waitpid(p, &st, 0) == p && WIFEXITED(st) ? WEXITSTATUS(st) : 0xFF;
    };
    const std::string path = "/run/qelnet/" + qel::link::LockFileName(device);
    // The card user opens the lock (making the file) and uses it.
    auto use = [&] {
      ProcessLock lock;
      if (!lock.Open(device) || !lock.shared() || Take(lock) != QEL_OK) _exit(1);
      lock.Release();
      _exit(0);
    };
    if (as_member(kMember, use) != 0) _exit(101);
    struct stat before {};
    if (stat(path.c_str(), &before) != 0) _exit(102);
    const int done = as_member(kOtherMember, [&] { Intrude(path); });
    if (done >= 0x10) _exit(100);
    if (done != 0) _exit(done);
    struct stat after {};
    if (stat(path.c_str(), &after) != 0 || after.st_ino != before.st_ino || after.st_mode != before.st_mode ||
        after.st_size != before.st_size)
      _exit(103);
    _exit(as_member(kMember, use) == 0 ? 0 : 104);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  ASSERT_LT(code, 100) << "100: the scene could not be made; 101: the card user could not use the lock; "
                          "102/103: the file is gone or changed; 104: the lock failed afterwards";
  EXPECT_EQ(code & kRenameAway, 0) << "the intruder moved the lock file away";
  EXPECT_EQ(code & kUnlink, 0) << "the intruder removed the lock file";
  EXPECT_EQ(code & kReplace, 0) << "the intruder put a file of its own in its place";
  EXPECT_EQ(code & kNarrow, 0) << "the intruder narrowed the lock file's mode";
  EXPECT_EQ(code, 0);
}

}  // namespace
