// Adapters and card handles over the real capture path: several handles and
// card IDs sharing one adapter, a card that never answers, sequence bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net_support.h"

namespace qeltest {
namespace {

// The card's end of the pair lies in another namespace: the library sees qel0
// alone of the two, and first, as the only device that is up and running.
TEST(Adapters, ListingShowsTheNamespaceDevicesByName) {
  const auto &names = AdapterNames();
  ASSERT_GE(TestAdapter(), 0);
  EXPECT_EQ(names[static_cast<std::size_t>(TestAdapter())], std::getenv("QEL_TEST_ADAPTER"));
  EXPECT_EQ(TestAdapter(), 0) << "qel0 is not listed first";
  EXPECT_EQ(std::count(names.begin(), names.end(), "qel0"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "qel1"), 0);
}

// While a card is open a new listing is refused, and the open card keeps working.
TEST(Adapters, ListingWhileACardIsOpenIsRefused) {
  Card card(kCard0);
  ASSERT_EQ(card.open_status(), QEL_OK);
  std::vector<char> names(256 * QEL_ADAPTER_NAME_SLOT, 'x');
  std::int32_t count = -5;
  EXPECT_EQ(QEL_FindNetCard(names.data(), &count), QEL_EHANDLE);
  std::uint16_t axes = 0;
  EXPECT_EQ(QEL_GetParam16(card.get(), 634, &axes, 0), QEL_OK);
  EXPECT_EQ(axes, kAxes);
}

std::vector<std::uint8_t> SequenceBytes(const std::vector<LoggedFrame> &requests) {
  std::vector<std::uint8_t> seq;
  for (const auto &f : requests) seq.push_back(f.bytes[14]);
  return seq;
}

// Two handles on card 0 and one on card 3, all on one adapter: the handles
// of one card share its sequence count (card 3's alone counts from 1), all
// work interleaved, and closing one leaves the others working.
TEST(Handles, SeveralHandlesAndCardIdsShareOneAdapter) {
  LogWindow log0(kCard0), log3(kCard3);
  auto a = std::make_unique<Card>(kCard0);
  Card b(kCard0), c(kCard3);
  ASSERT_EQ(a->open_status(), QEL_OK);
  ASSERT_EQ(b.open_status(), QEL_OK);
  ASSERT_EQ(c.open_status(), QEL_OK);
  ASSERT_NE(a->get(), b.get());

  EXPECT_EQ(QEL_SetParam16(a->get(), 140, 0xA0A0, 0, 0), QEL_OK);
  EXPECT_EQ(QEL_SetParam16(b.get(), 141, 0xB0B0, 0, 0), QEL_OK);
  EXPECT_EQ(QEL_SetParam16(c.get(), 140, 0xC0C0, 0, 0), QEL_OK);
  std::uint16_t v = 0;
  EXPECT_EQ(QEL_GetParam16(b.get(), 140, &v, 0), QEL_OK);
  EXPECT_EQ(v, 0xA0A0);
  EXPECT_EQ(QEL_GetParam16(a->get(), 141, &v, 0), QEL_OK);
  EXPECT_EQ(v, 0xB0B0);
  EXPECT_EQ(QEL_GetParam16(c.get(), 140, &v, 0), QEL_OK);
  EXPECT_EQ(v, 0xC0C0);

  // Card 0: a opens 1, b opens 2, a writes 3, b writes 4, b reads 5, a reads 6.
  EXPECT_EQ(SequenceBytes(log0.Requests()), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(SequenceBytes(log3.Requests()), (std::vector<std::uint8_t>{1, 2, 3}));

  QELHandle stale = a->get();
  EXPECT_EQ(a->Close(), QEL_OK);
  a.reset();
  EXPECT_EQ(QEL_Close(stale), QEL_EHANDLE);
  EXPECT_EQ(QEL_SetParam16(stale, 140, 1, 0, 0), QEL_EHANDLE);
  EXPECT_EQ(QEL_GetParam16(b.get(), 140, &v, 0), QEL_OK);
  EXPECT_EQ(QEL_GetParam16(c.get(), 140, &v, 0), QEL_OK);
  EXPECT_EQ(v, 0xC0C0);
}

// Only the low six bits of a card ID reach the addresses.
TEST(Handles, CardIdsAliasModulo64) {
  for (const int id : {64, 67}) {
    SCOPED_TRACE(testing::Message() << "card ID " << id);
    const int addressed = id & 0x3F;
    LogWindow log(addressed);
    Card card(id);
    ASSERT_EQ(card.open_status(), QEL_OK);
    ASSERT_EQ(QEL_SetParam16(card.get(), 142, static_cast<std::uint16_t>(id), 2, 0), QEL_OK);
    EXPECT_EQ(EmuParam(addressed, 142, 2), id);
    EXPECT_EQ(log.RequestCount(), 2u);
  }
}

// Nobody answers card 7: the read of the axis count at open times out after
// one send, no handle is given, and the adapter serves other cards after it.
TEST(Handles, SilentCardIdFailsToOpen) {
  LogWindow log(kSilentCard, /*counted=*/false);
  char marker = 0;
  QELHandle h = reinterpret_cast<QELHandle>(&marker);  // must be overwritten with null
  EXPECT_EQ(QEL_Open(&h, TestAdapter(), kSilentCard), QEL_ENOREPLY);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(log.RequestCount(), 1u) << "a read is not resent after a time-out";

  Card card(kCard0);
  EXPECT_EQ(card.open_status(), QEL_OK);
}

// The sequence byte wraps from 255 to 0 with nothing special happening.
TEST(Handles, SequenceByteWraps) {
  Card card(kCard0);  // its read at open carries sequence 1
  ASSERT_EQ(card.open_status(), QEL_OK);
  LogWindow log(kCard0);
  for (int i = 2; i <= 260; ++i) {
    ASSERT_EQ(QEL_SetParam16(card.get(), 143, static_cast<std::uint16_t>(i), 0, 0), QEL_OK)
        << "exchange " << i;
  }
  const auto seq = SequenceBytes(log.Requests());
  ASSERT_EQ(seq.size(), 259u);
  for (std::size_t i = 0; i < seq.size(); ++i) ASSERT_EQ(seq[i], static_cast<std::uint8_t>(i + 2)) << i;
  EXPECT_EQ(EmuParam(kCard0, 143, 0), 260);
}

}  // namespace
}  // namespace qeltest
