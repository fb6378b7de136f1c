// The batched stream against the exact one: for every G-code case folder
// (tests/gcode) and the example program, the card ends with the same
// parameters, took the same FIFO 2 writes and segments in the same order and
// kept the same path record; the run ends with the same result, index and
// error code.  A stop, a pause and a failed exchange end both at the same
// block.  The batched stream takes fewer exchanges and still never queues a
// block while the card's FIFO 2 holds 64 entries.
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "eventually.h"
#include "gcode/state.h"
#include "gcode_fixture.h"

namespace qeltest {
namespace {

namespace fs = std::filesystem;

// What a run left: its outcome, and the card's side of it.
struct Result {
  int ok = -1, index = -1, error = -1;
  std::vector<std::int64_t> params;       // every parameter of every axis
  std::vector<std::string> items;         // FIFO 2 writes and segments, one item a line, in order
  std::vector<qelemu::Segment> segments;  // the path record
  int exchanges = 0;                      // frames sent by the run
  bool operator==(const Result &o) const {
    return ok == o.ok && index == o.index && error == o.error && params == o.params && items == o.items &&
           segments == o.segments;
  }
};

class BatchStream : public GcodeTest {
 protected:
  // Configures card `id` from `config`, chooses the stream and runs `program`;
  // on_segment (when given) is called as each segment reaches the card.
  Result RunOn(QELHandle card, int id, const std::string &config, const std::string &program, bool batched,
               const std::function<void(std::size_t)> &on_segment = {}) {
    emu.reset_cards();
    emu.clear_faults();
    Result r;
    EXPECT_EQ(QEL_GInitCfg(card, config.c_str()), 1) << config;
    EXPECT_EQ(QEL_GSetBatchStream(batched ? 1 : 0), QEL_OK);
    std::size_t seen = 0;
    emu.set_path_log([&](const std::string &) {
      if (on_segment) on_segment(++seen);
    });
    const std::size_t before = Sent().size();
    int32_t index = -1;
    r.ok = QEL_GFun(card, program.c_str(), &index);
    r.index = index;
    r.error = QEL_GGetError();
    emu.set_path_log(nullptr);
    QEL_GPause(0);
    const std::vector<Bytes> sent = Sent();
    r.exchanges = static_cast<int>(sent.size() - before);
    for (std::size_t i = before; i < sent.size(); ++i) {
      if (sent[i][15] != 9) continue;
      std::string line = DescribeFrame(sent[i]);
      for (std::size_t at; (at = line.find("; ")) != std::string::npos; line.erase(0, at + 2))
        r.items.push_back(line.substr(0, at));
      r.items.push_back(line);
    }
    const int axes = static_cast<int>(emu.param(id, 634, 0));
    for (int axis = 0; axis < axes; ++axis)
      for (int address = 0; address < 1024; ++address) r.params.push_back(emu.param(id, address, axis));
    r.segments = emu.segments(id);
    return r;
  }
  Result Run(const std::string &config, const std::string &program, bool batched,
             const std::function<void(std::size_t)> &on_segment = {}) {
    return RunOn(h, 0, config, program, batched, on_segment);
  }
  std::string BaseConfig() { return WriteFile("base.cfg", kBaseConfig); }
};

// A program of n two-axis G01 blocks.
std::string LinesProgram(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "G01 X" + std::to_string(i) + " Y" + std::to_string(i % 7) + "\n";
  return text;
}

struct Program {
  std::string name;
  fs::path program, config;
  int axes = 4;
};

std::vector<Program> Programs() {
  std::vector<Program> all;
  for (const auto &entry : fs::directory_iterator(QEL_GCODE_CASES)) {
    if (!entry.is_directory()) continue;
    const fs::path dir = entry.path();
    Program p{dir.filename().string(), dir / "program.nc",
              fs::exists(dir / "config.cfg") ? dir / "config.cfg" : dir.parent_path() / "base.cfg"};
    if (fs::exists(dir / "card.txt")) p.axes = std::stoi(ReadText(dir / "card.txt"));
    all.push_back(p);
  }
  // The examples in the interpreter's own dialect: those with a configuration
  // of the same name beside them (the CAM-style ones go through the front end).
  for (const auto &entry : fs::directory_iterator(QEL_GCODE_EXAMPLES)) {
    const fs::path config = entry.path().parent_path() / (entry.path().stem().string() + ".cfg");
    if (entry.path().extension() != ".nc" || !fs::exists(config)) continue;
    std::string name = "example_" + entry.path().stem().string();
    for (char &c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    all.push_back({name, entry.path(), config});
  }
  std::sort(all.begin(), all.end(), [](const Program &a, const Program &b) { return a.name < b.name; });
  return all;
}

class BatchCase : public BatchStream, public ::testing::WithParamInterface<Program> {};

TEST_P(BatchCase, LeavesTheCardAsTheExactStreamDoes) {
  const Program &p = GetParam();
  QELHandle card = h;
  int id = 0;
  if (p.axes != 4) {
    id = 1;
    emu.add_card(id, p.axes);
    card = Open(id);
  }
  const std::string text = ReadText(p.program);
  const Result exact = RunOn(card, id, p.config.string(), text, false);
  const Result batched = RunOn(card, id, p.config.string(), text, true);
  EXPECT_EQ(batched.ok, exact.ok);
  EXPECT_EQ(batched.index, exact.index);
  EXPECT_EQ(batched.error, exact.error);
  EXPECT_EQ(batched.items, exact.items);
  EXPECT_TRUE(batched.params == exact.params) << "the card's parameters differ";
  EXPECT_TRUE(batched.segments == exact.segments) << "the path records differ";
  EXPECT_LE(batched.exchanges, exact.exchanges);
}

INSTANTIATE_TEST_SUITE_P(Folders, BatchCase, ::testing::ValuesIn(Programs()),
                         [](const ::testing::TestParamInfo<Program> &p) { return p.param.name; });

TEST_F(BatchStream, TakesTwoExchangesAG01BlockInsteadOfTen) {
  constexpr int kBlocks = 200;
  const Result exact = Run(BaseConfig(), LinesProgram(kBlocks), false);
  const Result batched = Run(BaseConfig(), LinesProgram(kBlocks), true);
  ASSERT_TRUE(batched == exact);
  EXPECT_EQ(exact.exchanges, 10 * kBlocks);  // a room read, eight writes, the segment
  // One batch write and the segment; the fill read again every 32 blocks.
  EXPECT_LE(batched.exchanges, 2 * kBlocks + kBlocks / 30 + 1);
  EXPECT_GE(batched.exchanges, 2 * kBlocks + 1);
}

// Each early end: at the 5th segment the runner is told to stop, to pause
// (and then to stop, from another thread), or the card starts refusing
// everything; both streams end at the same block with the same card.
TEST_F(BatchStream, EndsEarlyAtTheSameBlock) {
  constexpr std::size_t kAt = 5;
  const std::string program = "G00 X1 Y1\n" + LinesProgram(12) + "G02 X0 Y0 I1 J0\n" + LinesProgram(4);
  struct Case {
    const char *name;
    std::function<void()> act;
  };
  std::thread late_stop;
  const Case cases[] = {
      {"stop", [] { QEL_GStop(); }},
      {"pause, then stop",
       [&] {
         // The stop comes once the runner found itself held (or after 10 s, should it never be).
         const std::uint32_t from = qel::gcode::TheInterpreter().held_polls.load();
         QEL_GPause(1);
         late_stop = std::thread([from] {
           Eventually([from] { return qel::gcode::TheInterpreter().held_polls.load() > from; });
           QEL_GStop();
         });
       }},
      {"card refuses from here on",
       [this] {
         qelemu::Faults f;
         f.status_word = 0x0002;
         f.status_count = 1000000;
         emu.set_faults(f);
       }},
  };
  for (const Case &c : cases) {
    Result r[2];
    for (int batched = 0; batched < 2; ++batched) {
      r[batched] = Run(BaseConfig(), program, batched == 1, [&](std::size_t n) {
        if (n == kAt) c.act();
      });
      if (late_stop.joinable()) late_stop.join();
    }
    EXPECT_LT(r[0].index, 19) << c.name;  // it did end early
    EXPECT_EQ(r[1].index, r[0].index) << c.name;
    EXPECT_EQ(r[1].error, r[0].error) << c.name;
    EXPECT_EQ(r[1].ok, r[0].ok) << c.name;
    EXPECT_TRUE(r[1].params == r[0].params) << c.name;
    EXPECT_TRUE(r[1].segments == r[0].segments) << c.name;
  }
}

// With a card whose segments do not run, the batched stream queues until the
// fill reaches 64, and then waits as the exact stream does.
TEST_F(BatchStream, NeverQueuesABlockIntoAFullFifo) {
  emu.set_path_timing({.segment_ms = 0, .by_velocity = false, .hold_until_start = true});
  ASSERT_EQ(QEL_GInitCfg(h, BaseConfig().c_str()), 1);
  ASSERT_EQ(QEL_GSetBatchStream(1), QEL_OK);
  const std::string program = LinesProgram(100);
  std::thread run([&] {
    int32_t index = -1;
    QEL_GFun(h, program.c_str(), &index);
  });
  // The card's segments never run, so the fill only grows: once it is 64,
  // three more requests go out (the last block's, or reads of the fill while
  // the runner waits for room), and then no block may follow.
  EXPECT_TRUE(Eventually([&] { return emu.fifo_fill(0, 2) >= 64; }));
  const std::size_t from = Sent().size();
  EXPECT_TRUE(Eventually([&] { return Sent().size() >= from + 3; }));
  const std::size_t waiting = Sent().size();
  EXPECT_TRUE(Eventually([&] { return Sent().size() >= waiting + 3; })) << "the runner polls for room";
  const std::size_t fill = emu.fifo_fill(0, 2);
  QEL_GStop();
  run.join();
  // The last block went out with the fill below 64: at most 63 + its two entries.
  EXPECT_GE(fill, 64u);
  EXPECT_LE(fill, 65u);
  EXPECT_EQ(QEL_GSetBatchStream(2), QEL_EINVAL);
}

}  // namespace
}  // namespace qeltest
