// qelrun's map from block-table entries to program lines.
#include "line_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::tools {
namespace {

struct LinesCase {
  const char *name;
  std::string text;
  std::vector<std::int32_t> lines;  // one per block-table entry
};

class EntryLinesTest : public testing::TestWithParam<LinesCase> {};

TEST_P(EntryLinesTest, GivesEveryEntryItsLine) { EXPECT_EQ(EntryLines(GetParam().text), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(
    Programs, EntryLinesTest,
    testing::Values(LinesCase{"blank_lines", "\n\nG01 X1\n\n   G01 X2\n", {3, 5}},
                    LinesCase{"two_blocks_a_line", "G90 G01 X1\nM03 M08\n", {1, 1, 2, 2}},
                    LinesCase{"crlf_and_cr", "G01 X1\r\nG01 X2\rG01 X3\r\n", {1, 2, 3}},
                    LinesCase{"modal_continuation", "G01 X1\nX2\nY3\n", {1, 2, 3}},
                    LinesCase{"code_ends_its_line", "G90\nG01 X1\n", {1, 2}},
                    LinesCase{"number_only_lines", "N10\n\nN20\nN30 G01 X1\nN40\n", {1, 3, 4, 5}},
                    // After an M code a line number on the same line stands alone.
                    LinesCase{"number_after_m_code", "M03 N10\nN20\nG01 X1\n", {1, 1, 2, 3}},
                    LinesCase{"zero_byte_ends_it", std::string("G01 X1\nG01 X2\0\nG01 X3\n", 22), {1, 2}},
                    LinesCase{"refused", "G01 X1\nG01 X1X\n", {}}),
    [](const testing::TestParamInfo<LinesCase> &p) { return std::string(p.param.name); });

// The lines whose blocks queue a path segment: G00 to G03 in any spelling and
// their modal continuations, not dwells, feed codes, jumps or line numbers.
TEST(SegmentLines, NameTheMotionBlocks) {
  EXPECT_EQ(SegmentLines("G90\nG0 X1\nY2\nG04 P1\nG01 X3\nN10\nG2 X1 Y1 I1 J0\nG03 X0 Y0 I1 J0\nG08\nM03\n"),
            (std::vector<std::int32_t>{2, 3, 5, 7, 8}));
  EXPECT_EQ(SegmentLines("N10 G01 X1\nN20 G25 N10\n"), (std::vector<std::int32_t>{1}));
  EXPECT_TRUE(SegmentLines("G01 X1 X2\n").empty());  // refused
}

}  // namespace
}  // namespace qel::tools
