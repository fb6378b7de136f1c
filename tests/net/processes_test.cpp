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
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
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

// Runs program(r) for r = 0 .. n-1, each in a forked process of its own
// (program never returns), and gives their exit codes in that order; -1 for
// one that could not be started or did not exit.
template <class Program>
std::vector<int> RunPrograms(int n, Program program) {
  std::vector<pid_t> pids;
  for (int r = 0; r < n; ++r) {
    const pid_t pid = fork();
    if (pid == 0) program(r);
    pids.push_back(pid);
  }
  std::vector<int> codes;
  for (const pid_t pid : pids) codes.push_back(pid < 0 ? -1 : ExitCode(pid));
  return codes;
}

// Replies as the card sends them, and every reply sent again right before
// the next one (late, and to every program on the adapter): one program's
// reply must never be taken by another, whose exchange comes next.
struct ReplyFault {
  const char *name;
  const char *control;  // command that sets it up
};
constexpr ReplyFault kReplyFaults[] = {
    {"replies once", "reset"},
    {"replies again late", "late-duplicate 1000000"},
};

TEST(Processes, EachProcessReadsOnlyItsOwnValue) {
  constexpr int kReads = 2000;
  struct Restore {
    ~Restore() { EXPECT_EQ(Emu("reset"), "ok"); }
  } restore;
  for (const ReplyFault &fault : kReplyFaults) {
    for (const int processes : {2, 4}) {
      SCOPED_TRACE(std::string(fault.name) + ", " + std::to_string(processes) + " programs");
      for (int r = 0; r < processes; ++r) EmuSetParam(kCard0, kFirstAddress + r, 0, ValueOf(r));
      ASSERT_EQ(Emu(fault.control), "ok");
      const std::vector<int> codes = RunPrograms(processes, [](int r) { ReadOwnParameter(r, kReads); });
      for (int r = 0; r < processes; ++r)
        EXPECT_EQ(codes[static_cast<std::size_t>(r)], kAllRight)
            << "reader " << r << " (1: wrong value, 2: failed read, 3: open failed)";
      ASSERT_EQ(Emu("reset"), "ok");
    }
  }
}

// Two handles on one card in one program, one per thread, with every reply
// sent again late: each thread gets only its own values.
TEST(Processes, TwoHandlesOnTwoThreadsReadOnlyTheirOwnValues) {
  constexpr int kReads = 2000;
  struct Restore {
    ~Restore() { EXPECT_EQ(Emu("reset"), "ok"); }
  } restore;
  for (int r = 0; r < 2; ++r) EmuSetParam(kCard0, kFirstAddress + r, 0, ValueOf(r));
  Card cards[2] = {Card(kCard0), Card(kCard0)};
  for (const Card &c : cards) ASSERT_EQ(c.open_status(), QEL_OK);
  ASSERT_EQ(Emu("late-duplicate 1000000"), "ok");
  int wrong[2] = {}, failed[2] = {};
  const auto reads = [&](int who) {
    for (int i = 0; i < kReads; ++i) {
      std::uint16_t got = 0;
      if (QEL_GetParam16(cards[who].get(), kFirstAddress + who, &got, 0) != QEL_OK) {
        ++failed[who];
      } else if (got != ValueOf(who)) {
        ++wrong[who];
      }
    }
  };
  std::thread other(reads, 1);
  reads(0);
  other.join();
  ASSERT_EQ(Emu("reset"), "ok");
  for (int who = 0; who < 2; ++who) {
    EXPECT_EQ(wrong[who], 0) << "thread " << who;
    EXPECT_EQ(failed[who], 0) << "thread " << who;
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
    const std::vector<int> codes = RunPrograms(processes, [](int role) { MemoryUser(role); });
    for (int role = 0; role < processes; ++role)
      EXPECT_EQ(codes[static_cast<std::size_t>(role)], kMemoryRight)
          << "role " << role << " of " << processes << " (1: wrong byte, 2: failed, 3: open failed)";
  }
}

// Programs that exchange in tight loops are all served: every call of every
// program succeeds with its own value, against a card that answers at once
// and one that takes 500 us per reply, as real cards do.  The order of the
// turns is the lock's (ProcessLock.ServesInTheOrderAsked); the shares and
// waits it gives are figures of bench/turns_bench.  QEL_TURNS_CALLS sets the
// calls per program (a long run: QEL_TURNS_CALLS=100000 ctest -R '^net_turns$').
[[noreturn]] void TightLoop(int reader, int calls) {
  QELHandle h = nullptr;
  if (QEL_Open(&h, TestAdapter(), kCard0) != QEL_OK) _exit(kOpenFailed);
  int code = kAllRight;
  for (int i = 0; i < calls && code == kAllRight; ++i) {
    std::uint16_t got = 0;
    if (QEL_GetParam16(h, kFirstAddress + reader, &got, 0) != QEL_OK) {
      code = kFailedRead;
    } else if (got != ValueOf(reader)) {
      code = kWrongValue;
    }
  }
  QEL_Close(h);
  _exit(code);
}

TEST(Processes, ProgramsInTightLoopsAreAllServed) {
  const char *env = std::getenv("QEL_TURNS_CALLS");
  const int calls = env != nullptr ? std::max(1, std::atoi(env)) : 1000;
  struct Restore {
    ~Restore() { EXPECT_EQ(Emu("reply-delay-us 0"), "ok"); }
  } restore;
  for (const int delay_us : {0, 500})
    for (const int processes : {2, 4}) {
      SCOPED_TRACE("reply delay " + std::to_string(delay_us) + " us, " + std::to_string(processes) +
                   " programs");
      ASSERT_EQ(Emu("reply-delay-us " + std::to_string(delay_us)), "ok");
      for (int r = 0; r < processes; ++r) EmuSetParam(kCard0, kFirstAddress + r, 0, ValueOf(r));
      const std::vector<int> codes = RunPrograms(processes, [calls](int r) { TightLoop(r, calls); });
      for (int r = 0; r < processes; ++r)
        EXPECT_EQ(codes[static_cast<std::size_t>(r)], kAllRight)
            << "program " << r << " (1: wrong value, 2: failed call, 3: open failed)";
    }
}

// A program killed in the middle of its exchanges (most likely while it holds
// the adapter; the pause before the kill only varies the point) holds up no
// one: the next program's calls all succeed.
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

    // Had the dead program's hold not been passed by, these would end with
    // QEL_ESEND at the lock's deadline.
    Card card(kCard0);
    ASSERT_EQ(card.open_status(), QEL_OK) << "round " << round;
    for (int i = 0; i < 3; ++i) {
      std::uint16_t got = 0;
      EXPECT_EQ(QEL_GetParam16(card.get(), kFirstAddress, &got, 0), QEL_OK) << "round " << round;
      EXPECT_EQ(got, ValueOf(0));
    }
  }
}

}  // namespace
}  // namespace qeltest
