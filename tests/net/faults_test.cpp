// Resends and time-outs: the emulator spoils some of its replies on request
// (through its control socket) and the library must end each exchange with
// the right status after the right number of sends.  The cases are the shared
// table of tests/common/fault_cases.h, which the in-process tests run too.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fault_cases.h"
#include "net_support.h"

namespace qeltest {
namespace {

static_assert(kFaultCard == kCard0, "the fault cases need a card that qelemu serves");

// The shared fault cases on qelemu, through its control socket and frame log.
class NetHarness : public FaultHarness {
 public:
  std::string Control(const std::string &command) override { return Emu(command); }
  void Mark() override { log_.emplace(kFaultCard); }
  std::vector<qelwire::Bytes> Requests() override {
    std::vector<qelwire::Bytes> out;
    for (auto &f : log_->Requests()) out.push_back(std::move(f.bytes));
    return out;
  }
  int EmptyReads() override { return -1; }  // the library's reads are not seen from here
  // The other program: a child that opens the card and waits for its turn to read.
  // Started before this program opens the adapter: a forked program must not
  // share its parent's capture.
  void StartPeer() override {
    if (peer_ > 0) return;
    ASSERT_EQ(pipe(go_), 0);
    ASSERT_EQ(pipe(ready_), 0);
    peer_ = fork();
    ASSERT_GE(peer_, 0);
    if (peer_ == 0) {
      QELHandle h = nullptr;
      char byte = 0;
      if (QEL_Open(&h, TestAdapter(), kFaultCard) != QEL_OK || write(ready_[1], &byte, 1) != 1 ||
          read(go_[0], &byte, 1) != 1)
        _exit(2);
      std::uint16_t v = 0;
      _exit(QEL_GetParam16(h, kProbeAddress, &v, kFaultAxis) == QEL_OK && v == kProbeValue ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(read(ready_[0], &byte, 1), 1) << "the other program could not open the card";
  }
  bool PeerRead() override {
    const char byte = 1;
    int status = -1;
    return write(go_[1], &byte, 1) == 1 && waitpid(peer_, &status, 0) == peer_ && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }
  ~NetHarness() override {
    for (int fd : {go_[0], go_[1], ready_[0], ready_[1]})
      if (fd >= 0) close(fd);
  }

 private:
  std::optional<LogWindow> log_;
  pid_t peer_ = -1;
  int go_[2] = {-1, -1};
  int ready_[2] = {-1, -1};
};

class Faults : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Emu("reset"), "ok");
    ASSERT_EQ(card_.open_status(), QEL_OK);
  }
  void TearDown() override {
    // Every injected fault must have been used up by the exchanges under test.
    EXPECT_EQ(FaultsLeft(Emu("faults")), "");
    EXPECT_EQ(Emu("reset"), "ok");
  }
  QELHandle h() const { return card_.get(); }
  Card card_{kFaultCard};
};

class FaultTable : public Faults, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTable, StatusAndNumberOfSends) {
  NetHarness harness;
  RunFaultCase(h(), GetParam(), harness);
}

INSTANTIATE_TEST_SUITE_P(Net, FaultTable, testing::ValuesIn(kFaultCases), FaultCaseName);

class PeerFaultTable : public testing::TestWithParam<FaultCase> {};

TEST_P(PeerFaultTable, StatusAndNumberOfSends) {
  ASSERT_EQ(Emu("reset"), "ok");
  NetHarness harness;
  harness.StartPeer();
  Card card(kFaultCard);
  ASSERT_EQ(card.open_status(), QEL_OK);
  RunFaultCase(card.get(), GetParam(), harness, /*peer=*/true);
  EXPECT_EQ(Emu("reset"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Net, PeerFaultTable, testing::ValuesIn(kPeerFaultCases), FaultCaseName);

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
