// Resends, time-outs and the status table, counted in sends and empty reads
// (a refused frame sets the wait count to its refusal code: a wrong sequence
// byte leaves four empty reads, a bad header checksum six);
// replies that must never be taken for the answer.
#include "link/exchange.h"

#include "fixture.h"

namespace qeltest {
namespace {

enum class Op { kWrite, kRead };

struct ExchangeCase {
  const char *name;
  Op op;
  qelemu::Faults faults;
  int32_t status;
  int sends;
  int empty_reads;  // -1: not checked
};

qelemu::Faults Status(uint16_t word, int count) { return {.status_word = word, .status_count = count}; }
qelemu::Faults Drop(int k) { return {.drop = k}; }
qelemu::Faults BadChecksum(int k) { return {.bad_checksum = k}; }
qelemu::Faults WrongSeq(int k) { return {.wrong_sequence = k}; }
qelemu::Faults Short(int k) { return {.short_reply = k}; }
qelemu::Faults Foreign(int n) { return {.foreign_frames = n}; }

class ExchangeTest : public CardTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeTest, StatusSendsAndReads) {
  const ExchangeCase &c = GetParam();
  QELHandle h = Open();
  ASSERT_NE(h, nullptr);
  emu.set_param(0, 307, 0, 0x4242);
  SetFaults(c.faults);
  const int sends0 = Sends();
  const int empty0 = EmptyReads();
  uint16_t v = 0;
  const int32_t status =
      c.op == Op::kWrite ? QEL_SetParam16(h, 307, 0x99, 0, 0) : QEL_GetParam16(h, 307, &v, 0);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(Sends() - sends0, c.sends);
  if (c.empty_reads >= 0) {
    EXPECT_EQ(EmptyReads() - empty0, c.empty_reads);
  }
  if (c.op == Op::kRead && status == QEL_OK) {
    EXPECT_EQ(v, 0x4242);
  }
  if (c.op == Op::kRead && status != QEL_OK) {
    EXPECT_EQ(v, 0);  // output left alone on failure
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ExchangeTest,
    ::testing::Values(ExchangeCase{"WriteAcked", Op::kWrite, {}, QEL_OK, 1, 0},
                      ExchangeCase{"WriteStatus4Succeeds", Op::kWrite, Status(4, 1), QEL_OK, 1, 0},
                      ExchangeCase{"WriteOtherBitsSucceed", Op::kWrite, Status(0xFFF8, 1), QEL_OK, 1, 0},
                      ExchangeCase{"WriteBit0ThreeTimes", Op::kWrite, Status(1, 3), QEL_ENOREPLY, 3, 0},
                      ExchangeCase{"WriteBit0Once", Op::kWrite, Status(1, 1), QEL_OK, 2, 0},
                      ExchangeCase{"WriteBit1GivesUp", Op::kWrite, Status(2, 1), QEL_ECARDREFUSED, 1, 0},
                      ExchangeCase{"WriteBit1WinsOverBit0", Op::kWrite, Status(3, 1), QEL_ECARDREFUSED, 1, 0},
                      ExchangeCase{"WriteSilentCard", Op::kWrite, Drop(100), QEL_ENOREPLY, 3, 8},
                      ExchangeCase{"WriteOneLostAck", Op::kWrite, Drop(1), QEL_OK, 2, 6},
                      ExchangeCase{"WriteBadChecksumDropped", Op::kWrite, BadChecksum(1), QEL_OK, 2, 6},
                      ExchangeCase{"WriteWrongSequenceDropped", Op::kWrite, WrongSeq(1), QEL_OK, 2, 4},
                      ExchangeCase{"WriteForeignFramesIgnored", Op::kWrite, Foreign(3), QEL_OK, 1, 0},
                      ExchangeCase{"ReadOk", Op::kRead, {}, QEL_OK, 1, 0},
                      ExchangeCase{"ReadStatus4Resent", Op::kRead, Status(4, 1), QEL_OK, 2, 0},
                      ExchangeCase{"ReadStatus4ThreeTimes", Op::kRead, Status(4, 3), QEL_ENOREPLY, 3, 0},
                      ExchangeCase{"ReadBit0ThreeTimes", Op::kRead, Status(1, 3), QEL_ENOREPLY, 3, 0},
                      ExchangeCase{"ReadBit1GivesUp", Op::kRead, Status(2, 1), QEL_ECARDREFUSED, 1, 0},
                      ExchangeCase{"ReadSilentCardNotResent", Op::kRead, Drop(100), QEL_ENOREPLY, 1, 6},
                      ExchangeCase{"ReadBadChecksumThenSilence", Op::kRead, BadChecksum(1), QEL_ENOREPLY, 1,
                                   6},
                      ExchangeCase{"ReadShortReplyResent", Op::kRead, Short(1), QEL_OK, 2, 0},
                      ExchangeCase{"ReadShortReplyThreeTimes", Op::kRead, Short(3), QEL_ENOREPLY, 3, 0},
                      ExchangeCase{"ReadForeignFramesIgnored", Op::kRead, Foreign(5), QEL_OK, 1, 0}),
    [](const ::testing::TestParamInfo<ExchangeCase> &p) { return std::string(p.param.name); });

class LinkFaultTest : public CardTest {};

TEST_F(LinkFaultTest, LateDuplicateOfEarlierReplyIsNotTakenForTheNext) {
  QELHandle h = Open();
  emu.set_param(0, 307, 0, 111);
  emu.set_param(0, 308, 0, 222);
  SetFaults({.late_duplicate = 1});
  uint16_t a = 0, b = 0;
  ASSERT_EQ(QEL_GetParam16(h, 307, &a, 0), QEL_OK);
  ASSERT_EQ(QEL_GetParam16(h, 308, &b, 0), QEL_OK);  // the stale 111 arrives first and is refused
  EXPECT_EQ(a, 111);
  EXPECT_EQ(b, 222);
}

TEST_F(LinkFaultTest, ValueChecksumErrorIsResentAndNeverStored) {
  QELHandle h = Open();
  emu.set_param(0, 307, 0, 0x1234);
  ParamItem item{307, 0, 1, 0x5555};
  net.With(kDev, [](EmuTransport::Wire &w) { return w.corrupt_values = 1; });
  const int before = Sends();
  ASSERT_EQ(QEL_GetMulParam(h, &item, 1), QEL_OK);
  EXPECT_EQ(Sends() - before, 2);
  EXPECT_EQ(int64_t{item.value}, 0x1234);

  net.With(kDev, [](EmuTransport::Wire &w) { return w.corrupt_values = 3; });
  item.value = 0x5555;
  EXPECT_EQ(QEL_GetMulParam(h, &item, 1), QEL_ENOREPLY);
  EXPECT_EQ(int64_t{item.value}, 0x5555);  // a refused reply never reaches the caller's items
}

TEST_F(LinkFaultTest, ServiceExchangesAreSentOnceAndIgnoreTheStatusWord) {
  using qel::link::ServiceMode;
  QELHandle h = Open();
  uint16_t out[3] = {0x0A0B, 0x0C0D, 0x0E0F};
  ASSERT_EQ(qel::link::ServiceTransaction(h, 2, out, 3, ServiceMode::kSend), QEL_OK);
  Bytes f = LastSent();
  EXPECT_EQ(f.size(), 64u);
  EXPECT_EQ(f[15], 2);
  EXPECT_EQ(f[16], 3);  // words sent
  EXPECT_EQ(f[17], 0);  // words asked back
  EXPECT_TRUE(StartsWith(Bytes(f.begin() + 20, f.end()), Hex("0B 0A 0D 0C 0F 0E")));

  uint16_t in[4] = {1, 2, 3, 4};
  ASSERT_EQ(qel::link::ServiceTransaction(h, 14, in, 4, ServiceMode::kFetch), QEL_OK);
  f = LastSent();
  EXPECT_EQ(f[16], 0);
  EXPECT_EQ(f[17], 4);
  EXPECT_EQ(in[3], 0);  // the card model answers service fetches with zero words

  uint16_t word = 0x00A5;
  SetFaults(Status(1, 1));  // not examined on service replies
  const int before = Sends();
  ASSERT_EQ(qel::link::ServiceByteExchange(h, &word), QEL_OK);
  f = LastSent();
  EXPECT_EQ(Sends() - before, 1);
  EXPECT_EQ(f[15], 15);
  EXPECT_EQ((std::vector<uint8_t>{f[16], f[17], f[20], f[21]}), (std::vector<uint8_t>{1, 1, 0xA5, 0x00}));
  EXPECT_EQ(word, 0);  // replaced by the word the card sent back

  SetFaults(Drop(100));
  const int sends0 = Sends();
  const int empty0 = EmptyReads();
  EXPECT_EQ(qel::link::ServiceByteExchange(h, &word), QEL_ENOREPLY);
  EXPECT_EQ(Sends() - sends0, 1);  // never resent
  EXPECT_EQ(EmptyReads() - empty0, 6);
  EXPECT_EQ(qel::link::ServiceTransaction(nullptr, 2, out, 1, ServiceMode::kSend), QEL_EHANDLE);
}

TEST_F(LinkFaultTest, SendFailures) {
  QELHandle h = Open();
  net.With(kDev, [](EmuTransport::Wire &w) { return w.fail_sends = 1; });
  EXPECT_EQ(QEL_SetParam16(h, 307, 1, 0, 0), QEL_ESEND);
  net.With(kDev, [](EmuTransport::Wire &w) { return w.fail_sends = 1; });
  uint16_t v = 0;
  EXPECT_EQ(QEL_GetParam16(h, 307, &v, 0), QEL_ESEND);
  // A resend that cannot be sent ends with the outcome of the attempt before.
  SetFaults(Status(1, 1));
  net.With(kDev, [](EmuTransport::Wire &w) { return w.fail_sends = 0; });
  const int before = Sends();
  EXPECT_EQ(QEL_SetParam16(h, 307, 1, 0, 0), QEL_OK);
  EXPECT_EQ(Sends() - before, 2);
}

TEST_F(LinkFaultTest, CaptureErrorsAreBounded) {
  QELHandle h = Open();
  net.With(kDev, [](EmuTransport::Wire &w) { return w.read_errors = 5; });
  EXPECT_EQ(QEL_SetParam16(h, 307, 1, 0, 0), QEL_OK);  // a few errors are read through
  net.With(kDev, [](EmuTransport::Wire &w) { return w.read_errors = 1000000; });
  const int before = Sends();
  EXPECT_EQ(QEL_SetParam16(h, 307, 1, 0, 0), QEL_ENOREPLY);
  EXPECT_EQ(Sends() - before, 1);
  uint16_t v = 0;
  EXPECT_EQ(QEL_GetParam16(h, 307, &v, 0), QEL_ENOREPLY);
  net.With(kDev, [](EmuTransport::Wire &w) { return w.read_errors = 0; });
}

TEST_F(LinkFaultTest, EndlessForeignTrafficCannotHoldAnExchange) {
  QELHandle h = Open();
  net.With(kDev, [](EmuTransport::Wire &w) { return w.endless_foreign = true; });
  EXPECT_EQ(QEL_SetParam16(h, 307, 1, 0, 0), QEL_ENOREPLY);
  uint16_t v = 9;
  EXPECT_EQ(QEL_GetParam16(h, 307, &v, 0), QEL_ENOREPLY);
  EXPECT_EQ(v, 9);
  net.With(kDev, [](EmuTransport::Wire &w) { return w.endless_foreign = false; });
  EXPECT_EQ(QEL_SetParam16(h, 307, 1, 0, 0), QEL_OK);
}

}  // namespace
}  // namespace qeltest
