// qel_soak: a long mixed workload through the public library against qelemu
// while the card model injects faults at random, with every call checked.
//
// Each thread owns one card (its own handle); all threads share the one test
// adapter.  Before a call a thread draws a fault at the set rate, injects it on
// its own card alone (`card ID ...` on the emulator's control socket, so no
// other thread's exchange can take it), makes the call and checks it against
// the oracle (oracle.h): the status, the values read (the card holds what the
// thread wrote), the output left alone when the call fails, that the fault was
// used up and that the card took as many requests as the rules let the call send
// (a write's resend after a time-out whose reply comes late is counted apart), and at the end that the
// library's link health counters agree with the faults it injected.  It also watches the call
// times, the resident memory and the open file descriptors.  Run it with scripts/soak or through
// scripts/netns-run.
#include <qelnet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "oracle.h"
#include "peer_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qelsoak;

// The parameters the soak writes and reads: ordinary ones on every axis,
// clear of the identification, FIFO, clear and wait registers.
constexpr int kPoolFirst = 100;
constexpr int kPoolSize = 250;
constexpr std::uint64_t kMask48 = 0xFFFF'FFFF'FFFFull;
// The longest one exchange may take: a write whose three replies are all lost
// waits 8 empty capture reads of 40 ms.
constexpr double kExchangeBoundMs = 8 * 40;

struct Options {
  long exchanges = 20000;
  double seconds = 0;  // 0: no time limit
  int threads = 4;
  double fault_rate = 0.05;
  std::uint64_t seed = 1;
};

void Usage(std::FILE *to) {
  std::fputs(
      "usage: qel_soak [--exchanges N] [--seconds S] [--threads T] [--fault-rate R] [--seed S]\n"
      "\n"
      "Runs N library calls (parameter writes, item-set reads, bit writes, FIFO waits)\n"
      "from T threads against qelemu, thread i on card i (qelemu must serve cards\n"
      "0..T-1), with a fault injected on the card before a call with probability R\n"
      "(drop, bad-checksum, wrong-seq, late-duplicate, short-reply, foreign, status\n"
      "words), and checks every call against what its fault must give.  Stops after\n"
      "N calls or S seconds, whichever comes first.  Defaults: 20000 calls, 4 threads,\n"
      "rate 0.05, seed 1.  Runs only inside the namespace of scripts/netns-run\n"
      "(QEL_TEST_ADAPTER, QEL_EMU_CONTROL); scripts/soak does that.  Exit 0 when every\n"
      "check held, 1 with one line of reason otherwise, 2 on bad usage.\n",
      to);
}

bool ParseOptions(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) return false;
    const char *v = argv[++i];
    char *end = nullptr;
    if (a == "--exchanges") {
      o.exchanges = std::strtol(v, &end, 10);
      if (o.exchanges < 1) return false;
    } else if (a == "--seconds") {
      o.seconds = std::strtod(v, &end);
      if (o.seconds < 0) return false;
    } else if (a == "--threads") {
      o.threads = static_cast<int>(std::strtol(v, &end, 10));
      if (o.threads < 1 || o.threads > 64) return false;
    } else if (a == "--fault-rate") {
      o.fault_rate = std::strtod(v, &end);
      if (!(o.fault_rate >= 0 && o.fault_rate <= 1)) return false;
    } else if (a == "--seed") {
      o.seed = std::strtoull(v, &end, 0);
    } else {
      return false;
    }
    if (end == nullptr || *end != '\0') return false;
  }
  return true;
}

// ---- Process figures ---------------------------------------------------------

struct Figures {
  long rss_kib = 0;
  long fds = 0;
};

Figures Sample() {
  Figures f;
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  if (statm >> size >> resident) f.rss_kib = resident * (sysconf(_SC_PAGESIZE) / 1024);
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++f.fds;
  return f;
}

// ---- Shared state ------------------------------------------------------------

struct Shared {
  Options opt;
  std::atomic<long> claimed{0};
  std::atomic<long> done{0};
  std::atomic<bool> stop{false};
  Clock::time_point deadline = Clock::time_point::max();
  std::mutex mu;
  std::string failure;  // the first failed check
  // fault label / op -> status -> calls
  std::map<std::string, std::map<std::int32_t, long>> tally;
  long faulted = 0;
  long late = 0;
  double max_call_ms = 0;

  void Fail(const std::string &why) {
    std::lock_guard lock(mu);
    if (failure.empty()) failure = why;
    stop = true;
  }
};

std::string Emu(const std::string &command) { return qelpeer::EmuCommand(command); }

// What a fault is called in the tally: the kind, the class of a status word
// (by the bit that decides: 1, else 0, else 2, else none of them) and the count.
std::string Label(const Fault &f) {
  if (f.kind == FaultKind::kNone) return "none";
  std::string name;
  for (const auto &n : kFaultNames)
    if (n.kind == f.kind) name = n.command;
  if (f.kind == FaultKind::kStatus) {
    name += (f.word & kBitRefused)      ? " bit1"
            : (f.word & kBitResend)     ? " bit0"
            : (f.word & kBitReadResend) ? " bit2"
                                        : " bits3-15";
  }
  return name + " x" + std::to_string(f.count);
}

// ---- One thread's card -------------------------------------------------------

class Worker {
 public:
  Worker(Shared &s, int card, QELHandle h, int axes)
      : s_(s),
        card_(card),
        h_(h),
        axes_(axes),
        rng_(s.opt.seed * 0x9E3779B97F4A7C15ull + std::uint64_t(card) + 1),
        model_(static_cast<std::size_t>(axes) * kPoolSize, 0) {}

  void Run() {
    const std::string answer = Emu("requests " + std::to_string(card_));  // those of the open
    requests_ = answer.rfind("ok ", 0) == 0 ? std::strtoull(answer.c_str() + 3, nullptr, 10) : 0;
    requests_at_start_ = requests_;
    Check(QEL_ResetLinkHealth(h_) == QEL_OK, "QEL_ResetLinkHealth failed");
    bool ok = true;
    while (!s_.stop) {
      if (s_.claimed.fetch_add(1) >= s_.opt.exchanges || Clock::now() >= s_.deadline) break;
      if (!(ok = OneCall())) break;
      s_.done.fetch_add(1);
    }
    if (ok) CheckLinkHealth();
    std::lock_guard lock(s_.mu);
    for (const auto &[label, statuses] : tally_)
      for (const auto &[status, n] : statuses) s_.tally[label][status] += n;
    s_.faulted += faulted_;
    s_.late += late_;
    s_.max_call_ms = std::max(s_.max_call_ms, max_call_ms_);
  }

  // The library's link health against the faults this thread injected: every
  // request the card took is an exchange or a resend, each resend has the
  // cause of its fault (a call with a late reply may add resends of any
  // cause), and the failed calls agree with the statuses seen.
  bool CheckLinkHealth() {
    QELLinkHealth h{};
    h.size = sizeof h;
    if (!Check(QEL_GetLinkHealth(h_, &h) == QEL_OK && h.size == sizeof h, "QEL_GetLinkHealth failed"))
      return false;
    // A wait that ends without its reply is blamed on what it saw: a late
    // duplicate from an earlier call makes a lost reply look like a wrong
    // sequence byte.  So the causes of such waits are checked together.
    const std::uint64_t lib[] = {h.resendNoReply + h.resendBadChecksum + h.resendWrongSequence,
                                 h.resendStatusBit0, h.resendStatusBit2};
    const std::uint64_t want[] = {resends_[0] + resends_[1] + resends_[2], resends_[3], resends_[4]};
    const char *what[] = {"lost or spoilt replies", "status bit 0", "status bit 2"};
    std::uint64_t resends = 0;
    for (std::size_t c = 0; c < std::size(lib); ++c) {
      resends += lib[c];
      if (!Check(lib[c] >= want[c] && lib[c] <= want[c] + late_resends_,
                 "link health counts " + std::to_string(lib[c]) + " resends for " + what[c] +
                     ", the faults gave " + std::to_string(want[c]) + " (+" + std::to_string(late_resends_) +
                     " of late replies)"))
        return false;
    }
    if (!Check(h.exchanges + resends == requests_ - requests_at_start_,
               "link health counts " + std::to_string(h.exchanges) + " exchanges and " +
                   std::to_string(resends) + " resends, the card took " +
                   std::to_string(requests_ - requests_at_start_) + " requests"))
      return false;
    std::map<std::int32_t, long> failed;
    for (const auto &[label, statuses] : tally_)
      for (const auto &[status, n] : statuses)
        if (status != QEL_OK) failed[status] += n;
    for (std::int32_t st = 1; st < QEL_LINK_STATUS_SLOTS; ++st) {
      const long calls = failed.count(st) ? failed[st] : 0;
      if (!Check(h.failedByStatus[st] == static_cast<std::uint64_t>(calls),
                 "link health counts " + std::to_string(h.failedByStatus[st]) + " calls failed with status " +
                     std::to_string(st) + ", the calls gave " + std::to_string(calls)))
        return false;
    }
    return true;
  }

  // The cause a fault gives the resends it provokes (link health order:
  // no reply, bad checksum, wrong sequence byte, status bit 0, status bit 2).
  static int ResendCauseOf(Op op, const Fault &f) {
    switch (f.kind) {
      case FaultKind::kDrop:
        return 0;
      case FaultKind::kBadChecksum:
      case FaultKind::kShortReply:
        return 1;
      case FaultKind::kWrongSeq:
        return 2;
      case FaultKind::kStatus:
        if (f.word & kBitResend) return 3;
        return op == Op::kRead && (f.word & kBitReadResend) ? 4 : -1;
      default:
        return -1;
    }
  }

  // The card's pool against the thread's model, through the control socket.
  bool Verify() {
    for (int axis = 0; axis < axes_; ++axis)
      for (int i = 0; i < kPoolSize; ++i) {
        const std::string answer = Emu("get " + std::to_string(card_) + " " + std::to_string(kPoolFirst + i) +
                                       " " + std::to_string(axis));
        const std::int64_t want = SignExtend48(At(kPoolFirst + i, axis));
        if (answer != "ok " + std::to_string(want)) {
          s_.Fail("card " + std::to_string(card_) + " parameter " + std::to_string(kPoolFirst + i) +
                  " axis " + std::to_string(axis) + " holds '" + answer + "', written " +
                  std::to_string(want));
          return false;
        }
      }
    for (int fifo = 1; fifo <= 3; ++fifo) {
      const std::string answer = Emu("fill " + std::to_string(card_) + " " + std::to_string(fifo));
      if (answer != "ok 0") {
        s_.Fail("card " + std::to_string(card_) + " FIFO " + std::to_string(fifo) +
                " still holds entries: " + answer);
        return false;
      }
    }
    return true;
  }

 private:
  static std::int64_t SignExtend48(std::uint64_t v) {
    v &= kMask48;
    if (v & 0x8000'0000'0000ull) v |= ~kMask48;
    return static_cast<std::int64_t>(v);
  }
  std::uint64_t &At(int address, int axis) {
    return model_[static_cast<std::size_t>(axis) * kPoolSize +
                  static_cast<std::size_t>(address - kPoolFirst)];
  }
  void Store(int address, int axis, int width, std::uint64_t value) {
    const std::uint64_t mask = (std::uint64_t{1} << (16 * width)) - 1;
    std::uint64_t &v = At(address, axis);
    v = (v & ~mask) | (value & mask);
  }
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  int Address() { return Pick(kPoolFirst, kPoolFirst + kPoolSize - 1); }
  int Axis() { return Pick(0, axes_ - 1); }
  std::uint64_t Bits() { return rng_(); }

  Fault Draw(Op op) {
    Fault f;
    if (std::uniform_real_distribution<double>(0, 1)(rng_) >= s_.opt.fault_rate) return f;
    // short-reply touches read replies only; a write would leave it standing.
    const int kinds = op == Op::kRead ? 7 : 6;
    static constexpr FaultKind kWriteKinds[] = {FaultKind::kDrop,     FaultKind::kBadChecksum,
                                                FaultKind::kWrongSeq, FaultKind::kLateDuplicate,
                                                FaultKind::kForeign,  FaultKind::kStatus};
    static constexpr FaultKind kReadKinds[] = {
        FaultKind::kDrop,    FaultKind::kBadChecksum, FaultKind::kWrongSeq,  FaultKind::kLateDuplicate,
        FaultKind::kForeign, FaultKind::kStatus,      FaultKind::kShortReply};
    f.kind = (op == Op::kRead ? kReadKinds : kWriteKinds)[Pick(0, kinds - 1)];
    f.count = Pick(1, 3);
    switch (f.kind) {
      case FaultKind::kLateDuplicate:
        f.count = 1;  // one reply per call is held back
        break;
      case FaultKind::kForeign:
        f.count = Pick(1, 8);
        break;
      case FaultKind::kStatus: {
        static constexpr std::uint16_t kWords[] = {0x1, 0x2, 0x4, 0x3, 0x5, 0x6};
        const int pick = Pick(0, 8);
        if (pick < 6) {
          f.word = kWords[pick];
        } else if (pick < 8) {
          f.word = static_cast<std::uint16_t>(1u << Pick(3, 15));  // one of the bits with no meaning
        } else {
          f.word = static_cast<std::uint16_t>(Pick(1, 0xFFFF));
        }
        break;
      }
      default:
        break;
    }
    // A counted fault hits as many replies as the call takes, no more: the
    // rest would stand for the next call.
    if (f.kind != FaultKind::kForeign) f.count = std::min(f.count, Predict(op, f).sends);
    return f;
  }

  static bool LosesReply(FaultKind k) {
    return k == FaultKind::kDrop || k == FaultKind::kBadChecksum || k == FaultKind::kWrongSeq;
  }

  bool Check(bool ok, const std::string &what) {
    if (!ok) s_.Fail("card " + std::to_string(card_) + ": " + what);
    return ok;
  }

  // One call with its fault; false when a check failed.
  bool OneCall() {
    const int kind = Pick(0, 99);
    const Op op = kind < 50 ? Op::kWrite : Op::kRead;
    const Fault fault = Draw(op);
    const Expected want = Predict(op, fault);
    const std::string label = Label(fault) + (op == Op::kRead ? " / read" : " / write");
    if (fault.kind != FaultKind::kNone) {
      const std::string answer = Emu(ArmCommand(card_, fault));
      if (!Check(answer == "ok", "'" + ArmCommand(card_, fault) + "' answered '" + answer + "'"))
        return false;
      ++faulted_;
    }

    std::int32_t status = -1;
    std::string call;
    std::string bad;  // a wrong value or a touched output
    double ms = 0;
    auto timed = [&](auto &&fn) {
      const auto t0 = Clock::now();
      status = fn();
      ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      max_call_ms_ = std::max(max_call_ms_, ms);
      // Calls of the other threads on the adapter may come first: a gross excess only.
      const double gross = kExchangeBoundMs * 2 * s_.opt.threads + 1000;
      if (ms > gross) bad = "took " + std::to_string(ms) + " ms, more than " + std::to_string(gross) + " ms";
    };

    if (kind < 25) {  // single write of width 1, 2 or 3
      const int address = Address(), axis = Axis(), width = Pick(1, 3);
      const std::uint64_t v = Bits();
      call = "SetParam" + std::to_string(16 * width);
      timed([&] {
        if (width == 1) return QEL_SetParam16(h_, address, static_cast<std::uint16_t>(v), axis, 0);
        if (width == 2) return QEL_SetParam32(h_, address, static_cast<std::int32_t>(v), axis, 0);
        return QEL_SetParam48(h_, address, SignExtend48(v), axis, 0);
      });
      if (want.executed) Store(address, axis, width, v);
    } else if (kind < 37) {  // a batch of writes
      std::vector<ParamItem> items(static_cast<std::size_t>(Pick(1, 12)));
      for (auto &it : items) {
        it.address = static_cast<std::int16_t>(Address());
        it.axis = static_cast<std::uint16_t>(Axis());
        it.width = static_cast<std::uint16_t>(Pick(1, 3));
        it.value = static_cast<std::int64_t>(Bits());
      }
      call = "SetMulParam(" + std::to_string(items.size()) + ")";
      timed([&] { return QEL_SetMulParam(h_, items.data(), static_cast<std::int32_t>(items.size()), 0); });
      if (want.executed)
        for (const auto &it : items)
          Store(it.address, it.axis, it.width, static_cast<std::uint64_t>(it.value));
    } else if (kind < 44) {  // one bit
      const int address = Address(), axis = Axis(), bit = Pick(0, 15), level = Pick(0, 1);
      call = "SetParamBit";
      timed([&] { return QEL_SetParamBit(h_, address, bit, level, axis, 0); });
      if (want.executed) {
        std::uint64_t &v = At(address, axis);
        v = level ? (v | (1u << bit)) : (v & ~std::uint64_t{1u << bit});
      }
    } else if (kind < 50) {  // a FIFO wait that holds already: it must leave the FIFO at once
      const int address = Address(), axis = Axis(), fifo = Pick(1, 3);
      const auto mask = static_cast<std::uint16_t>(Bits());
      const auto value = static_cast<std::uint16_t>(At(address, axis) & mask);
      call = "WaitParamMask";
      timed([&] { return QEL_WaitParamMask(h_, address, mask, value, 100, axis, fifo); });
    } else if (kind < 70) {  // single read
      const int address = Address(), axis = Axis(), width = Pick(1, 3);
      const std::uint64_t have = At(address, axis);
      call = "GetParam" + std::to_string(16 * width);
      if (width == 1) {
        std::uint16_t out = 0xA5C3;
        timed([&] { return QEL_GetParam16(h_, address, &out, axis); });
        if (out != (status == QEL_OK ? static_cast<std::uint16_t>(have) : 0xA5C3))
          bad = "value " + std::to_string(out);
      } else if (width == 2) {
        std::int32_t out = 0x5A5AC3C3;
        timed([&] { return QEL_GetParam32(h_, address, &out, axis); });
        if (out !=
            (status == QEL_OK ? static_cast<std::int32_t>(static_cast<std::uint32_t>(have)) : 0x5A5AC3C3))
          bad = "value " + std::to_string(out);
      } else {
        std::int64_t out = 0x1234'5678'9ABC'DEF0;
        timed([&] { return QEL_GetParam48(h_, address, &out, axis); });
        if (out != (status == QEL_OK ? SignExtend48(have) : 0x1234'5678'9ABC'DEF0))
          bad = "value " + std::to_string(out);
      }
    } else {  // a random item set
      std::vector<ParamItem> items(static_cast<std::size_t>(Pick(1, 24)));
      for (auto &it : items) {
        it.address = static_cast<std::int16_t>(Address());
        it.axis = static_cast<std::uint16_t>(Axis());
        it.width = static_cast<std::uint16_t>(Pick(1, 3));
        it.value = static_cast<std::int64_t>(Bits());  // the canary
      }
      const std::vector<ParamItem> before = items;
      call = "GetMulParam(" + std::to_string(items.size()) + ")";
      timed([&] { return QEL_GetMulParam(h_, items.data(), static_cast<std::int32_t>(items.size())); });
      for (std::size_t i = 0; i < items.size() && bad.empty(); ++i) {
        ParamItem expect = before[i];
        if (status == QEL_OK) {
          const unsigned w = before[i].width;
          std::uint64_t v = static_cast<std::uint64_t>(before[i].value);
          const std::uint64_t mask = (std::uint64_t{1} << (16 * w)) - 1;
          v = (v & ~mask) | (At(before[i].address, before[i].axis) & mask);
          expect.value = w == 3 ? SignExtend48(v) : static_cast<std::int64_t>(v);
        }
        if (std::memcmp(&expect, &items[i], sizeof expect) != 0)
          bad = "item " + std::to_string(i) + " holds " + std::to_string(items[i].value) + ", expected " +
                std::to_string(expect.value);
      }
    }

    // The requests the card took for this call.
    const std::string taken = Emu("requests " + std::to_string(card_));
    const std::uint64_t before = requests_;
    requests_ = taken.rfind("ok ", 0) == 0 ? std::strtoull(taken.c_str() + 3, nullptr, 10) : before;
    const auto sends = static_cast<int>(requests_ - before);
    // A write sent again after a time-out has one capture read (40 ms) for
    // its reply (the wait count is not reset by a resend).  On a loaded host
    // the card's process may miss it: the call then ends as if one more reply
    // had been lost, and that reply comes late (taken by the last resend, or
    // dropped by the next call).  Such calls are counted, not failed.
    bool late = false;
    if ((status != want.status || sends != want.sends) && op == Op::kWrite && LosesReply(fault.kind)) {
      for (Fault more = fault; !late && ++more.count <= kAttempts;) {
        const Expected e = Predict(op, more);
        late = e.status == status && e.sends == sends;
      }
    }
    ++tally_[label + (late ? " (late reply)" : "")][status];
    if (late) ++late_;
    if (sends > 1) {
      const int cause = ResendCauseOf(op, fault);
      if (late || cause < 0)
        late_resends_ += static_cast<std::uint64_t>(sends - 1);
      else
        resends_[static_cast<std::size_t>(cause)] += static_cast<std::uint64_t>(sends - 1);
    }
    char took[32];
    std::snprintf(took, sizeof took, "%.1f", ms);
    const std::string where =
        call + " with fault '" + Label(fault) + "' (" + std::to_string(sends) + " sent, " + took + " ms)";
    if (!Check(status == want.status || late,
               where + ": status " + std::to_string(status) + ", expected " + std::to_string(want.status)))
      return false;
    if (!Check(bad.empty(), where + ": " + bad)) return false;
    if (!Check(sends == want.sends || late, where + ": the card took " + std::to_string(sends) +
                                                " requests (" + taken + "), the rules allow " +
                                                std::to_string(want.sends)))
      return false;
    if (fault.kind != FaultKind::kNone) {
      const std::string left = Emu("card " + std::to_string(card_) + " faults");
      std::istringstream in(left);
      std::vector<std::string> w;
      for (std::string t; in >> t;) w.push_back(t);
      bool used_up = w.size() >= 4 && w[0] == "ok" && w[1] == "status" && w[3] == "0";
      for (std::size_t i = 4; used_up && i + 1 < w.size(); i += 2)
        used_up = w[i] == "foreign" || w[i + 1] == "0";
      if (!Check(used_up, where + ": the fault was not used up: " + left)) return false;
      if (fault.kind == FaultKind::kForeign &&
          !Check(Emu("card " + std::to_string(card_) + " foreign 0") == "ok",
                 "cannot stop the foreign frames"))
        return false;
    }
    return true;
  }

  Shared &s_;
  int card_;
  QELHandle h_;
  int axes_;
  std::mt19937_64 rng_;
  std::vector<std::uint64_t> model_;  // the pool of every axis, 48 bits each
  std::map<std::string, std::map<std::int32_t, long>> tally_;
  long faulted_ = 0;
  double max_call_ms_ = 0;
  long late_ = 0;               // writes whose resend's reply came after its read
  std::uint64_t requests_ = 0;  // requests the card has taken
  std::uint64_t requests_at_start_ = 0;
  std::uint64_t resends_[5] = {};   // resends the faults gave, by link health cause
  std::uint64_t late_resends_ = 0;  // resends of calls with a late reply (any cause)
};

int Fail(const std::string &why) {
  std::printf("qel_soak: FAILED: %s\n", why.c_str());
  std::fflush(stdout);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  Shared s;
  if (!ParseOptions(argc, argv, s.opt)) {
    Usage(stderr);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string why;
  if (!qelpeer::InTestNamespace(why))
    return Fail("not in the test namespace: " + why + " (use scripts/soak)");
  if (Emu("reset") != "ok" || Emu("reset-cards") != "ok")
    return Fail("qelemu does not answer on its control socket (QEL_EMU_CONTROL)");

  const Figures at_start = Sample();
  const auto names = qelpeer::ListAdapters();
  const auto pos = std::find(names.begin(), names.end(), std::string(qelpeer::TestAdapterName()));
  if (pos == names.end())
    return Fail("the adapter " + std::string(qelpeer::TestAdapterName()) + " is not listed");
  const auto adapter = static_cast<std::int32_t>(pos - names.begin());

  std::vector<QELHandle> handles(static_cast<std::size_t>(s.opt.threads), nullptr);
  std::vector<Worker> workers;
  workers.reserve(handles.size());
  for (int i = 0; i < s.opt.threads; ++i) {
    const std::int32_t st = QEL_Open(&handles[static_cast<std::size_t>(i)], adapter, i);
    if (st != QEL_OK)
      return Fail("card " + std::to_string(i) + " does not open (status " + std::to_string(st) +
                  "); qelemu must serve cards 0.." + std::to_string(s.opt.threads - 1));
    const std::string axes = Emu("get " + std::to_string(i) + " 634 0");
    workers.emplace_back(s, i, handles[static_cast<std::size_t>(i)],
                         axes.rfind("ok ", 0) == 0 ? std::atoi(axes.c_str() + 3) : 1);
  }

  std::printf("qel_soak: %d threads on cards 0-%d, %ld calls%s, fault rate %g, seed %" PRIu64 "\n",
              s.opt.threads, s.opt.threads - 1, s.opt.exchanges,
              s.opt.seconds > 0 ? (" or " + std::to_string(s.opt.seconds) + " s").c_str() : "",
              s.opt.fault_rate, s.opt.seed);
  const auto t0 = Clock::now();
  if (s.opt.seconds > 0)
    s.deadline =
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.opt.seconds));
  std::vector<std::thread> threads;
  for (auto &w : workers) threads.emplace_back([&w] { w.Run(); });

  // Warm-up: a tenth of the run.
  Figures after_warmup{};
  bool warm = false;
  long last_report = 0;
  while (s.done < s.opt.exchanges && !s.stop && Clock::now() < s.deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!warm && (s.done >= s.opt.exchanges / 10 || (s.opt.seconds > 0 && elapsed >= s.opt.seconds / 10))) {
      after_warmup = Sample();
      warm = true;
    }
    if (s.opt.exchanges >= 100000 && s.done - last_report >= s.opt.exchanges / 20) {
      last_report = s.done;
      std::printf("qel_soak: %ld calls, %.0f s\n", last_report, elapsed);
    }
    if (s.claimed >= s.opt.exchanges + s.opt.threads) break;
  }
  for (auto &t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  const Figures at_end = Sample();
  if (!warm) after_warmup = at_end;
  if (s.failure.empty())
    for (auto &w : workers)
      if (!w.Verify()) break;
  for (QELHandle h : handles) QEL_Close(h);
  Emu("reset");

  const long calls = s.done;
  std::printf("calls: %ld in %.1f s, %.0f per second; %ld with a fault\n", calls, elapsed,
              elapsed > 0 ? static_cast<double>(calls) / elapsed : 0.0, s.faulted);
  std::printf("%-38s %s\n", "fault / call", "status: calls");
  for (const auto &[label, statuses] : s.tally) {
    std::string row;
    for (const auto &[status, n] : statuses) row += " " + std::to_string(status) + ":" + std::to_string(n);
    std::printf("%-38s%s\n", label.c_str(), row.c_str());
  }
  std::printf("late replies: %ld (a resend after a time-out missed its one 40 ms read)\n", s.late);
  std::printf(
      "max call: %.1f ms (one exchange takes at most %.0f ms; calls of other threads may come first)\n",
      s.max_call_ms, kExchangeBoundMs);
  std::printf("rss KiB: start %ld, after warm-up %ld, end %ld\n", at_start.rss_kib, after_warmup.rss_kib,
              at_end.rss_kib);
  std::printf("open fds: start %ld, after warm-up %ld, end %ld\n", at_start.fds, after_warmup.fds,
              at_end.fds);

  if (!s.failure.empty()) return Fail(s.failure);
  // A few late replies come from a loaded host; many would be a fault of the resend.
  if (s.late > 5 + s.faulted / 10)
    return Fail(std::to_string(s.late) + " late replies in " + std::to_string(s.faulted) +
                " calls with a fault");
  // A thread's control socket may be open while the warm-up figure is taken, never at the end.
  if (at_end.fds > after_warmup.fds)
    return Fail("open file descriptors grew from " + std::to_string(after_warmup.fds) + " to " +
                std::to_string(at_end.fds));
#ifndef QEL_SOAK_SANITIZED  // sanitizers keep freed memory in quarantine: no flat line to expect
  const long allowed = std::max(2048L, after_warmup.rss_kib / 10);
  if (at_end.rss_kib - after_warmup.rss_kib > allowed)
    return Fail("resident memory grew from " + std::to_string(after_warmup.rss_kib) + " KiB to " +
                std::to_string(at_end.rss_kib) + " KiB after warm-up");
#endif
  std::printf("qel_soak: ok\n");
  return 0;
}
