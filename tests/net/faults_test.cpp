// Resends and time-outs: the emulator spoils some of its replies on request
// (through its control socket) and the library must end each exchange with
// the right status after the right number of sends.  The cases are the shared
// table of tests/common/fault_cases.h, which the in-process tests run too.
#include <gtest/gtest.h>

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

 private:
  std::optional<LogWindow> log_;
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
