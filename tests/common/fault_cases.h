// The card's faults and what the library makes of them: one table of cases,
// run by the in-process tests (the card model behind the transport seam) and
// by the network tests (qelemu behind a veth pair).  Both harnesses inject the
// faults with the card model's own control commands ("drop 1", "status 0x1 3")
// and one runner checks every case the same way.
//
// The rules the table holds: a write is sent up to three times, after a
// time-out or a reply with status bit 0; status bit 1 ends it at once; any
// other status word is success.  A read is never resent after a time-out, but
// is resent after a reply with status bit 0 or 2 or with unusable values.  A
// refused frame (wrong checksum, wrong sequence byte, another station) is
// dropped and sets the wait count to its refusal code, so a bad header
// checksum leaves six empty reads and a wrong sequence byte four.
#pragma once

#include <gtest/gtest.h>
#include <qelnet.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "frames.h"

namespace qeltest {

enum class FaultOp { kWrite, kRead };

struct FaultCase {
  const char *name;
  const char *faults;   // a control command of the card model, or "" for none
  FaultOp op;           // QEL_SetParam16 or QEL_GetParam16 of kFaultAddress
  std::int32_t status;  // what the library returns
  std::size_t sends;    // requests on the wire
  bool executed;        // writes: the card took the value (a reply with status bit 0 or 1 refuses it)
  int empty_reads;      // capture reads that came back empty (only the in-process harness sees them)
};

// clang-format off
inline constexpr FaultCase kFaultCases[] = {
  // name                          faults              op               status            sends executed empty
  {"WriteAcked",                   "",                 FaultOp::kWrite, QEL_OK,           1, true,  0},
  {"WriteStatus4Succeeds",         "status 0x4 1",     FaultOp::kWrite, QEL_OK,           1, true,  0},
  {"WriteStatus8Succeeds",         "status 0x8 1",     FaultOp::kWrite, QEL_OK,           1, true,  0},
  {"WriteOtherBitsSucceed",        "status 0xFFF8 1",  FaultOp::kWrite, QEL_OK,           1, true,  0},
  {"WriteBit0Once",                "status 0x1 1",     FaultOp::kWrite, QEL_OK,           2, true,  0},
  {"WriteBit0ThreeTimes",          "status 0x1 3",     FaultOp::kWrite, QEL_ENOREPLY,     3, false, 0},
  {"WriteBit1GivesUp",             "status 0x2 1",     FaultOp::kWrite, QEL_ECARDREFUSED, 1, false, 0},
  {"WriteBit1WinsOverBit0",        "status 0x3 1",     FaultOp::kWrite, QEL_ECARDREFUSED, 1, false, 0},
  {"WriteOneLostAck",              "drop 1",           FaultOp::kWrite, QEL_OK,           2, true,  6},
  {"WriteSilentCard",              "drop 3",           FaultOp::kWrite, QEL_ENOREPLY,     3, true,  8},
  {"WriteBadChecksumDropped",      "bad-checksum 1",   FaultOp::kWrite, QEL_OK,           2, true,  6},
  {"WriteWrongSequenceDropped",    "wrong-seq 1",      FaultOp::kWrite, QEL_OK,           2, true,  4},
  {"WriteWrongSequenceThreeTimes", "wrong-seq 3",      FaultOp::kWrite, QEL_ENOREPLY,     3, true,  12},
  {"WriteLateDuplicate",           "late-duplicate 1", FaultOp::kWrite, QEL_OK,           1, true,  0},
  {"WriteForeignFramesIgnored",    "foreign 3",        FaultOp::kWrite, QEL_OK,           1, true,  0},
  {"ReadOk",                       "",                 FaultOp::kRead,  QEL_OK,           1, false, 0},
  {"ReadBit0Once",                 "status 0x1 1",     FaultOp::kRead,  QEL_OK,           2, false, 0},
  {"ReadBit0ThreeTimes",           "status 0x1 3",     FaultOp::kRead,  QEL_ENOREPLY,     3, false, 0},
  {"ReadBit1GivesUp",              "status 0x2 1",     FaultOp::kRead,  QEL_ECARDREFUSED, 1, false, 0},
  {"ReadStatus4Resent",            "status 0x4 1",     FaultOp::kRead,  QEL_OK,           2, false, 0},
  {"ReadStatus4ThreeTimes",        "status 0x4 3",     FaultOp::kRead,  QEL_ENOREPLY,     3, false, 0},
  {"ReadSilentCardNotResent",      "drop 1",           FaultOp::kRead,  QEL_ENOREPLY,     1, false, 6},
  {"ReadBadChecksumThenSilence",   "bad-checksum 1",   FaultOp::kRead,  QEL_ENOREPLY,     1, false, 6},
  {"ReadWrongSequenceThenSilence", "wrong-seq 1",      FaultOp::kRead,  QEL_ENOREPLY,     1, false, 4},
  {"ReadShortReplyResent",         "short-reply 1",    FaultOp::kRead,  QEL_OK,           2, false, 0},
  {"ReadShortReplyThreeTimes",     "short-reply 3",    FaultOp::kRead,  QEL_ENOREPLY,     3, false, 0},
  {"ReadLateDuplicate",            "late-duplicate 1", FaultOp::kRead,  QEL_OK,           1, false, 0},
  {"ReadForeignFramesIgnored",     "foreign 5",        FaultOp::kRead,  QEL_OK,           1, false, 0},
};

// The late and duplicated reply of another program: another program on the
// card reads once, its reply is sent again right before the reply of the
// case's exchange, which drops it (counted in otherExchangeReplies) and takes
// its own.
inline constexpr FaultCase kPeerFaultCases[] = {
  // name                               faults              op               status  sends executed empty
  {"WriteAfterAnotherProgramsDuplicate", "late-duplicate 1", FaultOp::kWrite, QEL_OK, 1,    true,    0},
  {"ReadAfterAnotherProgramsDuplicate",  "late-duplicate 1", FaultOp::kRead,  QEL_OK, 1,    false,   0},
};
// clang-format on

inline std::string FaultCaseName(const testing::TestParamInfo<FaultCase> &p) { return p.param.name; }
inline void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name << " ('" << c.faults << "')"; }

// The card and parameter of every case: the card holds kFaultOld before it, a
// write sends kFaultNew.
inline constexpr int kFaultCard = 0;
inline constexpr int kFaultAddress = 150;
inline constexpr int kFaultAxis = 1;
inline constexpr std::uint16_t kFaultOld = 0x1111;
inline constexpr std::uint16_t kFaultNew = 0x4242;
// After each case a read of another parameter must get that parameter's value
// at its first send: nothing left over from the case (a late duplicate, a
// stale reply) is taken for its reply.
inline constexpr int kProbeAddress = 151;
inline constexpr std::uint16_t kProbeValue = 0x5151;

// What a harness gives the runner.
class FaultHarness {
 public:
  virtual ~FaultHarness() = default;
  // One control command of the card model; returns its answer ("ok", "ok VALUE", "error: ...").
  virtual std::string Control(const std::string &command) = 0;
  // Opens a window on the wire: Requests() and EmptyReads() count from here.
  virtual void Mark() = 0;
  // The requests sent to the card since Mark(), in order.
  virtual std::vector<qelwire::Bytes> Requests() = 0;
  // Empty capture reads since Mark(); -1 when the harness cannot see them.
  virtual int EmptyReads() = 0;
  // Another program (or where programs cannot be had, another handle) on
  // kFaultCard: StartPeer opens it, PeerRead makes it read kProbeAddress
  // once and tells whether it got kProbeValue.
  virtual void StartPeer() = 0;
  virtual bool PeerRead() = 0;
};

// The fault counts the card model still holds, from the answer to "faults"
// ("ok status 0x1 0 drop 0 ..."): "" when every one is used up.  The foreign
// traffic is a standing setting, not a count of replies, and is left out.
inline std::string FaultsLeft(const std::string &answer) {
  std::istringstream in(answer);
  std::vector<std::string> w;
  for (std::string t; in >> t;) w.push_back(t);
  if (w.size() < 4 || w[0] != "ok" || w[1] != "status") return "unexpected answer: " + answer;
  std::string left = w[3] != "0" ? "status " + w[2] + " " + w[3] : "";
  for (std::size_t i = 4; i + 1 < w.size(); i += 2) {
    if (w[i] != "foreign" && w[i + 1] != "0") left += (left.empty() ? "" : " ") + w[i] + " " + w[i + 1];
  }
  return left;
}

inline void SetCardParam(FaultHarness &harness, int address, std::int64_t value) {
  ASSERT_EQ(harness.Control("set " + std::to_string(kFaultCard) + " " + std::to_string(address) + " " +
                            std::to_string(kFaultAxis) + " " + std::to_string(value)),
            "ok");
}

inline std::int64_t CardParam(FaultHarness &harness, int address) {
  const std::string answer = harness.Control("get " + std::to_string(kFaultCard) + " " +
                                             std::to_string(address) + " " + std::to_string(kFaultAxis));
  EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
  return answer.size() > 3 ? std::strtoll(answer.c_str() + 3, nullptr, 10) : -1;
}

inline std::uint64_t OtherExchangeReplies(QELHandle h) {
  QELLinkHealth health{};
  health.size = sizeof health;
  EXPECT_EQ(QEL_GetLinkHealth(h, &health), QEL_OK);
  return health.otherExchangeReplies;
}

// Runs one case on h, an open handle on kFaultCard; with peer, another
// program reads once after the faults are set (kPeerFaultCases).
inline void RunFaultCase(QELHandle h, const FaultCase &c, FaultHarness &harness, bool peer = false) {
  constexpr std::uint16_t kUntouched = 0xEEEE;
  if (peer) harness.StartPeer();
  ASSERT_NO_FATAL_FAILURE(SetCardParam(harness, kFaultAddress, kFaultOld));
  ASSERT_NO_FATAL_FAILURE(SetCardParam(harness, kProbeAddress, kProbeValue));
  if (*c.faults != '\0') {
    ASSERT_EQ(harness.Control(c.faults), "ok");
  }
  const std::uint64_t others = OtherExchangeReplies(h);
  if (peer) {
    ASSERT_TRUE(harness.PeerRead()) << "the other program read a wrong value";
  }

  harness.Mark();
  std::uint16_t v = kUntouched;
  const std::int32_t status = c.op == FaultOp::kWrite
                                  ? QEL_SetParam16(h, kFaultAddress, kFaultNew, kFaultAxis, 0)
                                  : QEL_GetParam16(h, kFaultAddress, &v, kFaultAxis);
  EXPECT_EQ(status, c.status);
  const auto requests = harness.Requests();
  EXPECT_EQ(requests.size(), c.sends);
  for (const auto &r : requests) {
    EXPECT_EQ(r, requests.front()) << "a resend carries the same frame, sequence byte included";
  }
  const int empty_reads = harness.EmptyReads();
  if (empty_reads >= 0) {
    EXPECT_EQ(empty_reads, c.empty_reads);
  }
  if (c.op == FaultOp::kWrite) {
    // A lost or spoiled reply does not undo the write; a refusal means it was not taken.
    EXPECT_EQ(CardParam(harness, kFaultAddress), c.executed ? kFaultNew : kFaultOld);
  } else {
    EXPECT_EQ(v, status == QEL_OK ? kFaultOld : kUntouched) << "the output changes on success only";
  }
  EXPECT_EQ(FaultsLeft(harness.Control("faults")), "") << "the exchange must use up the faults injected";
  if (peer) {
    EXPECT_EQ(OtherExchangeReplies(h) - others, 1u) << "the other program's reply, dropped";
  }

  harness.Mark();
  std::uint16_t probe = 0;
  EXPECT_EQ(QEL_GetParam16(h, kProbeAddress, &probe, kFaultAxis), QEL_OK);
  EXPECT_EQ(probe, kProbeValue);
  EXPECT_EQ(harness.Requests().size(), 1u);
}

}  // namespace qeltest
