// How every tool finds the adapter the user names: by its whole text in the
// library's listing, else by its position there (adapters.h, FindAdapter).
#include "adapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct AdapterCase {
  const char *label;
  const char *wanted;
  int position;  // -1: no adapter
};

void PrintTo(const AdapterCase &c, std::ostream *os) { *os << '"' << c.wanted << '"'; }

// A listing with a device named like a number, one with a description that
// holds spaces, and the pseudo-devices libpcap lists beside the adapters.
const std::vector<std::string> kListed{"qel7", "Pseudo-device that captures on all interfaces", "qel0", "1",
                                       "lo"};

class ToolAdapters : public testing::TestWithParam<AdapterCase> {};

TEST_P(ToolAdapters, FindsTheOneAdapterTheRuleNames) {
  EXPECT_EQ(qel::tools::FindAdapter(kListed, GetParam().wanted), GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, ToolAdapters,
    testing::Values(
        // Names: the whole listed text, letter for letter.
        AdapterCase{"Name", "qel0", 2},
        AdapterCase{"Description", "Pseudo-device that captures on all interfaces", 1},
        AdapterCase{"NameLikeANumberWinsOverThePosition", "1", 3}, AdapterCase{"LastName", "lo", 4},
        AdapterCase{"NamePrefix", "qel", -1}, AdapterCase{"NameOtherCase", "QEL0", -1},
        AdapterCase{"NameWithSpace", "qel0 ", -1}, AdapterCase{"DescriptionPart", "Pseudo-device", -1},
        // Positions: decimal digits alone, inside the listing.
        AdapterCase{"First", "0", 0}, AdapterCase{"Last", "4", 4}, AdapterCase{"LeadingZero", "02", 2},
        AdapterCase{"PastTheEnd", "5", -1},
        // Bad inputs: never a position.
        AdapterCase{"Empty", "", -1}, AdapterCase{"Negative", "-1", -1}, AdapterCase{"Plus", "+2", -1},
        AdapterCase{"LeadingSpace", " 2", -1}, AdapterCase{"TrailingSpace", "2 ", -1},
        AdapterCase{"Hex", "0x2", -1}, AdapterCase{"DigitsThenText", "2x", -1},
        AdapterCase{"BeyondInt", "99999999999", -1}, AdapterCase{"Fraction", "2.0", -1}),
    [](const testing::TestParamInfo<AdapterCase> &row) { return std::string(row.param.label); });

TEST(ToolAdaptersEmpty, AnEmptyListingHasNoPosition) {
  EXPECT_EQ(qel::tools::FindAdapter({}, "0"), -1);
  EXPECT_EQ(qel::tools::FindAdapter({}, ""), -1);
}

// A zero byte in what the user gives is no part of any listed text.
TEST(ToolAdaptersEmpty, AZeroByteMatchesNothing) {
  EXPECT_EQ(qel::tools::FindAdapter(kListed, std::string_view("qel0\0x", 6)), -1);
  EXPECT_EQ(qel::tools::FindAdapter(kListed, std::string_view("2\0", 2)), -1);
}

}  // namespace
