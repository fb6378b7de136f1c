// Adapters and cards that go away while a program runs: qel0 taken down and
// brought up, the pair deleted and made anew, qelemu killed and restarted,
// each in the middle of a loop of parameter writes and reads.  Meanwhile every
// call ends with a status a program can act on, within its bound; afterwards
// the same handle (or, where the capture died with its interface, a handle
// opened anew) works again, and no descriptor is left behind.  The link is
// changed through netns-run's helper (QEL_NETNS_HELPER).
#include <dirent.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "net_support.h"

extern char **environ;

namespace qeltest {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kAddress = 433;
// An exchange with a card that does not answer ends after about 240 ms, a
// failed send at once; a call taking longer than this hangs.
constexpr auto kGrossBound = std::chrono::seconds(2);
constexpr auto kOutageLength = std::chrono::milliseconds(600);
constexpr auto kRecoveryPatience = std::chrono::seconds(10);

struct Outage {
  const char *name;
  const char *fault;  // helper actions
  const char *back;
  bool reopen;      // the capture dies with its interface: close and open again
  bool fresh_card;  // the card comes back with its parameters cleared
};

const Outage kOutages[] = {
    {"AdapterDown", "link-down", "link-up", false, false},
    {"AdapterDeleted", "unlink", "relink", true, true},  // relink restarts qelemu on the new pair
    {"CardKilled", "kill-emulator", "start-emulator", false, true},
};

// Runs netns-run's helper with one action; its exit status, or -1.
int Helper(const char *action) {
  const char *helper = std::getenv("QEL_NETNS_HELPER");
  if (helper == nullptr || *helper == '\0') return -1;
  char *argv[] = {const_cast<char *>(helper), const_cast<char *>(action), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, helper, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int OpenDescriptors() {
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// What the exchange loop saw.
struct Record {
  std::mutex m;
  std::map<std::int32_t, int> writes, reads, opens;  // status -> calls
  int closes_failed = 0;
  int wrong_values = 0;
  int ok_rounds = 0;
  int failed_rounds = 0;
  Clock::duration longest{};
  std::string longest_call;
  std::optional<Clock::time_point> first_ok_after_back;
};

class Loop {
 public:
  Loop(const Outage &outage, QELHandle handle) : outage_(outage), handle_(handle) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Loop() { Stop(); }

  // The helper has brought the link or the card back at `at`.
  void Back(Clock::time_point at) {
    {
      std::lock_guard<std::mutex> g(rec.m);
      back_at_ = at;
    }
    back_.store(true);
  }
  // Stops the loop; the handle it ends with (null when its last open failed).
  QELHandle Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return handle_;
  }
  int OkRounds() {
    std::lock_guard<std::mutex> g(rec.m);
    return rec.ok_rounds;
  }
  int FailedRounds() {
    std::lock_guard<std::mutex> g(rec.m);
    return rec.failed_rounds;
  }
  std::optional<Clock::time_point> FirstOkAfterBack() {
    std::lock_guard<std::mutex> g(rec.m);
    return rec.first_ok_after_back;
  }

  Record rec;

 private:
  template <class F>
  std::int32_t Timed(const char *what, F &&call) {
    const auto t0 = Clock::now();
    const std::int32_t s = call();
    const auto took = Clock::now() - t0;
    std::lock_guard<std::mutex> g(rec.m);
    if (took > rec.longest) {
      rec.longest = took;
      rec.longest_call = std::string(what) + " (status " + std::to_string(s) + ")";
    }
    return s;
  }

  void Run() {
    for (std::uint16_t value = 1; !stop_.load(); value = static_cast<std::uint16_t>(value % 60000 + 1)) {
      const bool after_back = back_.load();
      const auto start = Clock::now();
      std::int32_t w = QEL_EHANDLE, r = QEL_EHANDLE;
      std::uint16_t got = 0;
      if (handle_ != nullptr) {
        w = Timed("write", [&] { return QEL_SetParam16(handle_, kAddress, value, 0, 0); });
        r = Timed("read", [&] { return QEL_GetParam16(handle_, kAddress, &got, 0); });
      }
      const bool ok = w == QEL_OK && r == QEL_OK;
      {
        std::lock_guard<std::mutex> g(rec.m);
        if (handle_ != nullptr) {
          ++rec.writes[w];
          ++rec.reads[r];
        }
        // A write that the card acknowledged is what the next read sees
        // (a card restarted in between has the parameter cleared).
        if (ok && got != value && !(outage_.fresh_card && got == 0)) ++rec.wrong_values;
        ok ? ++rec.ok_rounds : ++rec.failed_rounds;
        if (ok && after_back && !rec.first_ok_after_back && start >= back_at_)
          rec.first_ok_after_back = Clock::now();  // the round's write and read both succeeded
      }
      if (ok) continue;
      if (after_back && outage_.reopen) Reopen();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a program's pause before it retries
    }
  }

  // What a program does once its adapter is back: close the handle and open anew.
  void Reopen() {
    if (handle_ != nullptr && Timed("close", [&] { return QEL_Close(handle_); }) != QEL_OK) {
      std::lock_guard<std::mutex> g(rec.m);
      ++rec.closes_failed;
    }
    handle_ = nullptr;
    const std::int32_t s = Timed("open", [&] { return QEL_Open(&handle_, TestAdapter(), kCard0); });
    std::lock_guard<std::mutex> g(rec.m);
    ++rec.opens[s];
  }

  const Outage &outage_;
  QELHandle handle_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> back_{false};
  Clock::time_point back_at_{};
  std::thread thread_;
};

// Waits (bounded) until cond() holds.
template <class Cond>
bool WaitFor(Cond &&cond, Clock::duration patience) {
  const auto deadline = Clock::now() + patience;
  while (!cond()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string Counts(const std::map<std::int32_t, int> &m) {
  std::string s;
  for (const auto &[status, n] : m) s += " " + std::to_string(status) + ":" + std::to_string(n);
  return s.empty() ? " none" : s;
}

class Outages : public testing::TestWithParam<Outage> {};

TEST_P(Outages, ExchangesFailBoundedlyAndRecover) {
  const Outage &o = GetParam();
  const int descriptors = OpenDescriptors();
  QELHandle handle = nullptr;
  ASSERT_EQ(QEL_Open(&handle, TestAdapter(), kCard0), QEL_OK);

  Loop loop(o, handle);
  ASSERT_TRUE(WaitFor([&] { return loop.OkRounds() >= 20; }, std::chrono::seconds(5)));
  ASSERT_EQ(Helper(o.fault), 0) << o.fault;
  std::this_thread::sleep_for(kOutageLength);
  EXPECT_GT(loop.FailedRounds(), 0) << "no exchange failed while " << o.fault << " was in force";
  ASSERT_EQ(Helper(o.back), 0) << o.back;
  const auto back_at = Clock::now();
  loop.Back(back_at);
  const bool recovered = WaitFor([&] { return loop.FirstOkAfterBack().has_value(); }, kRecoveryPatience);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few more good rounds
  handle = loop.Stop();

  std::lock_guard<std::mutex> g(loop.rec.m);
  const Record &rec = loop.rec;
  EXPECT_TRUE(recovered) << "no exchange succeeded within 10 s after " << o.back;
  for (const auto *calls : {&rec.writes, &rec.reads}) {
    for (const auto &[status, n] : *calls) {
      EXPECT_TRUE(status == QEL_OK || status == QEL_ESEND || status == QEL_ENOREPLY)
          << n << " calls ended with status " << status;
    }
  }
  for (const auto &[status, n] : rec.opens) {
    EXPECT_TRUE(status == QEL_OK || status == QEL_ENOREPLY || status == QEL_EHANDLE)
        << n << " opens ended with status " << status;
  }
  EXPECT_EQ(rec.closes_failed, 0);
  EXPECT_EQ(rec.wrong_values, 0);
  EXPECT_LT(rec.longest, kGrossBound) << "the longest call: " << rec.longest_call;
  if (!o.reopen) {
    EXPECT_TRUE(rec.opens.empty());
  }
  if (handle != nullptr) {
    EXPECT_EQ(QEL_Close(handle), QEL_OK);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors) << "descriptors left open";

  const double recovery_ms = recovered ? Ms(*rec.first_ok_after_back - back_at).count() : -1;
  RecordProperty("recovery_ms", std::to_string(recovery_ms));
  std::printf(
      "[ outage   ] %s: recovery %.1f ms after %s; writes%s; reads%s; opens%s; longest call %.1f ms (%s)\n",
      o.name, recovery_ms, o.back, Counts(rec.writes).c_str(), Counts(rec.reads).c_str(),
      Counts(rec.opens).c_str(), Ms(rec.longest).count(), rec.longest_call.c_str());
}

INSTANTIATE_TEST_SUITE_P(Link, Outages, testing::ValuesIn(kOutages),
                         [](const testing::TestParamInfo<Outage> &p) { return p.param.name; });

}  // namespace
}  // namespace qeltest
