// How the tools find an adapter: by its name in the listing, else by position.
#include "adapters.h"

#include <gtest/gtest.h>

namespace {

TEST(ToolAdapters, ByNameFirstThenByPosition) {
  // A device may be named like a number: its name wins over the position.
  const std::vector<std::string> listed{"qel7", "any", "qel0", "1", "lo"};
  const struct {
    const char *wanted;
    int position;
  } cases[] = {
      {"qel0", 2}, {"0", 0}, {"4", 4},   {"1", 3},    {"5", -1},           {"-1", -1},
      {"02", 2},   {"", -1}, {"2x", -1}, {"qel", -1}, {"99999999999", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(qel::tools::FindAdapter(listed, c.wanted), c.position) << c.wanted;
  EXPECT_EQ(qel::tools::FindAdapter({}, "0"), -1);
}

}  // namespace
