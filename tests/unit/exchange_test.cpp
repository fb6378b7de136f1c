// Resends, time-outs and the status table, counted in sends and empty reads:
// the shared table of card faults (tests/common/fault_cases.h), sends that
// fail, and replies that must never be taken for the answer.
#include "link/exchange.h"

#include "fault_cases.h"
#include "fixture.h"

namespace qeltest {
namespace {

// The shared fault cases on the card model behind the transport seam.
class InProcessHarness : public FaultHarness {
 public:
  InProcessHarness(qelemu::Emulator &emu, EmuTransport &net, std::string device)
      : emu_(emu), net_(net), device_(std::move(device)) {}
  std::string Control(const std::string &command) override {
    return qelemu::run_control_command(emu_, command);
  }
  void Mark() override {
    sends_ = static_cast<std::size_t>(net_.Sends(device_));
    empty_reads_ = net_.EmptyReads(device_);
  }
  std::vector<Bytes> Requests() override {
    return net_.With(device_, [this](EmuTransport::Wire &w) {
      return std::vector<Bytes>(w.sent.begin() + static_cast<std::ptrdiff_t>(sends_), w.sent.end());
    });
  }
  int EmptyReads() override { return net_.EmptyReads(device_) - empty_reads_; }
  // In one process the other program is another handle on the card.
  void StartPeer() override {
    if (peer_ == nullptr) {
      EXPECT_EQ(QEL_Open(&peer_, 0, kFaultCard), QEL_OK);
    }
  }
  bool PeerRead() override {
    std::uint16_t v = 0;
    return QEL_GetParam16(peer_, kProbeAddress, &v, kFaultAxis) == QEL_OK && v == kProbeValue;
  }
  ~InProcessHarness() override {
    if (peer_ != nullptr) QEL_Close(peer_);
  }

 private:
  QELHandle peer_ = nullptr;
  qelemu::Emulator &emu_;
  EmuTransport &net_;
  std::string device_;
  std::size_t sends_ = 0;
  int empty_reads_ = 0;
};

class CardFaults : public CardTest {
 protected:
  InProcessHarness harness{emu, net, kDev};
};

class FaultTable : public CardFaults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTable, StatusSendsAndReads) {
  QELHandle h = Open(kFaultCard);
  ASSERT_NE(h, nullptr);
  RunFaultCase(h, GetParam(), harness);
}

INSTANTIATE_TEST_SUITE_P(Rules, FaultTable, ::testing::ValuesIn(kFaultCases), FaultCaseName);

class PeerFaultTable : public FaultTable {};

TEST_P(PeerFaultTable, StatusSendsAndReads) {
  QELHandle h = Open(kFaultCard);
  ASSERT_NE(h, nullptr);
  RunFaultCase(h, GetParam(), harness, /*peer=*/true);
}

INSTANTIATE_TEST_SUITE_P(Rules, PeerFaultTable, ::testing::ValuesIn(kPeerFaultCases), FaultCaseName);

// Sends that fail, which only the in-process transport can bring about: a
// failed first send gives 1; a failed resend ends a write with the outcome of
// the attempt before it (16 after a reply with status bit 0, 3 after a
// time-out) and a read with 1.
struct SendFailureCase {
  int good_sends;  // sends that go out before one fails
  FaultCase c;
};

// clang-format off
const SendFailureCase kSendFailureCases[] = {
  // good name                              faults           op               status          sends executed empty
  {0, {"WriteFirstSendFails",             "",              FaultOp::kWrite, QEL_ESEND,      0, false, 0}},
  {0, {"ReadFirstSendFails",              "",              FaultOp::kRead,  QEL_ESEND,      0, false, 0}},
  {1, {"WriteBit0ThenResendFails",        "status 0x1 1",  FaultOp::kWrite, QEL_ECARDRETRY, 1, false, 0}},
  {2, {"WriteBit0TwiceThenResendFails",   "status 0x1 2",  FaultOp::kWrite, QEL_ECARDRETRY, 2, false, 0}},
  {1, {"WriteTimeoutThenResendFails",     "drop 1",        FaultOp::kWrite, QEL_ENOREPLY,   1, true,  6}},
  {1, {"ReadBit0ThenResendFails",         "status 0x1 1",  FaultOp::kRead,  QEL_ESEND,      1, false, 0}},
  {1, {"ReadStatus4ThenResendFails",      "status 0x4 1",  FaultOp::kRead,  QEL_ESEND,      1, false, 0}},
  {1, {"ReadShortReplyThenResendFails",   "short-reply 1", FaultOp::kRead,  QEL_ESEND,      1, false, 0}},
};
// clang-format on

void PrintTo(const SendFailureCase &c, std::ostream *os) { PrintTo(c.c, os); }

class SendFailureTable : public CardFaults, public ::testing::WithParamInterface<SendFailureCase> {};

TEST_P(SendFailureTable, StatusSendsAndReads) {
  QELHandle h = Open(kFaultCard);
  ASSERT_NE(h, nullptr);
  net.With(kDev, [&](EmuTransport::Wire &w) {
    w.sends_before_failing = GetParam().good_sends;
    return w.fail_sends = 1;
  });
  RunFaultCase(h, GetParam().c, harness);
}

INSTANTIATE_TEST_SUITE_P(Rules, SendFailureTable, ::testing::ValuesIn(kSendFailureCases),
                         [](const ::testing::TestParamInfo<SendFailureCase> &p) {
                           return std::string(p.param.c.name);
                         });

class LinkFaultTest : public CardTest {};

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
  ASSERT_EQ(qel::link::ServiceTransaction(*h, 2, out, 3, ServiceMode::kSend), QEL_OK);
  Bytes f = LastSent();
  EXPECT_EQ(f.size(), 64u);
  EXPECT_EQ(f[15], 2);
  EXPECT_EQ(f[16], 3);  // words sent
  EXPECT_EQ(f[17], 0);  // words asked back
  EXPECT_TRUE(StartsWith(Bytes(f.begin() + 20, f.end()), Hex("0B 0A 0D 0C 0F 0E")));

  uint16_t in[4] = {1, 2, 3, 4};
  ASSERT_EQ(qel::link::ServiceTransaction(*h, 14, in, 4, ServiceMode::kFetch), QEL_OK);
  f = LastSent();
  EXPECT_EQ(f[16], 0);
  EXPECT_EQ(f[17], 4);
  EXPECT_EQ(in[3], 0);  // the card model answers service fetches with zero words

  uint16_t word = 0x00A5;
  SetFaults({.status_word = 1, .status_count = 1});  // not examined on service replies
  const int before = Sends();
  ASSERT_EQ(qel::link::ServiceByteExchange(*h, &word), QEL_OK);
  f = LastSent();
  EXPECT_EQ(Sends() - before, 1);
  EXPECT_EQ(f[15], 15);
  EXPECT_EQ((std::vector<uint8_t>{f[16], f[17], f[20], f[21]}), (std::vector<uint8_t>{1, 1, 0xA5, 0x00}));
  EXPECT_EQ(word, 0);  // replaced by the word the card sent back

  SetFaults({.drop = 100});
  const int sends0 = Sends();
  const int empty0 = EmptyReads();
  EXPECT_EQ(qel::link::ServiceByteExchange(*h, &word), QEL_ENOREPLY);
  EXPECT_EQ(Sends() - sends0, 1);  // never resent
  EXPECT_EQ(EmptyReads() - empty0, 6);
  EXPECT_EQ(QEL_StartIFIFO(nullptr), QEL_EHANDLE);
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
