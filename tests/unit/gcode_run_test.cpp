// The runner exports: argument and file failures, result indices, the zero
// byte of a program file, runs under a comma-decimal locale, and (suite
// GcodeThreadsTest, label threads) pause and stop from another thread.
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <future>
#include <locale>
#include <thread>

#include "eventually.h"
#include "gcode/gcode.h"
#include "gcode/state.h"
#include "gcode_fixture.h"
#include "link/card.h"

namespace qeltest {
namespace {

class GcodeRun : public GcodeTest {
 protected:
  void SetUp() override {
    GcodeTest::SetUp();
    ASSERT_TRUE(Configure(kBaseConfig));
  }
};

TEST_F(GcodeRun, ArgumentFailures) {
  int32_t index = -1;
  EXPECT_EQ(QEL_GFun(nullptr, nullptr, &index), 0);  // the text is tested first
  EXPECT_EQ(QEL_GGetError(), 2);
  EXPECT_EQ(index, 0);
  index = -1;
  EXPECT_EQ(QEL_GFun(nullptr, "G04 P1", &index), 0);
  EXPECT_EQ(QEL_GGetError(), 1);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(QEL_GFun(h, "G04 P1", nullptr), 0);  // settled: a null result index is refused like a null text
  EXPECT_EQ(QEL_GGetError(), 2);
  index = -1;
  EXPECT_EQ(QEL_GFunFile(h, (dir_ / "missing.nc").c_str(), &index), 0);
  EXPECT_EQ(QEL_GGetError(), 7);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(QEL_GFunFile(h, nullptr, &index), 0);
  EXPECT_EQ(QEL_GGetError(), 7);
  for (const char *unreadable : {"/", "/dev/zero"}) {  // a directory; a device that never ends
    EXPECT_EQ(QEL_GFunFile(h, unreadable, &index), 0) << unreadable;
    EXPECT_EQ(QEL_GGetError(), 7);
    EXPECT_EQ(QEL_GInitCfg(h, unreadable), 0) << unreadable;
    EXPECT_EQ(QEL_GGetError(), 7);
  }
}

TEST_F(GcodeRun, UnknownHandleFailsTheFirstExaminedCardCall) {
  int dummy = 0;
  int32_t index = -1;
  EXPECT_EQ(QEL_GFun(reinterpret_cast<QELHandle>(&dummy), "M05\nG04 P1\nG04 P2", &index), 1);
  EXPECT_EQ(index, 1);  // M05 ignores its result; G04's failed wait stops the run
  EXPECT_EQ(QEL_GGetError(), 0);
}

TEST_F(GcodeRun, ProgramFileRunsUpToAZeroByte) {
  const std::string path = WriteFile("p.nc", std::string("G04 P0.001\nG04 P0.002\n\0G04 P0.003\n", 34));
  const std::size_t before = Sent().size();
  int32_t index = -1;
  EXPECT_EQ(QEL_GFunFile(h, path.c_str(), &index), 1);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(Trace(9, before), (std::vector<std::string>{"WAIT 633@0 mask=65535 value=0 timeout=1",
                                                        "WAIT 633@0 mask=65535 value=0 timeout=2"}));
}

TEST_F(GcodeRun, PauseOf256ClearsThePauseRequest) {
  QEL_GPause(1);
  QEL_GPause(256);
  int32_t index = -1;
  auto run = std::async(std::launch::async, [&] { return QEL_GFun(h, "G04 P0.001", &index); });
  if (run.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    QEL_GStop();
    QEL_GPause(0);
    ADD_FAILURE() << "the run was held";
  }
  EXPECT_EQ(run.get(), 1);
  EXPECT_EQ(index, 1);
}

TEST_F(GcodeRun, StopBeforeARunHasNoEffect) {
  QEL_GStop();
  int32_t index = -1;
  EXPECT_EQ(QEL_GFun(h, "G04 P0.001\nG04 P0.002", &index), 1);
  EXPECT_EQ(index, 2);
}

// A numpunct whose decimal point is a comma, for the C++ global locale.
struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

// Sets a C locale whose decimal separator is a comma: an installed one, or
// one built with localedef into the test folder.  False when neither works.
bool SetCommaLocale(const std::filesystem::path &folder) {
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (std::setlocale(LC_ALL, name) != nullptr) return true;
  const std::string out = (folder / "de_DE.UTF-8").string();
  const std::string cmd = "localedef -i de_DE -f UTF-8 '" + out + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  ::setenv("LOCPATH", folder.c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST_F(GcodeRun, CommaDecimalLocaleChangesNothing) {
  const std::string before_c = std::setlocale(LC_ALL, nullptr);
  const char *locpath = std::getenv("LOCPATH");
  const std::string before_locpath = locpath != nullptr ? locpath : "";
  const bool c_locale_set = SetCommaLocale(dir_);
  const std::locale before_cpp = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  if (c_locale_set)
    EXPECT_EQ(*std::localeconv()->decimal_point, ',');
  else
    std::printf("no comma-decimal C locale installed: only the C++ global locale is changed\n");

  const bool configured = Configure("XdistScale = 1000.5\ntimeScale = 1000\nvellim = 0.5\n");
  const std::size_t before = Sent().size();
  int32_t index = -1;
  const uint8_t ok = QEL_GFun(h, "G04 P0.5\nG04 P1,5", &index);
  const qel::gcode::CheckResult check = qel::gcode::CheckProgram("G04 P2.25");

  std::locale::global(before_cpp);
  std::setlocale(LC_ALL, before_c.c_str());
  if (locpath != nullptr)
    ::setenv("LOCPATH", before_locpath.c_str(), 1);
  else
    ::unsetenv("LOCPATH");
  ASSERT_TRUE(configured);
  EXPECT_EQ(emu.param(0, 158, 0), static_cast<int64_t>(1000.5 / 1000 * 0.5 * 65536));
  EXPECT_EQ(ok, 0);  // P1,5 is no number, in any locale
  EXPECT_EQ(index, 1);
  EXPECT_EQ(check.error, 0);
  EXPECT_EQ(Trace(9, before).size(), 0u);
  ASSERT_EQ(QEL_GFun(h, "G04 P0.5", &index), 1);
  EXPECT_EQ(Trace(9, before), std::vector<std::string>{"WAIT 633@0 mask=65535 value=0 timeout=500"});
}

// ---- Why a block is refused: QEL_GGetErrorDetail ---------------------------------

// A refused program: the error it gives, the pass that refuses it (QEL_GFun
// returns 0 for the checking pass, 1 when executing), the result index, and
// the reason with the byte offset of the word, code or line at fault.
struct RefusalCase {
  const char *name;
  const char *program;
  int32_t error;
  uint8_t returned;
  int32_t index;
  int32_t position;
  const char *reason;
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class GcodeRefusal : public GcodeRun, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(GcodeRefusal, NamesTheRuleAndThePlace) {
  const RefusalCase &c = GetParam();
  int32_t index = -1, error = -1, position = -2;
  char reason[512];
  EXPECT_EQ(QEL_GFun(h, c.program, &index), c.returned);
  EXPECT_EQ(index, c.index);
  ASSERT_EQ(QEL_GGetErrorDetail(&error, reason, sizeof reason, &position), QEL_OK);
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(QEL_GGetError(), c.error);
  EXPECT_EQ(position, c.position);
  EXPECT_STREQ(reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, GcodeRefusal,
    ::testing::Values(
        // The word reader, for every code that needs its words.
        RefusalCase{
            "NotAWord", "G01 X1 (remark)", 5, 0, 0, 7,
            "'(remark)' is not a word: words begin with one of X, Y, Z, A, B, I, J, F, R, P, L, M, N, "
            "Q and S (and a code stands first in its block)"},
        RefusalCase{"NotANumber", "G04 P1\nG01 X10Y20", 5, 0, 1, 11,
                    "'X10Y20' is not a number word: after the letter only digits, one point and a leading "
                    "sign, and words are separated by blanks"},
        RefusalCase{"GivenTwice", "G02 X1 Y1 X2", 5, 0, 0, 10, "the word X is given twice"},
        RefusalCase{"NoWords", "G01\nG01 X1", 5, 0, 0, 3, "G01 needs words (X, Y, Z, A, B, F, S and M)"},
        // The handlers, checking.
        RefusalCase{"ArcAxes", "G02 X1 Y1 Z1 I1", 5, 0, 0, 10,
                    "G02 takes at most two axis words (an arc lies in the plane of its first two)"},
        RefusalCase{"DwellSpelledG4", "g4 X1", 5, 0, 0, 3, "G4 does not take X (it takes P)"},
        RefusalCase{"FeedUp", "G08 X1", 5, 0, 0, 4, "G08 does not take X (it takes no words)"},
        RefusalCase{"JumpToItsOwnLine", "N10 G25 N10", 5, 0, 0, 8, "G25 jumps to its own line"},
        RefusalCase{"JumpTakesOnlyN", "G25 N10 Q2", 5, 0, 0, 8, "G25 does not take Q (it takes N)"},
        RefusalCase{"RepeatWithoutQ", "N10 G04 P1\nG26 N10", 5, 0, 1, 15, "G26 needs both N and Q"},
        RefusalCase{"RepeatForward", "N10 G26 N10 Q2", 5, 0, 0, 8,
                    "G26 repeats back to line 10, but no line before it has that number"},
        RefusalCase{"HomeTakesAxes", "G74 X F1", 5, 0, 0, 6,
                    "G74 does not take F (it takes X, Y, Z, A and B)"},
        RefusalCase{"ZeroTakes", "G75 P1", 5, 0, 0, 4,
                    "G75 does not take P (it takes X, Y, Z, A, B, F, S and M)"},
        RefusalCase{"ZeroNeedsWords", "G75", 5, 0, 0, 3, "G75 needs words (X, Y, Z, A, B, F, S and M)"},
        // The checking pass: line numbers.
        RefusalCase{"MalformedLineNumber", "G04 P1\nN-5 G01 X1", 5, 0, 1, 7,
                    "malformed line number: N takes only digits (0 or more, rising from line to line)"},
        RefusalCase{"LineOrder", "N10 G04 P1\nN5 G04 P1", 6, 0, 0, 11,
                    "this line number is not greater than the one before it"},
        // The handlers, executing: the blocks before were queued.
        RefusalCase{"LineTakes", "G04 P0.001\nG01 X2 Q2", 5, 1, 1, 18,
                    "G01 does not take Q (it takes X, Y, Z, A, B, F, S and M)"},
        RefusalCase{"ArcTakes", "G02 X10 Y0 R5", 5, 1, 0, 11,
                    "G02 does not take R (it takes X, Y, Z, A, B, I, J, F, S and M)"},
        RefusalCase{"ModeTakes", "G90 X10", 5, 1, 0, 4, "G90 does not take X (it takes F, S and M)"},
        RefusalCase{"MWord", "G01 X1 M3", 5, 1, 0, 7, "an M word in a block can only be M7, M8 or M9"},
        RefusalCase{"MWordInG75", "G75 X M2", 5, 1, 0, 6, "an M word in a block can only be M7, M8 or M9"}),
    [](const ::testing::TestParamInfo<RefusalCase> &row) { return std::string(row.param.name); });

// ---- From other threads ---------------------------------------------------------

class GcodeThreadsTest : public GcodeRun {
 protected:
  int FramesOn9() { return static_cast<int>(Trace(9, start_).size()); }
  // Looks at the pause flag that found it set, so far (the runner's own count).
  static std::uint32_t HeldPolls() { return qel::gcode::TheInterpreter().held_polls.load(); }
  // Waits until the runner has found itself held `polls` more times.
  bool HeldFor(std::uint32_t polls) {
    const std::uint32_t from = HeldPolls();
    return Eventually([&] { return HeldPolls() >= from + polls; });
  }
  // Runs the card's time on by ms (under the adapter lock, which serialises
  // the card model with the runner's exchanges).
  void AdvanceCard(std::uint32_t ms) {
    qel::link::CardRef card = qel::link::FindCard(h);
    ASSERT_TRUE(card);
    std::lock_guard<qel::link::FifoLock> lock(card->adapter->lock);
    emu.advance(ms);
  }
  std::future<uint8_t> Start(const char *program) {
    start_ = Sent().size();
    return std::async(std::launch::async, [this, program] { return QEL_GFun(h, program, &index_); });
  }
  std::size_t start_ = 0;
  int32_t index_ = -1;
};

constexpr const char *kEndless = "N10 G04 P0.001\nG04 P0.002\nG25 N10";

TEST_F(GcodeThreadsTest, PauseBeforeARunHoldsItUntilReleased) {
  QEL_GPause(1);
  auto run = Start("G04 P0.001\nG04 P0.002\nG04 P0.003");
  EXPECT_TRUE(HeldFor(3));
  EXPECT_EQ(FramesOn9(), 0);
  QEL_GPause(0);
  EXPECT_EQ(run.get(), 1);
  EXPECT_EQ(index_, 3);
  EXPECT_EQ(FramesOn9(), 3);
}

TEST_F(GcodeThreadsTest, StopEndsAnEndlessLoop) {
  auto run = Start(kEndless);
  ASSERT_TRUE(Eventually([&] { return FramesOn9() >= 10; }));
  QEL_GStop();
  EXPECT_EQ(run.get(), 1);
  EXPECT_EQ(QEL_GGetError(), 0);
  EXPECT_GE(index_, 0);
  EXPECT_LE(index_, 2);
}

TEST_F(GcodeThreadsTest, PauseHoldsBetweenBlocksAndStopEndsItAfterOneMoreBlock) {
  auto run = Start(kEndless);
  ASSERT_TRUE(Eventually([&] { return FramesOn9() >= 10; }));
  QEL_GPause(1);
  // The card's FIFO 2 runs dry, so that the runner is held by the pause and
  // not by a full FIFO.
  AdvanceCard(1'000'000);
  const bool held_once = HeldFor(1);
  const int held = FramesOn9();
  const bool held_again = held_once && HeldFor(3);
  EXPECT_TRUE(held_once && held_again);
  EXPECT_EQ(FramesOn9(), held) << "nothing went out while held";
  QEL_GStop();
  EXPECT_EQ(run.get(), 1);
  EXPECT_LE(FramesOn9(), held + 1);  // the block that was waiting runs; no other
  EXPECT_EQ(QEL_GGetError(), 0);
}

TEST_F(GcodeThreadsTest, FifoRoomWaitHoldsAtSixtyFourEntries) {
  // Waits of 1000 card time steps: none finishes while the card's time stands
  // still, so card FIFO 2 fills up.
  std::string program;
  for (int i = 0; i < 70; ++i) program += "G04 P1\n";
  auto run = Start(program.c_str());
  ASSERT_TRUE(Eventually([&] { return FramesOn9() >= 64; }));
  // Three more reads of the fill (room polls) go out, and no block.
  const std::size_t polls_from = Sent().size();
  EXPECT_TRUE(Eventually([&] { return Sent().size() >= polls_from + 3; }));
  EXPECT_EQ(FramesOn9(), 64);
  AdvanceCard(1000);
  EXPECT_TRUE(Eventually([&] { return FramesOn9() >= 65; }));
  QEL_GStop();
  EXPECT_EQ(run.get(), 1);
  EXPECT_GE(index_, 65);
  EXPECT_LE(index_, 66);
  EXPECT_EQ(FramesOn9(), index_);  // a stop during the room wait still sends that block
}

// A card that never frees room (its time stands still behind 64 waits): the
// room wait runs out after roomWait seconds of no progress and ends the run
// before the block with error 9 and its reason, in both streams.
TEST_F(GcodeThreadsTest, FifoRoomWaitEndsWhenTheCardNeverFreesRoom) {
  std::string program;
  for (int i = 0; i < 70; ++i) program += "G04 P1\n";
  for (const char *batch : {"0", "1"}) {
    ASSERT_TRUE(Configure(std::string(kBaseConfig) + "roomWait = 0.05\nbatchStream = " + batch + "\n"));
    start_ = Sent().size();
    int32_t index = -1;
    ASSERT_EQ(QEL_GFun(h, program.c_str(), &index), 1) << batch;
    EXPECT_EQ(index, 64) << batch;
    EXPECT_EQ(FramesOn9(), 64) << batch;
    EXPECT_EQ(QEL_GGetError(), 9) << batch;
    int32_t error = 0, position = 0;
    char reason[256];
    ASSERT_EQ(QEL_GGetErrorDetail(&error, reason, sizeof reason, &position), QEL_OK);
    EXPECT_EQ(position, 64 * 7 + 4) << batch;  // the words of the 65th block
    EXPECT_NE(std::string(reason).find("no room for this block"), std::string::npos) << reason;
    emu.advance(1000000);  // the card runs what it holds before the next batch
  }
}

TEST_F(GcodeThreadsTest, ErrorCodeAndFlagsFromManyThreads) {
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!done) {
        const int32_t e = QEL_GGetError();
        if (e != 0 && e != 5) ADD_FAILURE() << e;
        QEL_GPause(0);
      }
    });
  int32_t index = -1;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(QEL_GFun(h, "G04 P0.001\nG04 X1", &index), 0);
    EXPECT_EQ(QEL_GFun(h, "G04 P0.001", &index), 1);
  }
  done = true;
  for (auto &t : readers) t.join();
}

}  // namespace
}  // namespace qeltest
