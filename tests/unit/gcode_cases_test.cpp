// Program cases kept as folders under tests/gcode/<case>/:
//   program.nc    the program text, run with QEL_GFun
//   config.cfg    the configuration (tests/gcode/base.cfg when absent)
//   card.txt      optional: the card's axis count (4 when absent)
//   expected.txt  "result <r> index <i> error <e>", then the frames the run
//                 sent on channel 9 (card FIFO 2), one per line, in the form
//                 of DescribeFrame; lines starting with '#' are comments.
//                 QEL_GCODE_WRITE=1 in the environment rewrites the file from
//                 the run (keeping its comments), to review with git diff.
// A case passes when the result, index, error code and frames all match.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gcode_fixture.h"

namespace qeltest {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(QEL_GCODE_CASES))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class GcodeCase : public GcodeTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    const fs::path dir = fs::path(QEL_GCODE_CASES) / GetParam();
    if (fs::exists(dir / "card.txt")) {
      axes_ = std::stoi(ReadText(dir / "card.txt"));
    }
    GcodeTest::SetUp();
  }
  int axes_ = 4;
};

TEST_P(GcodeCase, SendsTheExpectedFrames) {
  const fs::path dir = fs::path(QEL_GCODE_CASES) / GetParam();
  if (axes_ != 4) {
    emu.add_card(1, axes_);
    h = Open(1);
  }
  const fs::path config =
      fs::exists(dir / "config.cfg") ? dir / "config.cfg" : dir.parent_path() / "base.cfg";
  ASSERT_EQ(QEL_GInitCfg(h, config.c_str()), 1) << config;

  std::istringstream expected_text(ReadText(dir / "expected.txt"));
  std::string line;
  int result = -1, index = -1, error = -1;
  std::vector<std::string> expected, comments;
  while (std::getline(expected_text, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '#') {
      comments.push_back(line);
      continue;
    }
    if (line.rfind("result ", 0) == 0) {
      std::istringstream f(line);
      std::string w;
      f >> w >> result >> w >> index >> w >> error;
      continue;
    }
    expected.push_back(line);
  }
  uint8_t ok = 0;
  int32_t got_index = -1;
  const std::vector<std::string> trace = RunTrace(ReadText(dir / "program.nc"), &ok, &got_index);
  if (std::getenv("QEL_GCODE_WRITE") != nullptr) {  // writes what the run did, for review
    std::ofstream out(dir / "expected.txt", std::ios::binary);
    for (const std::string &c : comments) out << c << '\n';
    out << "result " << int{ok} << " index " << got_index << " error " << QEL_GGetError() << '\n';
    for (const std::string &t : trace) out << t << '\n';
  }
  EXPECT_EQ(ok, result);
  EXPECT_EQ(got_index, index);
  EXPECT_EQ(QEL_GGetError(), error);
  EXPECT_EQ(trace, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, GcodeCase, ::testing::ValuesIn(CaseNames()),
                         [](const ::testing::TestParamInfo<std::string> &p) { return p.param; });

}  // namespace
}  // namespace qeltest
