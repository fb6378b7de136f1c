// A user who may not use cards tries to stall, block or desynchronise the card
// programs of root through the lock they share on the adapter: by holding the
// lock files, by making the folders and files first, by putting a FIFO, a
// symbolic link or a folder in their place, by filling the file systems.
// Each try runs in a scene of its own: a private mount namespace with fresh
// /run, /run/lock and /tmp (small, open to all, as a system has them), the
// intruder (tests/net/lock_intruder.cpp) started as user nobody through
// setpriv, and two root programs that each read their own parameter of one
// card: every read must succeed quickly and return that program's value.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "net_support.h"

extern char **environ;

namespace qeltest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIntruderTestAddress = 440;
constexpr int kReads = 300;
constexpr auto kSlowCall = std::chrono::milliseconds(1000);
constexpr auto kSceneLimit = std::chrono::seconds(20);
constexpr char kIntruderCopy[] = "/run/qel-lock-intruder";

// What a scene ends with.
enum SceneExit {
  kSceneOk = 0,
  kNoScene = 10,       // the namespace or the mounts could not be made
  kNoIntruder = 11,    // the intruder did not get ready
  kReaderFailed = 12,  // a read failed, was slow, or got another program's value
  kStalled = 13,       // the readers did not end in time
};

struct Attack {
  const char *mode;
  bool after_first_open;  // the card programs made their lock files before the intruder came
};
constexpr Attack kAttacks[] = {
    {"hold", true},     {"squat", false},  {"fifo", false}, {"symlink", false},
    {"dirlink", false}, {"folder", false}, {"fill", false},
};

std::uint16_t IntruderTestValue(int reader) { return static_cast<std::uint16_t>(0x6B00 + reader); }

// The adapter's lock file name as card programs make it.
std::string LockFileName() {
  const std::string device = std::getenv("QEL_TEST_ADAPTER");
  struct stat ns {};
  stat("/proc/self/ns/net", &ns);
  return device + "-" + std::to_string(ns.st_ino) + "-" + std::to_string(if_nametoindex(device.c_str())) +
         ".lock";
}

bool Mount(const char *where, const char *options) {
  return mount("tmpfs", where, "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
}

// Fresh /run (root's, 0755), /run/lock and /tmp (open to all, sticky, small).
bool MakeScene(const char *intruder) {
  // Read before the mounts: the build may lie under /tmp.
  std::ifstream in(intruder, std::ios::binary);
  const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (program.empty()) return false;
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return false;
  if (!Mount("/run", "mode=0755,size=8m")) return false;
  mkdir("/run/lock", 0755);
  if (!Mount("/run/lock", "mode=1777,size=256k,nr_inodes=256") ||
      !Mount("/tmp", "mode=1777,size=256k,nr_inodes=256"))
    return false;
  std::ofstream out(kIntruderCopy, std::ios::binary);
  out << program;
  out.close();
  return out && chmod(kIntruderCopy, 0755) == 0;
}

// Starts the intruder as nobody and waits until it is ready; -1 on failure.
pid_t StartIntruder(const char *mode) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string name = LockFileName();
  const char *argv[] = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", kIntruderCopy,
                        mode,      name.c_str(),    nullptr};
  pid_t pid = -1;
  const int spawned =
      posix_spawnp(&pid, "setpriv", &actions, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string said;
  char buf[64];
  pollfd p{out[0], POLLIN, 0};
  while (spawned == 0 && said.find("ready") == std::string::npos && poll(&p, 1, 10'000) == 1) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  if (spawned != 0) return -1;
  if (said.find("ready") == std::string::npos) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// A root card program: reads its own parameter, each read quick and right.
[[noreturn]] void Reader(int reader) {
  QELHandle h = nullptr;
  if (QEL_Open(&h, TestAdapter(), kCard0) != QEL_OK) _exit(kReaderFailed);
  for (int i = 0; i < kReads; ++i) {
    std::uint16_t got = 0;
    const auto start = Clock::now();
    if (QEL_GetParam16(h, kIntruderTestAddress + reader, &got, 0) != QEL_OK ||
        got != IntruderTestValue(reader) || Clock::now() - start > kSlowCall)
      _exit(kReaderFailed);
  }
  QEL_Close(h);
  _exit(kSceneOk);
}

[[noreturn]] void Scene(const Attack &attack, const char *intruder) {
  if (!MakeScene(intruder)) _exit(kNoScene);
  if (attack.after_first_open) {  // a card program ran before: its lock file exists
    QELHandle h = nullptr;
    if (QEL_Open(&h, TestAdapter(), kCard0) != QEL_OK) _exit(kReaderFailed);
    QEL_Close(h);
  }
  const pid_t intruder_pid = StartIntruder(attack.mode);
  if (intruder_pid < 0) _exit(kNoIntruder);
  pid_t readers[2];
  for (int r = 0; r < 2; ++r) {
    readers[r] = fork();
    if (readers[r] == 0) Reader(r);
  }
  int code = kSceneOk;
  const auto deadline = Clock::now() + kSceneLimit;
  for (int left = 2; left > 0;) {
    int status = 0;
    const pid_t done = waitpid(-1, &status, WNOHANG);
    if (done == readers[0] || done == readers[1]) {
      --left;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != kSceneOk) code = kReaderFailed;
    } else if (Clock::now() > deadline) {
      code = kStalled;
      for (pid_t r : readers) kill(r, SIGKILL);
      break;
    } else {
      usleep(5'000);
    }
  }
  kill(intruder_pid, SIGKILL);
  _exit(code);
}

TEST(LockSafety, AnotherUserCannotStallOrDesynchroniseCardPrograms) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the intruder runs as another user";
  const char *intruder = std::getenv("QEL_LOCK_INTRUDER");
  if (intruder == nullptr || *intruder == '\0') GTEST_SKIP() << "QEL_LOCK_INTRUDER is not set";
  ASSERT_GE(TestAdapter(), 0);
  for (int r = 0; r < 2; ++r) EmuSetParam(kCard0, kIntruderTestAddress + r, 0, IntruderTestValue(r));
  for (const Attack &attack : kAttacks) {
    const pid_t scene = fork();
    ASSERT_GE(scene, 0);
    if (scene == 0) Scene(attack, intruder);
    int status = 0;
    ASSERT_EQ(waitpid(scene, &status, 0), scene);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kSceneOk)
        << attack.mode << ": scene ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
        << " (11: intruder not ready, 12: a read failed, was slow or wrong, 13: stalled)";
  }
}

}  // namespace
}  // namespace qeltest
