// Numbers in qelpath's pictures: the library's formatter (gcode/number.h), with
// what is too small to see or not finite drawn as 0.
#include "svg_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

struct NumCase {
  double v;
  int decimals;
  const char *text;
};

class SvgNum : public testing::TestWithParam<NumCase> {};

TEST_P(SvgNum, WritesTheValue) {
  EXPECT_EQ(qel::tools::svg::Num(GetParam().v, GetParam().decimals), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, SvgNum,
                         testing::Values(NumCase{2.0, 2, "2"}, NumCase{1.5, 2, "1.5"},
                                         NumCase{-3.26, 1, "-3.3"}, NumCase{-0.001, 2, "0"},  // no "-0"
                                         NumCase{std::numeric_limits<double>::quiet_NaN(), 2, "0"},
                                         NumCase{-std::numeric_limits<double>::infinity(), 2, "0"},
                                         // Beyond fixed notation: the exponent form, its zeros kept.
                                         NumCase{1e300, 2, "1e+300"}, NumCase{1.5e300, 2, "1.5e+300"},
                                         NumCase{-2.5e100, 3, "-2.5e+100"}));

}  // namespace
