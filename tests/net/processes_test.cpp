// Several programs on one adapter: each reads its own parameter of the same
// card in a loop and must only ever get its own value, and a program that
// keeps the adapter's lock file locked delays the others for a bounded time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net_support.h"

extern char **environ;

namespace qeltest {
namespace {

// What a reading process ends with.
enum ReaderExit { kAllRight = 0, kWrongValue = 1, kFailedRead = 2, kOpenFailed = 3 };

constexpr int kFirstAddress = 420;

std::uint16_t ValueOf(int reader) { return static_cast<std::uint16_t>(0x5A00 + reader); }

// True once the other end of the pipe is closed (nothing is ever written to it).
bool Closed(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// Opens card 0 and reads the reader's own parameter `reads` times, or, with
// reads < 0, until the pipe end until_closed reads as closed.
[[noreturn]] void ReadOwnParameter(int reader, int reads, int until_closed = -1) {
  QELHandle h = nullptr;
  if (QEL_Open(&h, TestAdapter(), kCard0) != QEL_OK) _exit(kOpenFailed);
  int code = kAllRight;
  for (int i = 0; (reads < 0 ? !Closed(until_closed) : i < reads) && code == kAllRight; ++i) {
    std::uint16_t got = 0;
    if (QEL_GetParam16(h, kFirstAddress + reader, &got, 0) != QEL_OK) {
      code = kFailedRead;
    } else if (got != ValueOf(reader)) {
      code = kWrongValue;  // another process's reply taken as ours
    }
  }
  QEL_Close(h);
  _exit(code);
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(Processes, EachProcessReadsOnlyItsOwnValue) {
  constexpr int kReads = 2000;
  for (const int processes : {2, 4}) {
    for (int r = 0; r < processes; ++r) EmuSetParam(kCard0, kFirstAddress + r, 0, ValueOf(r));
    std::vector<pid_t> pids;
    for (int r = 0; r < processes; ++r) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) ReadOwnParameter(r, kReads);
      pids.push_back(pid);
    }
    for (int r = 0; r < processes; ++r)
      EXPECT_EQ(ExitCode(pids[static_cast<std::size_t>(r)]), kAllRight)
          << "reader " << r << " of " << processes << " (1: wrong value, 2: failed read, 3: open failed)";
  }
}

// The inspector's timing test (its console front end: N writes of parameter
// 307, then N reads) beside a process that keeps reading its own parameter of
// the same card: the test runs through, the card ends with the inspector's
// last value, and the reader never gets a wrong one.  Only where the
// inspector is built (QEL_PROBIX names it).
TEST(Processes, InspectorTimingTestBesideAReader) {
  const char *probix = std::getenv("QEL_PROBIX");
  if (probix == nullptr || *probix == '\0')
    GTEST_SKIP() << "QEL_PROBIX is not set: the inspector is not built";
  constexpr int kExchanges = 1000;
  constexpr int kTestRegister = 307;
  EmuSetParam(kCard0, kFirstAddress, 0, ValueOf(0));
  EmuSetParam(kCard0, kTestRegister, 0, 0xFFFF);

  int stop[2];
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    close(stop[1]);
    ReadOwnParameter(0, -1, stop[0]);
  }
  close(stop[0]);

  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  const std::string count = std::to_string(kExchanges);
  char *argv[] = {const_cast<char *>(probix),
                  const_cast<char *>("--console"),
                  const_cast<char *>("--adapter"),
                  const_cast<char *>("qel0"),
                  const_cast<char *>("--test"),
                  const_cast<char *>(count.c_str()),
                  nullptr};
  pid_t inspector = -1;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int spawned = posix_spawn(&inspector, probix, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string output;
  char buf[4096];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buf, sizeof buf)) > 0;)
    output.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  const int inspector_exit = spawned == 0 ? ExitCode(inspector) : -1;

  close(stop[1]);  // the reader stops after its read under way
  EXPECT_EQ(ExitCode(reader), kAllRight) << "(1: wrong value, 2: failed read, 3: open failed)";
  ASSERT_EQ(spawned, 0) << "cannot start " << probix;
  EXPECT_EQ(inspector_exit, 0) << output;
  EXPECT_NE(output.find("发送 " + count + " 次使用"), std::string::npos) << output;
  EXPECT_NE(output.find("读取 " + count + " 次使用"), std::string::npos) << output;
  EXPECT_EQ(EmuParam(kCard0, kTestRegister, 0), kExchanges - 1) << "the inspector's last write";
}

// The adapter's lock file as the library names it: device, network namespace
// inode and interface index.
std::string LockFilePath(const std::string &device) {
  struct stat ns {};
  EXPECT_EQ(stat("/proc/self/ns/net", &ns), 0);
  const std::string name = device + "-" + std::to_string(ns.st_ino) + "-" +
                           std::to_string(if_nametoindex(device.c_str())) + ".lock";
  for (const char *dir : {"/run/lock/qelnet", "/tmp/qelnet-lock"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), F_OK) == 0) return path;
  }
  return {};
}

TEST(Processes, AnotherProcessHoldingTheLockDelaysAnExchangeBoundedly) {
  Card card(kCard0);
  ASSERT_EQ(card.open_status(), QEL_OK);
  const std::string path = LockFilePath(std::getenv("QEL_TEST_ADAPTER"));
  ASSERT_FALSE(path.empty()) << "no lock file for the open adapter";

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {  // a program stopped while it holds the adapter
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    const char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);

  std::uint16_t got = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QEL_GetParam16(card.get(), kFirstAddress, &got, 0), QEL_ESEND);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(10));  // bounded, not for ever

  // The kernel releases the lock with its holder.
  kill(holder, SIGKILL);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_EQ(QEL_GetParam16(card.get(), kFirstAddress, &got, 0), QEL_OK);
}

}  // namespace
}  // namespace qeltest
