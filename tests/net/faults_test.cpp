// Resends and time-outs: the emulator spoils some of its replies on request
// (through its control socket) and the library must end each exchange with
// the right status after the right number of sends.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "net_support.h"

namespace qeltest {
namespace {

class Faults : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Emu("reset"), "ok");
    ASSERT_EQ(card_.open_status(), QEL_OK);
  }
  void TearDown() override {
    // Every injected fault must have been used up by the exchange under test:
    // "ok status WORD COUNT drop K bad-checksum K ..." with every count 0.
    std::istringstream answer(Emu("faults"));
    std::vector<std::string> w;
    for (std::string t; answer >> t;) w.push_back(t);
    ASSERT_GE(w.size(), 4u);
    EXPECT_EQ(w[0], "ok");
    EXPECT_EQ(w[1], "status");
    EXPECT_EQ(w[3], "0") << "status replies left over";
    for (std::size_t i = 4; i + 1 < w.size(); i += 2)
      EXPECT_EQ(w[i + 1], "0") << "fault '" << w[i] << "' left over";
    EXPECT_EQ(Emu("reset"), "ok");
  }
  QELHandle h() const { return card_.get(); }
  Card card_{kCard0};
};

enum class Op { kWrite, kRead };

struct FaultCase {
  const char *command;  // sent to the emulator before the exchange
  Op op;
  std::int32_t status;  // what the library returns
  std::size_t sends;    // requests on the wire
  bool executed;        // a write: the card took it (a reply with status bit 0 or 1 refuses it)
};

std::ostream &operator<<(std::ostream &os, const FaultCase &c) {
  return os << "'" << c.command << "' on a " << (c.op == Op::kWrite ? "write" : "read");
}

// A write is sent up to three times: after a time-out or a status-bit-0 reply;
// status bit 1 ends it at once.  A read is never resent after a time-out, but
// is resent after a reply with status bit 0 or 2 or with bad values.
const FaultCase kFaultCases[] = {
    {"drop 1", Op::kWrite, QEL_OK, 2, true},
    {"drop 3", Op::kWrite, QEL_ENOREPLY, 3, true},
    {"drop 1", Op::kRead, QEL_ENOREPLY, 1, false},
    {"status 0x1 1", Op::kWrite, QEL_OK, 2, true},
    {"status 0x1 3", Op::kWrite, QEL_ENOREPLY, 3, false},
    {"status 0x2 1", Op::kWrite, QEL_ECARDREFUSED, 1, false},
    {"status 0x4 1", Op::kWrite, QEL_OK, 1, true},
    {"status 0x8 1", Op::kWrite, QEL_OK, 1, true},
    {"status 0x1 1", Op::kRead, QEL_OK, 2, false},
    {"status 0x2 1", Op::kRead, QEL_ECARDREFUSED, 1, false},
    {"status 0x4 1", Op::kRead, QEL_OK, 2, false},
    {"status 0x4 3", Op::kRead, QEL_ENOREPLY, 3, false},
    {"bad-checksum 1", Op::kWrite, QEL_OK, 2, true},
    {"bad-checksum 1", Op::kRead, QEL_ENOREPLY, 1, false},
    {"wrong-seq 1", Op::kWrite, QEL_OK, 2, true},
    {"wrong-seq 3", Op::kWrite, QEL_ENOREPLY, 3, true},
    {"wrong-seq 1", Op::kRead, QEL_ENOREPLY, 1, false},
    {"short-reply 1", Op::kRead, QEL_OK, 2, false},
    {"short-reply 3", Op::kRead, QEL_ENOREPLY, 3, false},
};

class FaultTable : public Faults, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTable, StatusAndNumberOfSends) {
  const FaultCase &c = GetParam();
  constexpr int kAddress = 150, kAxis = 1;
  constexpr std::uint16_t kValue = 0x4242, kOld = 0x1111;
  EmuSetParam(kCard0, kAddress, kAxis, kOld);
  ASSERT_EQ(Emu(c.command), "ok");
  LogWindow log(kCard0);
  if (c.op == Op::kWrite) {
    EXPECT_EQ(QEL_SetParam16(h(), kAddress, kValue, kAxis, 0), c.status);
    // A lost or spoiled reply does not undo the write; a refusal means it was not taken.
    EXPECT_EQ(EmuParam(kCard0, kAddress, kAxis), c.executed ? kValue : kOld);
  } else {
    std::uint16_t v = 0xEEEE;
    EXPECT_EQ(QEL_GetParam16(h(), kAddress, &v, kAxis), c.status);
    EXPECT_EQ(v, c.status == QEL_OK ? kOld : 0xEEEE) << "the output changes on success only";
  }
  EXPECT_EQ(log.RequestCount(), c.sends);
  // Resends carry the same frame, sequence byte included.
  const auto requests = log.Requests();
  for (const auto &r : requests) EXPECT_EQ(r.bytes, requests.front().bytes);
}

INSTANTIATE_TEST_SUITE_P(Net, FaultTable, testing::ValuesIn(kFaultCases));

// A reply sent twice: the second copy arrives during the next exchange, carries
// the old sequence byte and must not be taken for that exchange's reply.
TEST_F(Faults, LateDuplicateIsNotMistakenForTheNextReply) {
  EmuSetParam(kCard0, 151, 0, 0x5151);
  ASSERT_EQ(Emu("late-duplicate 1"), "ok");
  LogWindow log(kCard0);
  ASSERT_EQ(QEL_SetParam16(h(), 152, 0x0001, 0, 0), QEL_OK);
  std::uint16_t v = 0;
  EXPECT_EQ(QEL_GetParam16(h(), 151, &v, 0), QEL_OK);
  EXPECT_EQ(v, 0x5151);
  EXPECT_EQ(log.RequestCount(), 2u);
}

// Other broadcast traffic before every reply (other EtherTypes, replies of
// another card with the same sequence byte, stale replies of this card) is
// dropped without costing a resend.
TEST_F(Faults, ForeignFramesAreIgnored) {
  ASSERT_EQ(Emu("foreign 8"), "ok");
  LogWindow log(kCard0);
  for (std::uint16_t i = 0; i < 4; ++i) {
    EmuSetParam(kCard0, 153, 3, 0x7000 + i);
    std::uint16_t v = 0;
    ASSERT_EQ(QEL_GetParam16(h(), 153, &v, 3), QEL_OK);
    EXPECT_EQ(v, 0x7000 + i);
    ASSERT_EQ(QEL_SetParam16(h(), 154, i, 3, 0), QEL_OK);
  }
  EXPECT_EQ(log.RequestCount(), 8u);
  ASSERT_EQ(Emu("foreign 0"), "ok");
}

}  // namespace
}  // namespace qeltest
