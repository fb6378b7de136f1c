// Several programs on one adapter: each reads its own parameter of the same
// card in a loop and must only ever get its own value, and a program killed
// while it holds the adapter does not hold up the others.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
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

// Memory transactions of several programs on one card at once: dumps of
// different ranges, password stores and checks.  Each program's select to
// release runs whole, so no dump gets a wrong byte and nothing fails.
constexpr std::uint32_t kPatternAt = 0x20000;  // a sector of its own, far from the password
constexpr std::uint32_t kPatternBytes = 2048;
constexpr char kPassword[] = "lock-test-pw";

std::uint8_t PatternByte(std::uint32_t at) { return static_cast<std::uint8_t>(at * 7 + 3); }

enum MemoryExit { kMemoryRight = 0, kWrongByte = 1, kMemoryFailed = 2 };

[[noreturn]] void MemoryUser(int role) {
  constexpr int kRounds = 4;
  QELHandle h = nullptr;
  if (QEL_Open(&h, TestAdapter(), kCard0) != QEL_OK) _exit(kOpenFailed);
  int code = kMemoryRight;
  for (int round = 0; round < kRounds && code == kMemoryRight; ++round) {
    if (role % 2 == 0) {  // dumps its own range
      const std::uint32_t at = kPatternAt + 256 * static_cast<std::uint32_t>(role) + 17;
      std::vector<std::uint8_t> bytes(1500);
      if (QEL_ReserveREB(h, static_cast<std::int32_t>(at), bytes.data(),
                         static_cast<std::uint32_t>(bytes.size())) != QEL_OK) {
        code = kMemoryFailed;
        break;
      }
      for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != PatternByte(at + static_cast<std::uint32_t>(i))) code = kWrongByte;
    } else if (role == 1) {  // stores the password again and checks it
      if (QEL_SetPassword(h, kPassword) != QEL_OK) code = kMemoryFailed;
    } else {  // opens the card with the password
      QELHandle checked = nullptr;
      if (QEL_OpenUsePassword(&checked, TestAdapter(), kCard0, kPassword) != QEL_OK) code = kMemoryFailed;
      if (checked != nullptr) QEL_Close(checked);
    }
  }
  QEL_Close(h);
  _exit(code);
}

TEST(Processes, MemoryTransactionsOfSeveralProgramsStayWhole) {
  {
    Card card(kCard0);
    ASSERT_EQ(card.open_status(), QEL_OK);
    ASSERT_EQ(QEL_ReserveEP(card.get(), kPatternAt / 256), QEL_OK);
    std::vector<std::uint8_t> page(256);
    for (std::uint32_t at = kPatternAt; at < kPatternAt + kPatternBytes; at += 256) {
      for (std::uint32_t i = 0; i < 256; ++i) page[i] = PatternByte(at + i);
      ASSERT_EQ(QEL_ReserveWEB(card.get(), static_cast<std::int32_t>(at), 256, page.data()), QEL_OK);
      ASSERT_EQ(QEL_ReserveWFWE(card.get()), QEL_OK);
    }
    ASSERT_EQ(QEL_SetPassword(card.get(), kPassword), QEL_OK);
  }
  for (const int processes : {2, 4}) {
    std::vector<pid_t> pids;
    for (int role = 0; role < processes; ++role) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) MemoryUser(role);
      pids.push_back(pid);
    }
    for (int role = 0; role < processes; ++role)
      EXPECT_EQ(ExitCode(pids[static_cast<std::size_t>(role)]), kMemoryRight)
          << "role " << role << " of " << processes << " (1: wrong byte, 2: failed, 3: open failed)";
  }
}

// Programs that exchange in tight loops are served in turn: every call
// succeeds, each program gets about as many exchanges as the others, and no
// call waits long.  (With a card that answers slowly, scripts/soak runs the
// same for longer.)
struct LoopTally {
  std::int64_t calls = 0;
  std::int64_t failures = 0;
  std::int64_t longest_us = 0;
};

[[noreturn]] void TightLoop(int reader, std::chrono::milliseconds length, int report) {
  QELHandle h = nullptr;
  LoopTally tally;
  if (QEL_Open(&h, TestAdapter(), kCard0) != QEL_OK) _exit(kOpenFailed);
  const auto end = std::chrono::steady_clock::now() + length;
  for (auto now = std::chrono::steady_clock::now(); now < end;) {
    std::uint16_t got = 0;
    const std::int32_t status = QEL_GetParam16(h, kFirstAddress + reader, &got, 0);
    const auto after = std::chrono::steady_clock::now();
    ++tally.calls;
    if (status != QEL_OK || got != ValueOf(reader)) ++tally.failures;
    tally.longest_us = std::max<std::int64_t>(
        tally.longest_us, std::chrono::duration_cast<std::chrono::microseconds>(after - now).count());
    now = after;
  }
  QEL_Close(h);
  _exit(write(report, &tally, sizeof tally) == sizeof tally ? kAllRight : kFailedRead);
}

// Against a card that answers at once and one that takes 500 us per reply, as
// real cards do; each round lasts a second, or QEL_FAIRNESS_SECONDS (a minute
// for the long run: QEL_FAIRNESS_SECONDS=60 ctest -R '^net_turns$').
TEST(Processes, ProgramsInTightLoopsAreServedInTurn) {
  const char *seconds = std::getenv("QEL_FAIRNESS_SECONDS");
  const auto length =
      std::chrono::milliseconds(seconds != nullptr ? 1000 * std::max(1, std::atoi(seconds)) : 1000);
  struct Restore {
    ~Restore() { EXPECT_EQ(Emu("reply-delay-us 0"), "ok"); }
  } restore;
  for (const int delay_us : {0, 500})
    for (const int processes : {2, 4}) {
      SCOPED_TRACE("reply delay " + std::to_string(delay_us) + " us");
      ASSERT_EQ(Emu("reply-delay-us " + std::to_string(delay_us)), "ok");
      for (int r = 0; r < processes; ++r) EmuSetParam(kCard0, kFirstAddress + r, 0, ValueOf(r));
      std::vector<pid_t> pids;
      std::vector<int> reports;
      for (int r = 0; r < processes; ++r) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          close(p[0]);
          TightLoop(r, length, p[1]);
        }
        close(p[1]);
        pids.push_back(pid);
        reports.push_back(p[0]);
      }
      std::vector<LoopTally> tallies(static_cast<std::size_t>(processes));
      for (int r = 0; r < processes; ++r) {
        const auto i = static_cast<std::size_t>(r);
        EXPECT_EQ(read(reports[i], &tallies[i], sizeof(LoopTally)), static_cast<ssize_t>(sizeof(LoopTally)));
        close(reports[i]);
        EXPECT_EQ(ExitCode(pids[i]), kAllRight);
      }
      std::int64_t most = 0, fewest = INT64_MAX;
      for (const LoopTally &t : tallies) {
        most = std::max(most, t.calls);
        fewest = std::min(fewest, t.calls);
      }
      for (int r = 0; r < processes; ++r) {
        const LoopTally &t = tallies[static_cast<std::size_t>(r)];
        EXPECT_EQ(t.failures, 0) << "program " << r << " of " << processes;
        EXPECT_LT(t.longest_us, 250'000) << "program " << r << " of " << processes << " waited that long";
      }
      EXPECT_GE(fewest * 2, most) << processes << " programs: " << fewest << " to " << most << " calls each";
    }
}

// A program killed in the middle of its exchanges (most likely while it holds
// the adapter) holds up the others for no more than a moment.
TEST(Processes, AProgramKilledWhileItExchangesStallsNoOne) {
  EmuSetParam(kCard0, kFirstAddress, 0, ValueOf(0));
  for (int round = 0; round < 3; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t victim = fork();
    ASSERT_GE(victim, 0);
    if (victim == 0) {
      QELHandle h = nullptr;
      if (QEL_Open(&h, TestAdapter(), kCard0) != QEL_OK) _exit(kOpenFailed);
      const char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      for (std::uint16_t got = 0;;) QEL_GetParam16(h, kFirstAddress, &got, 0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    usleep(20'000 + 7'000 * round);
    kill(victim, SIGKILL);
    waitpid(victim, nullptr, 0);

    Card card(kCard0);
    ASSERT_EQ(card.open_status(), QEL_OK);
    for (int i = 0; i < 3; ++i) {
      std::uint16_t got = 0;
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(QEL_GetParam16(card.get(), kFirstAddress, &got, 0), QEL_OK);
      EXPECT_EQ(got, ValueOf(0));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500))
          << "round " << round;
    }
  }
}

}  // namespace
}  // namespace qeltest
