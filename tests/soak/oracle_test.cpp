// The soak's oracle against the table of card fault cases that the unit and
// network tests run: both must say the same of every case.
#include "oracle.h"

#include <gtest/gtest.h>

#include "fault_cases.h"

namespace {

class OracleAgrees : public testing::TestWithParam<qeltest::FaultCase> {};

TEST_P(OracleAgrees, WithTheFaultCase) {
  const auto &c = GetParam();
  qelsoak::Fault f;
  ASSERT_TRUE(qelsoak::ParseFault(c.faults, f)) << c.faults;
  const auto op = c.op == qeltest::FaultOp::kWrite ? qelsoak::Op::kWrite : qelsoak::Op::kRead;
  const auto e = qelsoak::Predict(op, f);
  EXPECT_EQ(e.status, c.status);
  EXPECT_EQ(static_cast<std::size_t>(e.sends), c.sends);
  if (op == qelsoak::Op::kWrite) {
    EXPECT_EQ(e.executed, c.executed);
  }
  if (f.kind != qelsoak::FaultKind::kNone) {
    qelsoak::Fault again;
    ASSERT_TRUE(qelsoak::ParseFault(qelsoak::ArmCommand(2, f).substr(7), again));
    EXPECT_EQ(qelsoak::Predict(op, again).status, e.status) << "the armed command says the same";
  }
}

INSTANTIATE_TEST_SUITE_P(Soak, OracleAgrees, testing::ValuesIn(qeltest::kFaultCases), qeltest::FaultCaseName);

}  // namespace
