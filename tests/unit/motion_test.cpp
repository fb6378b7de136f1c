// Motion commands: the parameter writes they send (order, widths, values,
// frames and channels), the refusals that send nothing, and the chains that
// stop part-way with what they have written left in place.
#include "motion/motion.h"

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>

#include "fixture.h"

namespace qeltest {
namespace {

// One item of a write request as it went out.
struct Item {
  // Parameter address, taken from the low 10 bits of the item header word.
  int address;
  // Count of 16-bit value words, from 1 to 4: the header's top two bits plus one.
  int width;
  std::uint64_t value;  // the width's words, low first, not sign-extended
  bool operator==(const Item &) const = default;
};
// Lets googletest print a mismatched Item with its value in hex.
void PrintTo(const Item &i, std::ostream *os) {
  *os << "{" << i.address << ", " << i.width << ", 0x" << std::hex << i.value << std::dec << "}";
}

using Frames = std::vector<std::vector<Item>>;

// Each write in a frame of its own.
Frames Chain(std::initializer_list<Item> writes) {
  // Puts each write in its own frame, matching commands that send one write request per parameter
  // and wait for each reply.
  Frames f;
  for (const Item &w : writes) f.push_back({w});
  return f;
}
// All items in one frame.
Frames Batch(std::initializer_list<Item> items) { return {items}; }
// Appends b's frames after a's, for commands that send single writes before a batch.
Frames Then(Frames a, const Frames &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Decodes the items of a write request; every item must be on `axis`.
std::vector<Item> Items(const Bytes &frame, int axis) {
  // The header must have at least four words, w[1] must be 0xFFA5 and the top three bits of w[2]
  // must be 010. Anything else is reported as a failure and yields no items.
  const std::vector<std::uint16_t> w = PayloadWords(frame);
  std::vector<Item> items;
  if (w.size() < 4 || w[1] != 0xFFA5 || (w[2] & 0xE000) != 0x4000) {
    ADD_FAILURE() << "not a write request";
    return items;
  }
  // Items start at word 3. w[0] is taken as the index of the last item word, so words after it are
  // not read as items; the MoveInTime payload has one such trailing word.
  std::size_t i = 3;
  while (i <= w[0]) {
    // Worked example: header 0x44C1 gives width (0x44C1 >> 14) + 1 = 2, axis (0x44C1 >> 10) & 0xF
    // = 1 and address 0x44C1 & 0x3FF = 193. This is MoveInTime's {193, 2, 1000} item.
    const int width = (w[i] >> 14) + 1;
    EXPECT_EQ((w[i] >> 10) & 0xF, axis);
    Item item{w[i] & 0x3FF, width, 0};
    // Reading stops at w[0], so a truncated item is read short instead of past the end of the
    // payload.
    for (int k = 0; k < width && i + 1 + static_cast<std::size_t>(k) <= w[0]; ++k)
      item.value |= std::uint64_t{w[i + 1 + static_cast<std::size_t>(k)]} << (16 * k);
    items.push_back(item);
    i += 1 + static_cast<std::size_t>(width);
  }
  // The low 10 bits of w[2] carry the item count, which must equal the number of items decoded.
  EXPECT_EQ(w[2] & 0x3FF, items.size());
  return items;
}

// The value every chain below writes last, to the parameter that sets the command going.
constexpr std::uint64_t kGo = 0xFFFF;
// The largest gear ratio the library accepts. GearFreeNextAboveBound shows that the next double
// above it is refused, and GearRatioUpperBound shows its ratio words as 0xFFFF, 0xFFFF, 0x7FFF.
const double kMaxRatio = std::bit_cast<double>(std::uint64_t{0x40DFFFFFFFFFFFC9});

class MotionTest : public CardTest {
 protected:
  // Every MotionTest starts with card 0 open on `h`; a failed open stops the test before any case
  // runs.
  void SetUp() override {
    CardTest::SetUp();
    h = Open();
    ASSERT_NE(h, nullptr);
  }
  // The frames sent since `from`.
  std::vector<Bytes> SentSince(std::size_t from) {
    // Counts from the fixture's record of every frame sent. A caller takes Sent().size() before
    // the command and passes that count here.
    std::vector<Bytes> all = Sent();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
  }
  // Clears both fault settings and the model's card state between table cases. Parameters then
  // read back as 0 until written, and no fault is pending.
  void Fresh() {
    SetFaultsAfter(-1, {});
    SetFaults({});
    emu.reset_cards();
  }
  QELHandle h = nullptr;
};

TEST_F(MotionTest, WorkedExamplesByteExact) {
  // Adds card number 3 and opens it, so the card addressing in the frames and the read-back for
  // card 3 are checked on a card other than 0.
  emu.add_card(3, 4);
  QELHandle h3 = Open(3);
  ASSERT_NE(h3, nullptr);
  std::size_t from = Sent().size();
  // MoveAbsolute sends two frames, the position write and then the trigger, and each is padded to
  // 64 bytes.
  ASSERT_EQ(QEL_MoveAbsolute(h3, 100000, 2, 0), QEL_OK);
  std::vector<Bytes> sent = SentSince(from);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].size(), 64u);
  EXPECT_TRUE(StartsWith(sent[0], Hex("03 21 43 65 87 A9 FF FF FF FF FF FF BA DC 02 00 07 00 8D 0C "
                                      "05 00 A5 FF 01 40 0C 48 A0 86 01 00 53 0E")));
  EXPECT_EQ(sent[1].size(), 64u);
  EXPECT_TRUE(StartsWith(sent[1], Hex("03 21 43 65 87 A9 FF FF FF FF FF FF BA DC 03 00 06 00 8D 0C "
                                      "04 00 A5 FF 01 40 17 08 FF FF BC 47")));
  // The model took both writes on axis 2 of card 3: 100000 at parameter 12 and the trigger value
  // at parameter 23.
  EXPECT_EQ(emu.param(3, 12, 2), 100000);
  EXPECT_EQ(emu.param(3, 23, 2), 0xFFFF);

  // Each case fixes the whole payload of the first frame, from the header to the last word,
  // together with the number of frames the command sends.
  struct {
    const char *name;
    std::function<int32_t()> call;
    std::vector<std::uint16_t> first_payload;
    std::size_t frames;
  } const cases[] = {
      {"GearRatio1.5",
       [&] { return QEL_GearFree(h, 1.5, 0, 0, 0, 0); },
       {0x0006, 0xFFA5, 0x4001, 0x80AF, 0x0000, 0x8000, 0x0001, 0x4056},
       5},
      {"GearRatioUpperBound",
       [&] { return QEL_GearFree(h, kMaxRatio, 0, 0, 0, 0); },
       {0x0006, 0xFFA5, 0x4001, 0x80AF, 0xFFFF, 0xFFFF, 0x7FFF, 0x4052},
       5},
      {"GearRatioLowerBound",
       [&] { return QEL_HandWheel(h, -32768.0, 0, 0, 0); },
       {0x0006, 0xFFA5, 0x4001, 0x80AF, 0x0000, 0x0000, 0x8000, 0x4055},
       5},
      {"MoveInTime",
       [&] { return QEL_MoveInTime(h, 1000, 5000, 1, 0); },
       {0x000E, 0xFFA5, 0x4005, 0x04BC, 0xFFFF, 0x04BE, 0xFFFF, 0x04BF, 0x01F6, 0x44C1, 0x03E8, 0x0000,
        0x44C5, 0x1388, 0x0000, 0xF0CD},
       1},
  };
  // The ratio payloads fix the encoding. For example, 1.5 goes out as the words 0x0000, 0x8000,
  // 0x0001, low word first, which is 1.5 × 2^32 in 48 bits; the lower bound -32768 gives
  // 0x800000000000.
  for (const auto &c : cases) {
    from = Sent().size();
    ASSERT_EQ(c.call(), QEL_OK) << c.name;
    sent = SentSince(from);
    // The gear commands send five frames, one per parameter; MoveInTime sends a single batched
    // frame.
    ASSERT_EQ(sent.size(), c.frames) << c.name;
    EXPECT_EQ(PayloadWords(sent[0]), c.first_payload) << c.name;
    // Byte 15 of a frame holds the channel. Every case here uses FIFO 0, which gives channel 0.
    EXPECT_EQ(sent[0][15], 0) << c.name;
  }
  EXPECT_EQ(emu.param(0, 175, 0), -(int64_t{1} << 47));  // the lower bound as the card holds it
}

// One table row: the call, the axis every item must name, the channel byte expected in every
// frame, and the expected items grouped by frame.
struct WritesCase {
  const char *name;
  std::function<int32_t(QELHandle)> call;
  int axis;
  // Across the rows, FIFO selectors 0, 1, 2 and 3 give channel bytes 0, 1, 9 and 10.
  std::uint8_t channel;
  Frames frames;
};

const WritesCase kWritesCases[] = {
    {"MoveAbsolute", [](QELHandle x) { return QEL_MoveAbsolute(x, -5, 3, 0); }, 3, 0,
     Chain({{12, 2, 0xFFFFFFFB}, {23, 1, kGo}})},
    {"MoveAbsoluteFifo3", [](QELHandle x) { return QEL_MoveAbsolute(x, 7, 0, 3); }, 0, 10,
     Chain({{12, 2, 7}, {23, 1, kGo}})},
    {"MoveRelative", [](QELHandle x) { return QEL_MoveRelative(x, 7, 1, 1); }, 1, 1,
     Chain({{14, 2, 7}, {23, 1, kGo}})},
    {"MoveRelativeZero", [](QELHandle x) { return QEL_MoveRelative(x, 0, 1, 0); }, 1, 0, {}},
    {"MoveSuperimposedZero", [](QELHandle x) { return QEL_MoveSuperimposed(x, 0, 2, 2); }, 2, 9,
     Chain({{174, 1, 0}, {37, 2, 0}, {46, 1, kGo}})},
    {"Phasing", [](QELHandle x) { return QEL_Phasing(x, -2, 2, 0); }, 2, 0,
     Chain({{174, 1, 0xFFFF}, {37, 2, 0xFFFFFFFE}, {46, 1, kGo}})},
    {"MoveVelocity", [](QELHandle x) { return QEL_MoveVelocity(x, 3 * 65536, 0, 0); }, 0, 0,
     Chain({{6, 2, 0x30000}})},
    {"HomeSwitch1All", [](QELHandle x) { return QEL_HomeSwitch1(x, 1, 1, 1, 1, 0); }, 1, 0,
     Chain({{151, 1, 0xD005}, {152, 1, kGo}})},
    {"HomeSwitch1None", [](QELHandle x) { return QEL_HomeSwitch1(x, 0, 0, 0, 1, 0); }, 1, 0,
     Chain({{151, 1, 0x0005}, {152, 1, kGo}})},
    {"HomeSwitch2", [](QELHandle x) { return QEL_HomeSwitch2(x, 1, 0, 0, 1, 0); }, 1, 0,
     Chain({{151, 1, 0x8014}, {152, 1, kGo}})},
    {"HomeSwitch3", [](QELHandle x) { return QEL_HomeSwitch3(x, 0, 1, 0, 1, 0); }, 1, 0,
     Chain({{151, 1, 0x4104}, {152, 1, kGo}})},
    {"HomeSwitchIndex1", [](QELHandle x) { return QEL_HomeSwitchIndex1(x, 0, 0, 1, 1, 0); }, 1, 0,
     Chain({{151, 1, 0x1006}, {152, 1, kGo}})},
    {"HomeSwitchIndex2NegativeOptions",
     [](QELHandle x) { return QEL_HomeSwitchIndex2(x, 1, -1, -32768, 1, 0); }, 1, 0,
     Chain({{151, 1, 0xD024}, {152, 1, kGo}})},
    {"HomeSwitchIndex3", [](QELHandle x) { return QEL_HomeSwitchIndex3(x, 0, 2, 1, 1, 2); }, 1, 9,
     Chain({{151, 1, 0x5204}, {152, 1, kGo}})},
    {"HomeIndex", [](QELHandle x) { return QEL_HomeIndex(x, 1, 1, 1, 0); }, 1, 0,
     Chain({{151, 1, 0x9007}, {152, 1, kGo}})},
    {"HomeIndexNone", [](QELHandle x) { return QEL_HomeIndex(x, 0, 0, 1, 0); }, 1, 0,
     Chain({{151, 1, 0x0007}, {152, 1, kGo}})},
    {"GearFree", [](QELHandle x) { return QEL_GearFree(x, 1.5, 2, 0, 1, 0); }, 1, 0,
     Chain({{175, 3, 0x000180000000}, {169, 1, 2}, {170, 1, 227}, {163, 1, 0}, {171, 1, kGo}})},
    {"GearFreeNegativeMaster", [](QELHandle x) { return QEL_GearFree(x, -1.5, -1, 3, 0, 0); }, 0, 0,
     Chain({{175, 3, 0xFFFE80000000}, {169, 1, 0xFFFF}, {170, 1, 27}, {163, 1, 0}, {171, 1, kGo}})},
    {"HandWheel", [](QELHandle x) { return QEL_HandWheel(x, 0.1, 3, 2, 1); }, 2, 1,
     Chain({{175, 3, 0x000019999999}, {169, 1, 3}, {170, 1, 83}, {163, 1, 0}, {171, 1, kGo}})},
    {"GearInTime", [](QELHandle x) { return QEL_GearInTime(x, 2.0, 0, 1, 1000, 3, 0); }, 3, 0,
     Batch({{188, 1, kGo},
            {175, 3, 0x000200000000},
            {169, 1, 0},
            {170, 1, 75},
            {191, 1, 502},
            {193, 2, 1000},
            {190, 1, 0},
            {171, 1, kGo}})},
    {"GearInTimeUpperBound", [](QELHandle x) { return QEL_GearInTime(x, kMaxRatio, 3, 4, -1, 0, 0); }, 0, 0,
     Batch({{188, 1, kGo},
            {175, 3, 0x7FFFFFFFFFFF},
            {169, 1, 3},
            {170, 1, 83},
            {191, 1, 502},
            {193, 2, 0xFFFFFFFF},
            {190, 1, 0},
            {171, 1, kGo}})},
    // The reference axis may equal the axis count here: it is sent untested.
    {"GearInDist", [](QELHandle x) { return QEL_GearInDist(x, -0.5, 1, 2, 4, 3, 123456, 0, 0); }, 0, 0,
     Then(Chain({{175, 3, 0xFFFF80000000}}), Batch({{188, 1, kGo},
                                                    {175, 3, 0xFFFF80000000},
                                                    {169, 1, 1},
                                                    {170, 1, 4},
                                                    {192, 1, 4},
                                                    {191, 1, 33},
                                                    {193, 2, 123456},
                                                    {190, 1, 0},
                                                    {171, 1, kGo}}))},
    {"MoveInTime", [](QELHandle x) { return QEL_MoveInTime(x, 1000, 5000, 1, 0); }, 1, 0,
     Batch({{188, 1, kGo}, {190, 1, kGo}, {191, 1, 502}, {193, 2, 1000}, {197, 2, 5000}})},
    {"MoveInDistNegativeReference", [](QELHandle x) { return QEL_MoveInDist(x, 200, -1, -7, 2, 2); }, 2, 9,
     Batch({{188, 1, kGo},
            {190, 1, kGo},
            {191, 1, 225},
            {192, 1, 0xFFFF},
            {193, 2, 200},
            {197, 2, 0xFFFFFFF9}})},
    {"TgvelInTime", [](QELHandle x) { return QEL_TgvelInTime(x, 1000, 5000, 1, 0); }, 1, 0,
     Batch({{188, 1, kGo}, {190, 1, 0}, {191, 1, 502}, {193, 2, 1000}, {6, 2, 5000}})},
    {"TgvelInDist", [](QELHandle x) { return QEL_TgvelInDist(x, 50, 3, 65536, 0, 3); }, 0, 10,
     Batch({{188, 1, kGo}, {190, 1, 0}, {191, 1, 225}, {192, 1, 3}, {193, 2, 50}, {6, 2, 65536}})},
};

// Names a failing parameter by its row name instead of dumping the std::function.
void PrintTo(const WritesCase &c, std::ostream *os) { *os << c.name; }

class MotionWrites : public MotionTest, public testing::WithParamInterface<WritesCase> {};

TEST_P(MotionWrites, CommandsWriteTheirParametersInOrder) {
  const WritesCase &c = GetParam();
  const std::size_t from = Sent().size();
  // The call receives the fixture's card-0 handle, and each row supplies its own axis and FIFO.
  ASSERT_EQ(c.call(h), QEL_OK);
  const std::vector<Bytes> sent = SentSince(from);
  ASSERT_EQ(sent.size(), c.frames.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // Each frame is checked separately, so a failure names its index. Items also fails on its own
    // when any item names another axis.
    EXPECT_EQ(sent[i][15], c.channel) << "frame " << i;
    EXPECT_EQ(Items(sent[i], c.axis), c.frames[i]) << "frame " << i;
  }
  // The card took every write: its last item holds the value sent.
  if (!c.frames.empty()) {
    // Only the final item is read back from card 0; the earlier items are checked on the wire
    // alone.
    const Item &last = c.frames.back().back();
    EXPECT_EQ(static_cast<std::uint64_t>(emu.param(0, last.address, c.axis)), last.value);
  }
}

// Each row becomes its own test, named after the row.
INSTANTIATE_TEST_SUITE_P(Commands, MotionWrites, testing::ValuesIn(kWritesCases),
                         [](const testing::TestParamInfo<WritesCase> &p) {
                           return std::string(p.param.name);
                         });

// For source i from 0 to 4, both GearFree and GearInDist write sources[i] to parameter 170, and
// GearInDist, given kind i, writes references[i] to parameter 191. For example, source 3 gives 27
// and kind 3 gives 33.
TEST_F(MotionTest, SourceAndReferenceCodes) {
  const int sources[] = {227, 75, 4, 27, 83};
  const int references[] = {225, 78, 10, 33, 86};
  for (int i = 0; i < 5; ++i) {
    // Slave axis 1 here and axis 2 below keep the two commands' writes apart on the card.
    ASSERT_EQ(QEL_GearFree(h, 1.0, 0, i, 1, 0), QEL_OK);
    EXPECT_EQ(emu.param(0, 170, 1), sources[i]) << i;
    ASSERT_EQ(QEL_GearInDist(h, 1.0, 0, i, 0, i, 10, 2, 0), QEL_OK);
    EXPECT_EQ(emu.param(0, 170, 2), sources[i]) << i;
    EXPECT_EQ(emu.param(0, 191, 2), references[i]) << i;
  }
}

// The interpreter reaches the homing procedures by kind, with an edge value
// even for the index-only procedure, which has no edge bit.
TEST(HomeModeWord, ProcedureNumberAndOptionBits) {
  using qel::motion::HomeKind;
  // Across the rows, direction adds 0x8000, edge 0x4000 and stop 0x1000 to a code that depends on
  // the kind. Switch1 with all three set gives 0xD005; with none set (the HomeSwitch1None row
  // above) it gives 0x0005.
  struct {
    HomeKind kind;
    std::uint16_t direction, edge, stop;
    std::uint16_t word;
  } const cases[] = {
      {HomeKind::kSwitch1, 1, 1, 1, 0xD005},
      {HomeKind::kSwitch2, 0, 0, 0, 0x0014},
      {HomeKind::kSwitch3, 0, 1, 0, 0x4104},
      {HomeKind::kSwitchIndex1, 1, 0, 0, 0x8006},
      {HomeKind::kSwitchIndex2, 0, 0xFFFF, 0x8000, 0x5024},
      {HomeKind::kSwitchIndex3, 1, 0, 1, 0x9204},
      {HomeKind::kIndex, 1, 1, 1, 0x9007},
      {HomeKind::kIndex, 0, 1, 0, 0x0007},
  };
  // The kSwitchIndex2 row shows that values other than 1, here 0xFFFF and 0x8000, still set just
  // their own bits. Both kIndex rows pass edge 1, and 0x9007 and 0x0007 show that edge sets no bit
  // there.
  for (const auto &c : cases)
    EXPECT_EQ(qel::motion::HomeModeWord(c.kind, c.direction, c.edge, c.stop), c.word)
        << static_cast<int>(c.kind);
}

// Every command refuses a bad handle, slave axis or FIFO selector before it
// sends anything.
struct Command {
  const char *name;
  // Each wrapper fixes the command's other arguments to values that pass every check, leaving the
  // slave axis and FIFO selector to the test.
  std::function<int32_t(QELHandle, int32_t axis, int32_t fifo)> call;
};

const Command kCommands[] = {
    {"MoveAbsolute", [](QELHandle x, int32_t a, int32_t f) { return QEL_MoveAbsolute(x, 1, a, f); }},
    {"MoveRelative", [](QELHandle x, int32_t a, int32_t f) { return QEL_MoveRelative(x, 1, a, f); }},
    {"MoveSuperimposed", [](QELHandle x, int32_t a, int32_t f) { return QEL_MoveSuperimposed(x, 0, a, f); }},
    {"Phasing", [](QELHandle x, int32_t a, int32_t f) { return QEL_Phasing(x, 0, a, f); }},
    {"MoveVelocity", [](QELHandle x, int32_t a, int32_t f) { return QEL_MoveVelocity(x, 1, a, f); }},
    {"HomeSwitch1", [](QELHandle x, int32_t a, int32_t f) { return QEL_HomeSwitch1(x, 0, 0, 0, a, f); }},
    {"HomeSwitch2", [](QELHandle x, int32_t a, int32_t f) { return QEL_HomeSwitch2(x, 1, 1, 1, a, f); }},
    {"HomeSwitch3", [](QELHandle x, int32_t a, int32_t f) { return QEL_HomeSwitch3(x, 0, 0, 0, a, f); }},
    {"HomeSwitchIndex1",
     [](QELHandle x, int32_t a, int32_t f) { return QEL_HomeSwitchIndex1(x, 0, 0, 0, a, f); }},
    {"HomeSwitchIndex2",
     [](QELHandle x, int32_t a, int32_t f) { return QEL_HomeSwitchIndex2(x, 0, 0, 0, a, f); }},
    {"HomeSwitchIndex3",
     [](QELHandle x, int32_t a, int32_t f) { return QEL_HomeSwitchIndex3(x, 0, 0, 0, a, f); }},
    {"HomeIndex", [](QELHandle x, int32_t a, int32_t f) { return QEL_HomeIndex(x, 1, 0, a, f); }},
    {"GearFree", [](QELHandle x, int32_t a, int32_t f) { return QEL_GearFree(x, 1.5, 0, 0, a, f); }},
    {"GearInDist",
     [](QELHandle x, int32_t a, int32_t f) { return QEL_GearInDist(x, 1.5, 0, 0, 0, 0, 10, a, f); }},
    {"GearInTime", [](QELHandle x, int32_t a, int32_t f) { return QEL_GearInTime(x, 1.5, 0, 0, 10, a, f); }},
    {"HandWheel", [](QELHandle x, int32_t a, int32_t f) { return QEL_HandWheel(x, 1.5, 0, a, f); }},
    {"MoveInTime", [](QELHandle x, int32_t a, int32_t f) { return QEL_MoveInTime(x, 10, 5, a, f); }},
    {"MoveInDist", [](QELHandle x, int32_t a, int32_t f) { return QEL_MoveInDist(x, 10, 0, 5, a, f); }},
    {"TgvelInTime", [](QELHandle x, int32_t a, int32_t f) { return QEL_TgvelInTime(x, 10, 5, a, f); }},
    {"TgvelInDist", [](QELHandle x, int32_t a, int32_t f) { return QEL_TgvelInDist(x, 10, 0, 5, a, f); }},
};

// Every command must check the handle, then the slave axis, then the FIFO selector, and send
// nothing when any check fails. The rows that break two checks at once fix this order.
TEST_F(MotionTest, EveryCommandChecksHandleAxisAndFifoFirst) {
  // The address of the fixture's own member: a non-null pointer that the library never handed out.
  QELHandle forged = reinterpret_cast<QELHandle>(&h);
  struct {
    const char *what;
    bool forged;
    int32_t axis;
    int32_t fifo;
    // The axis 65536 row shows that the whole 32-bit value is tested against the default card's
    // axes, not just its low 16 bits.
    int32_t status;
  } const faults[] = {
      {"unknown handle", true, 0, 0, QEL_EHANDLE},
      {"unknown handle and bad axis", true, 9, 9, QEL_EHANDLE},
      {"axis = axis count", false, 4, 0, QEL_EAXIS},
      {"axis -1", false, -1, 0, QEL_EAXIS},
      {"axis 65536 (low 16 bits 0)", false, 65536, 0, QEL_EAXIS},
      {"bad axis before bad fifo", false, 4, 4, QEL_EAXIS},
      {"fifo 4", false, 0, 4, QEL_EFIFO},
      {"fifo -1", false, 0, -1, QEL_EFIFO},
  };
  for (const Command &c : kCommands) {
    for (const auto &f : faults) {
      // Sends() counts the frames sent, so an unchanged count shows the refusal came before any
      // write.
      const int before = Sends();
      EXPECT_EQ(c.call(f.forged ? forged : h, f.axis, f.fifo), f.status) << c.name << ": " << f.what;
      EXPECT_EQ(Sends(), before) << c.name << ": " << f.what;
    }
    // The same command with good arguments goes through.
    EXPECT_EQ(c.call(h, 3, 1), QEL_OK) << c.name;
  }
}

struct Refusal {
  const char *name;
  // The status the call must return without sending a frame.
  int32_t status;
  std::function<int32_t(QELHandle)> call;
};

// Covers the checks beyond handle, axis and FIFO: zero distance, home direction, master axis,
// ratio range, gear source and reference axis. Rows named X-before-Y pin the order between two
// checks.
TEST_F(MotionTest, RefusalsSendNothing) {
  QELHandle forged = reinterpret_cast<QELHandle>(&h);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Ratios are refused with QEL_ERANGE at 32768, at the next double above kMaxRatio, at
  // -32768.0001, at NaN of either sign and at both infinities. A zero relative move still checks
  // the handle and the axis, but returns before the FIFO check.
  const Refusal cases[] = {
      {"RelativeZeroUnknownHandle", QEL_EHANDLE,
       [&](QELHandle) { return QEL_MoveRelative(forged, 0, 0, 0); }},
      {"RelativeZeroBadAxis", QEL_EAXIS, [](QELHandle x) { return QEL_MoveRelative(x, 0, 4, 0); }},
      // Nothing to send, so the FIFO selector is never looked at.
      {"RelativeZeroBadFifo", QEL_OK, [](QELHandle x) { return QEL_MoveRelative(x, 0, 0, 4); }},
      {"HomeDirection2", QEL_ERANGE, [](QELHandle x) { return QEL_HomeSwitch1(x, 2, 0, 0, 0, 0); }},
      {"HomeDirectionMinus1", QEL_ERANGE,
       [](QELHandle x) { return QEL_HomeSwitchIndex3(x, -1, 0, 0, 0, 0); }},
      {"HomeIndexDirection2", QEL_ERANGE, [](QELHandle x) { return QEL_HomeIndex(x, 2, 0, 0, 0); }},
      {"HomeAxisBeforeDirection", QEL_EAXIS, [](QELHandle x) { return QEL_HomeSwitch2(x, 2, 0, 0, 4, 0); }},
      {"HomeDirectionBeforeFifo", QEL_ERANGE, [](QELHandle x) { return QEL_HomeSwitch3(x, 2, 0, 0, 0, 4); }},
      {"GearFreeMaster", QEL_EAXIS, [](QELHandle x) { return QEL_GearFree(x, 1.0, 4, 0, 0, 0); }},
      {"HandWheelMaster", QEL_EAXIS, [](QELHandle x) { return QEL_HandWheel(x, 1.0, 4, 0, 0); }},
      {"GearInTimeMaster", QEL_EAXIS, [](QELHandle x) { return QEL_GearInTime(x, 1.0, 4, 0, 1, 0, 0); }},
      {"GearInDistMaster", QEL_EAXIS,
       [](QELHandle x) { return QEL_GearInDist(x, 1.0, 4, 0, 0, 0, 1, 0, 0); }},
      {"MasterBeforeRatio", QEL_EAXIS, [&](QELHandle x) { return QEL_GearFree(x, nan, 4, 9, 0, 0); }},
      {"GearFree32768", QEL_ERANGE, [](QELHandle x) { return QEL_GearFree(x, 32768.0, 0, 0, 0, 0); }},
      {"GearFreeNextAboveBound", QEL_ERANGE,
       [](QELHandle x) { return QEL_GearFree(x, std::nextafter(kMaxRatio, 1e9), 0, 0, 0, 0); }},
      {"HandWheelBelowBound", QEL_ERANGE, [](QELHandle x) { return QEL_HandWheel(x, -32768.0001, 0, 0, 0); }},
      {"GearInTime32768", QEL_ERANGE, [](QELHandle x) { return QEL_GearInTime(x, 32768.0, 0, 0, 1, 0, 0); }},
      {"GearInTimeBelowBound", QEL_ERANGE,
       [](QELHandle x) { return QEL_GearInTime(x, -32768.0001, 0, 0, 1, 0, 0); }},
      {"GearInDist32768", QEL_ERANGE,
       [](QELHandle x) { return QEL_GearInDist(x, 32768.0, 0, 0, 0, 0, 1, 0, 0); }},
      {"GearFreeNaN", QEL_ERANGE, [&](QELHandle x) { return QEL_GearFree(x, nan, 0, 0, 0, 0); }},
      {"HandWheelNaN", QEL_ERANGE, [&](QELHandle x) { return QEL_HandWheel(x, -nan, 0, 0, 0); }},
      {"GearInTimeInf", QEL_ERANGE, [&](QELHandle x) { return QEL_GearInTime(x, inf, 0, 0, 1, 0, 0); }},
      {"GearInDistMinusInf", QEL_ERANGE,
       [&](QELHandle x) { return QEL_GearInDist(x, -inf, 0, 0, 0, 0, 1, 0, 0); }},
      {"RatioBeforeSource", QEL_ERANGE, [](QELHandle x) { return QEL_GearInTime(x, 1e6, 0, 9, 1, 0, 0); }},
      {"RatioBeforeFifo", QEL_ERANGE, [](QELHandle x) { return QEL_GearFree(x, 1e6, 0, 0, 0, 4); }},
      {"GearInTimeSource5", QEL_EINVAL, [](QELHandle x) { return QEL_GearInTime(x, 1.0, 0, 5, 1, 0, 0); }},
      {"GearInTimeSourceMinus1", QEL_EINVAL,
       [](QELHandle x) { return QEL_GearInTime(x, 1.0, 0, -1, 1, 0, 0); }},
      {"GearInTimeSourceBeforeFifo", QEL_EINVAL,
       [](QELHandle x) { return QEL_GearInTime(x, 1.0, 0, 5, 1, 0, 4); }},
      // The ratio write comes before the source is looked at.
      {"GearFreeFifoBeforeSource", QEL_EFIFO, [](QELHandle x) { return QEL_GearFree(x, 1.0, 0, 5, 0, 4); }},
      {"GearInDistFifoBeforeKind", QEL_EFIFO,
       [](QELHandle x) { return QEL_GearInDist(x, 1.0, 0, 0, 0, 9, 1, 0, 4); }},
      {"MoveInDistReference", QEL_EAXIS, [](QELHandle x) { return QEL_MoveInDist(x, 1, 4, 1, 0, 0); }},
      {"TgvelInDistReference", QEL_EAXIS, [](QELHandle x) { return QEL_TgvelInDist(x, 1, 4, 1, 0, 0); }},
      {"ReferenceBeforeFifo", QEL_EAXIS, [](QELHandle x) { return QEL_MoveInDist(x, 1, 4, 1, 0, 4); }},
  };
  for (const Refusal &c : cases) {
    const int before = Sends();
    // Every case uses the fixture's handle and is checked only for its status and for sending
    // nothing.
    EXPECT_EQ(c.call(h), c.status) << c.name;
    EXPECT_EQ(Sends(), before) << c.name;
  }
}

// A chain that stops part-way: what was acknowledged stays written, nothing
// after the failing write is sent, and the trigger is never reached early.
struct PartialCase {
  const char *name;
  std::function<int32_t(QELHandle)> call;
  int good_sends;  // frames answered normally before the fault; -1: no fault
  // The fault the model applies once good_sends frames have been answered.
  qelemu::Faults fault;
  // The status the command must return.
  int32_t status;
  std::vector<int> sent;                      // parameter of the first item of each frame
  std::vector<std::pair<int, int64_t>> card;  // parameters of axis 1 afterwards
};

// Each case resets the model and arms the fault after good_sends normal replies, then runs the
// command. It then compares the first parameter of every frame sent, and the listed parameters of
// axis 1 on card 0, where 0 means the parameter was never written since the reset.
TEST_F(MotionTest, ChainsStopAtTheFirstFailure) {
  // One answer carrying status word 0x0002: the command stops with QEL_ECARDREFUSED, and that
  // frame is sent only once.
  const qelemu::Faults refused{.status_word = 0x0002, .status_count = 1};
  // Three answers carrying status word 0x0001. The home case shows the trigger frame sent three
  // times in all before QEL_ENOREPLY.
  const qelemu::Faults retried_out{.status_word = 0x0001, .status_count = 3};
  // Three frames dropped without an answer. The distance and master cases show the same frame sent
  // three times before QEL_ENOREPLY.
  const qelemu::Faults silent{.drop = 3};
  // 1.5 × 2^32 = 0x180000000: the 48-bit ratio 1.5 as the card holds it.
  const int64_t r15 = 0x180000000;  // ratio 1.5
  // In GearFreeTriggerRefused four frames are answered, so 170 holds 227 while the trigger 171
  // stays 0. The UnknownSource rows arm no fault: GearFree writes its ratio and master before
  // rejecting source 5, while GearInDist writes only its ratio. A refused batch leaves all of its
  // items unwritten.
  const PartialCase cases[] = {
      {"MoveAbsoluteTriggerRefused",
       [](QELHandle x) { return QEL_MoveAbsolute(x, 4242, 1, 0); },
       1,
       refused,
       QEL_ECARDREFUSED,
       {12, 23},
       {{12, 4242}, {23, 0}}},
      {"MoveRelativeDistanceUnanswered",
       [](QELHandle x) { return QEL_MoveRelative(x, 9, 1, 0); },
       0,
       silent,
       QEL_ENOREPLY,
       {14, 14, 14},
       {{14, 9}, {23, 0}}},
      {"PhasingDistanceRefused",
       [](QELHandle x) { return QEL_Phasing(x, 5, 1, 0); },
       1,
       refused,
       QEL_ECARDREFUSED,
       {174, 37},
       {{174, 0xFFFF}, {37, 0}, {46, 0}}},
      {"HomeTriggerRetriedOut",
       [](QELHandle x) { return QEL_HomeSwitch2(x, 1, 0, 0, 1, 0); },
       1,
       retried_out,
       QEL_ENOREPLY,
       {151, 152, 152, 152},
       {{151, 0x8014}, {152, 0}}},
      {"GearFreeSourceRefused",
       [](QELHandle x) { return QEL_GearFree(x, 1.5, 2, 0, 1, 0); },
       2,
       refused,
       QEL_ECARDREFUSED,
       {175, 169, 170},
       {{175, r15}, {169, 2}, {170, 0}, {171, 0}}},
      {"GearFreeTriggerRefused",
       [](QELHandle x) { return QEL_GearFree(x, 1.5, 2, 0, 1, 0); },
       4,
       refused,
       QEL_ECARDREFUSED,
       {175, 169, 170, 163, 171},
       {{170, 227}, {171, 0}}},
      {"HandWheelMasterUnanswered",
       [](QELHandle x) { return QEL_HandWheel(x, 1.5, 3, 1, 0); },
       1,
       silent,
       QEL_ENOREPLY,
       {175, 169, 169, 169},
       {{175, r15}, {170, 0}, {171, 0}}},
      {"GearFreeUnknownSource",
       [](QELHandle x) { return QEL_GearFree(x, 1.5, 2, 5, 1, 0); },
       -1,
       {},
       QEL_EINVAL,
       {175, 169},
       {{175, r15}, {169, 2}, {170, 0}}},
      {"GearInDistRatioRefused",
       [](QELHandle x) { return QEL_GearInDist(x, 1.5, 2, 0, 0, 0, 100, 1, 0); },
       0,
       refused,
       QEL_ECARDREFUSED,
       {175},
       {{175, 0}}},
      {"GearInDistBatchRefused",
       [](QELHandle x) { return QEL_GearInDist(x, 1.5, 2, 0, 0, 0, 100, 1, 0); },
       1,
       refused,
       QEL_ECARDREFUSED,
       {175, 188},
       {{175, r15}, {188, 0}, {169, 0}, {171, 0}}},
      {"GearInDistUnknownSource",
       [](QELHandle x) { return QEL_GearInDist(x, 1.5, 2, 5, 0, 0, 100, 1, 0); },
       -1,
       {},
       QEL_EINVAL,
       {175},
       {{175, r15}, {169, 0}}},
      {"GearInDistUnknownKind",
       [](QELHandle x) { return QEL_GearInDist(x, 1.5, 2, 0, 0, -1, 100, 1, 0); },
       -1,
       {},
       QEL_EINVAL,
       {175},
       {{175, r15}, {171, 0}}},
      {"GearInTimeBatchRefused",
       [](QELHandle x) { return QEL_GearInTime(x, 1.5, 2, 0, 100, 1, 0); },
       0,
       refused,
       QEL_ECARDREFUSED,
       {188},
       {{175, 0}, {171, 0}}},
  };
  for (const PartialCase &c : cases) {
    // Fresh comes first, so faults and parameter values cannot carry over from the previous case.
    Fresh();
    // A good_sends of -1 leaves the model fault-free after Fresh.
    if (c.good_sends >= 0) SetFaultsAfter(c.good_sends, c.fault);
    const std::size_t from = Sent().size();
    EXPECT_EQ(c.call(h), c.status) << c.name;
    std::vector<int> sent;
    // at(0) throws if a frame decodes to no items, and googletest reports the exception as a
    // failure.
    for (const Bytes &f : SentSince(from)) sent.push_back(Items(f, 1).at(0).address);
    EXPECT_EQ(sent, c.sent) << c.name;
    // Reads axis 1 of card 0, the slave axis every case commands.
    for (const auto &[address, value] : c.card) EXPECT_EQ(emu.param(0, address, 1), value) << c.name;
  }
}

}  // namespace
}  // namespace qeltest
