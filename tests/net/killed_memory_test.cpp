// Programs killed (SIGKILL) at random points of a memory dump or a memory
// write, many times over: the next program's read gets exactly the bytes the
// memory holds, whatever command the killed one left unfinished.  The kill
// points come from a seed, printed at the start; QEL_KILL_SEED=N repeats a
// run's choice of points.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "net_support.h"

namespace qeltest {
namespace {

constexpr std::uint32_t kKeptAt = 0x30000;     // written once, read after every kill
constexpr std::uint32_t kKeptBytes = 300;      // two read transactions
constexpr std::uint32_t kScratchAt = 0x40000;  // what the killed writes write
constexpr std::uint32_t kScratchBytes = 200;
constexpr int kRoundsEach = 12;
constexpr int kLatestKillUs = 12'000;

std::uint8_t KeptByte(std::uint32_t at) { return static_cast<std::uint8_t>(at * 13 + 5); }

// Opens card 0, runs one dump (or write and write-end wait), tells the test
// through `ready`, then goes on with the same until it is killed.
[[noreturn]] void DumpOrWriteUntilKilled(bool writes, int ready) {
  QELHandle h = nullptr;
  if (QEL_Open(&h, TestAdapter(), kCard0) != QEL_OK) _exit(3);
  std::vector<std::uint8_t> bytes(1024, 0x5A);
  for (bool told = false;; told = true) {
    if (writes) {
      (void)QEL_ReserveWEB(h, kScratchAt, kScratchBytes, bytes.data());
      (void)QEL_ReserveWFWE(h);
    } else {
      (void)QEL_ReserveREB(h, kKeptAt, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    const char byte = 1;
    if (!told && write(ready, &byte, 1) != 1) _exit(4);
  }
}

unsigned Seed() {
  const char *given = std::getenv("QEL_KILL_SEED");
  return given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
}

TEST(KilledMemoryUsers, TheNextProgramReadsTheMemoryAsItIs) {
  std::vector<std::uint8_t> kept(kKeptBytes);
  for (std::uint32_t i = 0; i < kKeptBytes; ++i) kept[i] = KeptByte(kKeptAt + i);
  {
    Card card(kCard0);
    ASSERT_EQ(card.open_status(), QEL_OK);
    ASSERT_EQ(QEL_ReserveEP(card.get(), kKeptAt / 256), QEL_OK);
    // A page program stays inside its 256-byte page.
    ASSERT_EQ(QEL_ReserveWEB(card.get(), kKeptAt, 256, kept.data()), QEL_OK);
    ASSERT_EQ(QEL_ReserveWFWE(card.get()), QEL_OK);
    ASSERT_EQ(QEL_ReserveWEB(card.get(), kKeptAt + 256, kKeptBytes - 256, kept.data() + 256), QEL_OK);
    ASSERT_EQ(QEL_ReserveWFWE(card.get()), QEL_OK);
  }
  const unsigned seed = Seed();
  std::printf("QEL_KILL_SEED=%u\n", seed);
  SCOPED_TRACE("QEL_KILL_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> kill_after_us(0, kLatestKillUs);

  std::uint64_t line_releases = 0;
  for (int round = 0; round < 2 * kRoundsEach; ++round) {
    const bool writes = round % 2 == 1;
    const int delay_us = kill_after_us(random);
    SCOPED_TRACE(std::string(writes ? "write" : "dump") + " killed " + std::to_string(delay_us) +
                 " us after its first one, round " + std::to_string(round));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t victim = fork();
    ASSERT_GE(victim, 0);
    if (victim == 0) DumpOrWriteUntilKilled(writes, ready[1]);
    close(ready[1]);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (started) usleep(static_cast<useconds_t>(delay_us));  // where the kill lands, not a bound
    kill(victim, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(victim, &status, 0), victim);
    ASSERT_TRUE(started) << "the killed program did not start (exit " << WEXITSTATUS(status) << ")";

    Card next(kCard0);
    ASSERT_EQ(next.open_status(), QEL_OK);
    std::vector<std::uint8_t> got(kKeptBytes);
    ASSERT_EQ(QEL_ReserveREB(next.get(), kKeptAt, got.data(), kKeptBytes), QEL_OK);
    EXPECT_EQ(got, kept);
    QELLinkHealth health{};
    health.size = sizeof health;
    ASSERT_EQ(QEL_GetLinkHealth(next.get(), &health), QEL_OK);
    line_releases += health.lineReleases;
  }
  // Nearly all of a dump's or a write's time is spent with the line selected.
  EXPECT_GT(line_releases, 0u) << "no kill left the line selected: the rounds proved nothing";
}

}  // namespace
}  // namespace qeltest
