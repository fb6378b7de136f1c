// What one injected card fault must give a call: its status, the requests it
// sends and whether the card carried the request out.  The rules: a write
// (parameter writes, bit writes, wait commands) is sent up to three times,
// again after a time-out or a reply with status bit 0; status bit 1 ends it at
// once; any other status word is success.  A read is never resent after a
// time-out, is resent after a reply with status bit 0 or 2 or with unusable
// values, and ends at once on status bit 1.  A dropped reply, a reply with a
// bad header checksum and one with a wrong sequence byte all end in a
// time-out; a late duplicate and foreign frames change nothing.  The card
// carries out every request whose reply carries neither bit 0 nor bit 1.
#pragma once

#include <qelnet.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace qelsoak {

enum class FaultKind {
  kNone,
  kDrop,
  kBadChecksum,
  kWrongSeq,
  kLateDuplicate,
  kShortReply,
  kForeign,
  kStatus
};

// The card model's control command of each kind ("drop K", "status WORD K", ...).
struct FaultName {
  FaultKind kind;
  const char *command;
};
inline constexpr FaultName kFaultNames[] = {
    {FaultKind::kDrop, "drop"},
    {FaultKind::kBadChecksum, "bad-checksum"},
    {FaultKind::kWrongSeq, "wrong-seq"},
    {FaultKind::kLateDuplicate, "late-duplicate"},
    {FaultKind::kShortReply, "short-reply"},
    {FaultKind::kForeign, "foreign"},
    {FaultKind::kStatus, "status"},
};

// One fault: `count` upcoming replies are hit (foreign: frames before every
// reply); `word` is the status word of a status fault.
struct Fault {
  FaultKind kind = FaultKind::kNone;
  int count = 0;
  std::uint16_t word = 0;
};

enum class Op { kWrite, kRead };

struct Expected {
  std::int32_t status = QEL_ENOREPLY;
  int sends = 0;          // requests on the wire
  bool executed = false;  // the card carried the request out at least once
};

inline constexpr int kAttempts = 3;
inline constexpr std::uint16_t kBitResend = 0x1;
inline constexpr std::uint16_t kBitRefused = 0x2;
inline constexpr std::uint16_t kBitReadResend = 0x4;

inline Expected Predict(Op op, const Fault &f) {
  Expected e;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    e.sends = attempt;
    const bool hit = attempt <= f.count;
    const bool lost = hit && (f.kind == FaultKind::kDrop || f.kind == FaultKind::kBadChecksum ||
                              f.kind == FaultKind::kWrongSeq);
    const std::uint16_t status = hit && f.kind == FaultKind::kStatus ? f.word : 0;
    const bool cut = hit && f.kind == FaultKind::kShortReply && op == Op::kRead;
    if ((status & (kBitResend | kBitRefused)) == 0) e.executed = true;
    if (lost && op == Op::kRead) {
      e.status = QEL_ENOREPLY;
      return e;
    }
    if (lost) continue;
    if (status & kBitRefused) {
      e.status = QEL_ECARDREFUSED;
      return e;
    }
    if (status & kBitResend) continue;
    if (op == Op::kRead && ((status & kBitReadResend) || cut)) continue;
    e.status = QEL_OK;
    return e;
  }
  e.status = QEL_ENOREPLY;
  return e;
}

// The control command that injects f on card `card` ("card 2 drop 1"); empty for no fault.
inline std::string ArmCommand(int card, const Fault &f) {
  if (f.kind == FaultKind::kNone) return "";
  std::ostringstream s;
  s << "card " << card << ' ';
  for (const auto &n : kFaultNames)
    if (n.kind == f.kind) s << n.command;
  if (f.kind == FaultKind::kStatus) s << " 0x" << std::hex << f.word << std::dec;
  s << ' ' << f.count;
  return s.str();
}

// A fault from its control command ("drop 1", "status 0x1 3", "" for none);
// false for anything else.
inline bool ParseFault(std::string_view text, Fault &f) {
  std::istringstream in{std::string(text)};
  std::string name;
  f = Fault{};
  if (!(in >> name)) return true;
  for (const auto &n : kFaultNames)
    if (name == n.command) f.kind = n.kind;
  if (f.kind == FaultKind::kNone) return false;
  if (f.kind == FaultKind::kStatus) {
    std::string word;
    if (!(in >> word)) return false;
    f.word = static_cast<std::uint16_t>(std::stoul(word, nullptr, 0));
    f.count = 1;
    in >> f.count;
    return true;
  }
  return static_cast<bool>(in >> f.count);
}

}  // namespace qelsoak
