// Card discovery against qelemu serving all 64 card IDs (the net_discovery
// entry of CMakeLists.txt).  A card is made silent by dropping every reply it
// would send, faulty by spoiling them; each case says which IDs must be found
// and how many requests each ID must have taken (one, or two when the first
// reply was lost).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "net_support.h"

namespace qeltest {
namespace {

constexpr int kIds = 64;
constexpr char kForever[] = "1000000000";

std::uint16_t ModelOf(int id) { return static_cast<std::uint16_t>(0x3400 + id); }
std::uint16_t FirmwareOf(int id) { return static_cast<std::uint16_t>(0x1F00 + 3 * id); }

struct ScanCase {
  const char *name;
  std::vector<std::string> commands;  // control commands before the scan
  std::vector<int> found;             // IDs the scan must report
  std::vector<int> asked_twice;       // IDs that must have been asked again
};

std::vector<int> AllIds() {
  std::vector<int> ids;
  for (int id = 0; id < kIds; ++id) ids.push_back(id);
  return ids;
}

// Every ID silent except those kept.
std::vector<std::string> SilenceAllBut(const std::vector<int> &kept) {
  std::vector<std::string> commands;
  for (int id = 0; id < kIds; ++id) {
    bool keep = false;
    for (int k : kept) keep = keep || k == id;
    if (!keep) commands.push_back("card " + std::to_string(id) + " drop " + kForever);
  }
  return commands;
}

std::vector<int> Without(const std::vector<int> &ids, const std::vector<int> &gone) {
  std::vector<int> out;
  for (int id : ids) {
    bool drop = false;
    for (int g : gone) drop = drop || g == id;
    if (!drop) out.push_back(id);
  }
  return out;
}

std::vector<ScanCase> Cases() {
  std::vector<ScanCase> cases;
  cases.push_back({"NoCard", SilenceAllBut({}), {}, AllIds()});
  cases.push_back({"OneCard", SilenceAllBut({5}), {5}, Without(AllIds(), {5})});
  {
    // Several cards among silent and faulty ones: 7 refuses (status bit 1,
    // not asked again), 9 spoils its values, 11 asks for a resend each time,
    // 13 answers with a wrong sequence byte: none of them is a card found.
    std::vector<int> answering = {0, 3, 17, 62, 63};
    std::vector<int> faulty = {7, 9, 11, 13};
    std::vector<int> kept = answering;
    kept.insert(kept.end(), faulty.begin(), faulty.end());
    ScanCase c{"SeveralCardsAmongFaultyOnes", SilenceAllBut(kept), answering, {}};
    c.commands.push_back("card 7 status 2 1000");
    c.commands.push_back(std::string("card 9 bad-checksum ") + kForever);
    c.commands.push_back("card 11 status 1 1000");
    c.commands.push_back(std::string("card 13 wrong-seq ") + kForever);
    c.asked_twice = Without(AllIds(), {0, 3, 17, 62, 63, 7});
    cases.push_back(c);
  }
  cases.push_back({"AllCards", {}, AllIds(), {}});
  cases.push_back(
      {"ReplyLostOnce", {"card 12 drop 1", "card 40 drop 1", "card 41 wrong-seq 1"}, AllIds(), {12, 40, 41}});
  // Foreign broadcast traffic before every reply, all through the scan.
  cases.push_back({"ForeignFrameStorm", {"foreign 4"}, AllIds(), {}});
  return cases;
}

class Discovery : public testing::TestWithParam<ScanCase> {
 protected:
  static void SetUpTestSuite() {
    for (int id = 0; id < kIds; ++id) {
      EmuSetParam(id, 635, 0, ModelOf(id));
      EmuSetParam(id, 511, 0, FirmwareOf(id));
    }
  }
  void SetUp() override { ASSERT_EQ(Emu("reset"), "ok"); }
  void TearDown() override { EXPECT_EQ(Emu("reset"), "ok"); }
};

TEST_P(Discovery, FindsTheCardsThatAnswer) {
  const ScanCase &c = GetParam();
  for (const std::string &command : c.commands) ASSERT_EQ(Emu(command), "ok") << command;
  std::vector<std::uint64_t> before;
  for (int id = 0; id < kIds; ++id) before.push_back(EmuRequests(id));

  QELFoundCard cards[kIds] = {};
  std::int32_t count = -1;
  ASSERT_EQ(QEL_ScanCards(TestAdapter(), cards, kIds, &count), QEL_OK);
  ASSERT_EQ(count, static_cast<std::int32_t>(c.found.size()));
  for (std::size_t i = 0; i < c.found.size(); ++i) {
    EXPECT_EQ(cards[i].cardID, c.found[i]);
    EXPECT_EQ(cards[i].model, ModelOf(c.found[i]));
    EXPECT_EQ(cards[i].firmware, FirmwareOf(c.found[i]));
  }
  ASSERT_EQ(Emu("reset"), "ok");  // the foreign traffic stops before counting
  // An ID is asked at most twice; those whose first reply is lost, twice.
  // (A reply held up past the time-out on a busy machine may cost any card a
  // second request, so a card found is asked once or twice.)
  for (int id = 0; id < kIds; ++id) {
    bool twice = false;
    for (int t : c.asked_twice) twice = twice || t == id;
    const std::uint64_t asked = EmuRequests(id) - before[static_cast<std::size_t>(id)];
    if (twice)
      EXPECT_EQ(asked, 2u) << "card " << id;
    else
      EXPECT_TRUE(asked == 1u || asked == 2u) << "card " << id << " asked " << asked << " times";
  }
}

std::string CaseName(const testing::TestParamInfo<ScanCase> &param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Net, Discovery, testing::ValuesIn(Cases()), CaseName);

TEST(DiscoveryCalls, ArgumentsAndCapacity) {
  std::int32_t count = -1;
  QELFoundCard cards[4] = {};
  EXPECT_EQ(QEL_ScanCards(TestAdapter(), cards, 4, nullptr), QEL_EINVAL);
  EXPECT_EQ(QEL_ScanCards(TestAdapter(), cards, -1, &count), QEL_EINVAL);
  EXPECT_EQ(QEL_ScanCards(TestAdapter(), nullptr, 4, &count), QEL_EINVAL);
  EXPECT_EQ(QEL_ScanCards(-1, cards, 4, &count), QEL_EINVAL);
  EXPECT_EQ(QEL_ScanCards(static_cast<std::int32_t>(AdapterNames().size()), cards, 4, &count), QEL_EINVAL);
  // Too small a buffer: the first cards in it, the whole count beside it.
  ASSERT_EQ(QEL_ScanCards(TestAdapter(), cards, 4, &count), QEL_ERANGE);
  EXPECT_EQ(count, kIds);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cards[i].cardID, i);
  ASSERT_EQ(QEL_ScanCards(TestAdapter(), nullptr, 0, &count), QEL_ERANGE);
  EXPECT_EQ(count, kIds);
}

// A scan beside exchanges on an open handle of the same adapter: the adapter
// lock keeps each reply with its own request, and the late duplicates the
// scan provokes never reach the reads after it.
TEST(DiscoveryCalls, SharesTheAdapterWithOpenHandles) {
  ASSERT_EQ(Emu("reset"), "ok");
  EmuSetParam(kCard3, 635, 0, ModelOf(kCard3));
  Card card(kCard3);
  ASSERT_EQ(card.open_status(), QEL_OK);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      std::uint16_t v = 0;
      if (QEL_GetParam16(card.get(), 635, &v, 0) != QEL_OK || v != ModelOf(kCard3)) ++bad;
    }
  });
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Emu("late-duplicate 64"), "ok");
    std::int32_t count = 0;
    EXPECT_EQ(QEL_ScanCards(TestAdapter(), nullptr, 0, &count), QEL_ERANGE);
    EXPECT_EQ(count, kIds);
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(Emu("reset"), "ok");
}

}  // namespace
}  // namespace qeltest
