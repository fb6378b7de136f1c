// Adapter listing, opening and closing: shared captures, implicit listing,
// failures that must leave nothing behind.
#include <thread>

#include "fixture.h"
#include "link/card.h"

namespace qeltest {
namespace {

class HandlesTest : public CardTest {
 protected:
  int Opens() {
    return net.With(kDev, [](EmuTransport::Wire &w) { return w.opens; });
  }
  int Closes() {
    return net.With(kDev, [](EmuTransport::Wire &w) { return w.closes; });
  }
};

// Two handles on one card share the capture and the card's sequence count:
// a opens with 1, b goes on from the card's count with 2.
TEST_F(HandlesTest, TwoHandlesOnOneCardShareTheCaptureAndTheSequence) {
  QELHandle a = Open();
  QELHandle b = Open();
  ASSERT_NE(a, b);
  EXPECT_EQ(Opens(), 1);
  ASSERT_EQ(QEL_SetParam16(a, 307, 1, 0, 0), QEL_OK);
  EXPECT_EQ(LastSent()[14], 3);
  ASSERT_EQ(QEL_SetParam16(b, 307, 2, 0, 0), QEL_OK);
  EXPECT_EQ(LastSent()[14], 4);
  EXPECT_EQ(QEL_Close(a), QEL_OK);
  EXPECT_EQ(Closes(), 0);
  ASSERT_EQ(QEL_SetParam16(b, 307, 3, 0, 0), QEL_OK);
  EXPECT_EQ(QEL_Close(b), QEL_OK);
  EXPECT_EQ(Closes(), 1);
  EXPECT_EQ(QEL_Close(b), QEL_EHANDLE);  // second close
  EXPECT_EQ(QEL_SetParam16(b, 307, 3, 0, 0), QEL_EHANDLE);
  opened.clear();
}

// Every reply sent again right before the next one: the duplicate of one
// handle's reply reaches the other handle's exchange, is dropped (counted as
// another exchange's) and never taken, whichever thread exchanges.
TEST_F(HandlesTest, ALateDuplicateOfAnotherHandlesReplyIsNeverTaken) {
  for (const bool threads : {false, true}) {
    SCOPED_TRACE(threads ? "two threads" : "one thread, turn about");
    QELHandle h[2] = {Open(), Open()};
    ASSERT_EQ(QEL_SetParam16(h[0], 420, 0x5A00, 0, 0), QEL_OK);
    ASSERT_EQ(QEL_SetParam16(h[1], 421, 0x5A01, 0, 0), QEL_OK);
    SetFaults({.late_duplicate = 1 << 30});
    constexpr int kReads = 300;
    int wrong[2] = {};
    const auto read = [&](int who) {
      std::uint16_t got = 0;
      if (QEL_GetParam16(h[who], 420 + who, &got, 0) != QEL_OK || got != 0x5A00 + who) ++wrong[who];
    };
    if (threads) {
      std::thread other([&] {
        for (int i = 0; i < kReads; ++i) read(1);
      });
      for (int i = 0; i < kReads; ++i) read(0);
      other.join();
    } else {
      for (int i = 0; i < kReads; ++i) {
        read(0);
        read(1);
      }
    }
    SetFaults({});
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    QELLinkHealth health{};
    health.size = sizeof health;
    ASSERT_EQ(QEL_GetLinkHealth(h[1], &health), QEL_OK);
    if (!threads) {
      EXPECT_EQ(health.otherExchangeReplies, static_cast<std::uint64_t>(kReads));
    }
    EXPECT_LE(health.otherExchangeReplies, health.staleReplies);
    for (QELHandle each : h) ASSERT_EQ(QEL_Close(each), QEL_OK);
    opened.clear();
  }
}

// A card scan takes its sequence byte from the card's count too: its reply,
// sent again late, reaches the next read of a handle, which drops it.
TEST_F(HandlesTest, ALateReplyToACardScanIsNeverTaken) {
  QELHandle h = Open();
  ASSERT_EQ(QEL_SetParam16(h, 420, 0x5A00, 0, 0), QEL_OK);
  SetFaults({.late_duplicate = 1});
  QELFoundCard found[64];
  std::int32_t count = 0;
  ASSERT_EQ(QEL_ScanCards(0, found, 64, &count), QEL_OK);
  EXPECT_EQ(count, 1);
  std::uint16_t got = 0;
  ASSERT_EQ(QEL_GetParam16(h, 420, &got, 0), QEL_OK);
  EXPECT_EQ(got, 0x5A00);
  QELLinkHealth health{};
  health.size = sizeof health;
  ASSERT_EQ(QEL_GetLinkHealth(h, &health), QEL_OK);
  EXPECT_EQ(health.otherExchangeReplies, 1u);
}

TEST_F(HandlesTest, TwoCardIdsOnOneAdapter) {
  emu.add_card(1, 2);
  QELHandle c0 = Open(0);
  QELHandle c1 = Open(1);
  EXPECT_EQ(Opens(), 1);
  ASSERT_EQ(QEL_SetParam16(c0, 307, 10, 3, 0), QEL_OK);
  EXPECT_EQ(QEL_SetParam16(c1, 307, 11, 3, 0), QEL_EAXIS);  // card 1 reports 2 axes
  ASSERT_EQ(QEL_SetParam16(c1, 307, 11, 1, 0), QEL_OK);
  EXPECT_EQ(emu.param(0, 307, 3), 10);
  EXPECT_EQ(emu.param(1, 307, 1), 11);
  ASSERT_EQ(QEL_Close(c0), QEL_OK);
  uint16_t v = 0;
  ASSERT_EQ(QEL_GetParam16(c1, 307, &v, 1), QEL_OK);
  EXPECT_EQ(v, 11);
  opened = {c1};
}

TEST_F(HandlesTest, OpenListsAdaptersByItself) {
  // A failed listing leaves no adapters behind.
  net.fail_list = true;
  std::vector<char> names(QEL_ADAPTER_NAME_SLOT);
  int32_t n = -1;
  EXPECT_EQ(QEL_FindNetCard(names.data(), &n), QEL_ELIST);
  EXPECT_EQ(n, -1);
  QELHandle h = reinterpret_cast<QELHandle>(0x1);
  EXPECT_EQ(QEL_Open(&h, 0, 0), QEL_EINVAL);  // nothing to open on, place untouched
  EXPECT_EQ(h, reinterpret_cast<QELHandle>(0x1));
  net.fail_list = false;
  h = Open();  // lists by itself
  EXPECT_NE(h, nullptr);
}

TEST_F(HandlesTest, OpenFailuresLeaveNothingOpen) {
  QELHandle h = reinterpret_cast<QELHandle>(0x1);
  EXPECT_EQ(QEL_Open(&h, 1, 0), QEL_EINVAL);
  EXPECT_EQ(QEL_Open(&h, -1, 0), QEL_EINVAL);
  EXPECT_EQ(h, reinterpret_cast<QELHandle>(0x1));
  EXPECT_EQ(QEL_Open(nullptr, 0, 0), QEL_EINVAL);

  net.fail_open = true;
  EXPECT_EQ(QEL_Open(&h, 0, 0), QEL_EHANDLE);
  EXPECT_EQ(h, reinterpret_cast<QELHandle>(0x1));
  net.fail_open = false;

  // No card answers ID 5: six empty reads, null stored, capture closed again.
  EXPECT_EQ(QEL_Open(&h, 0, 5), QEL_ENOREPLY);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(EmptyReads(), 6);
  EXPECT_EQ(Opens(), 1);
  EXPECT_EQ(Closes(), 1);

  // A card that refuses the read of its axis count.
  qelemu::Faults f;
  f.status_word = 2;
  f.status_count = 1;
  emu.set_faults(f);
  h = reinterpret_cast<QELHandle>(0x1);
  EXPECT_EQ(QEL_Open(&h, 0, 0), QEL_ECARDREFUSED);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(Closes(), 2);
}

TEST_F(HandlesTest, AxisCountComesFromTheCard) {
  QELHandle h = Open();  // 4 axes
  uint16_t v = 0;
  ParamItem item{307, 4, 1, 0};
  EXPECT_EQ(QEL_GetParam16(h, 307, &v, 3), QEL_OK);
  EXPECT_EQ(QEL_GetParam16(h, 307, &v, 4), QEL_EAXIS);
  EXPECT_EQ(QEL_SetParam16(h, 307, 1, 4, 0), QEL_EAXIS);
  EXPECT_EQ(QEL_SetParamBit(h, 307, 1, 1, 4, 0), QEL_EAXIS);
  EXPECT_EQ(QEL_GetMulParam(h, &item, 1), QEL_EAXIS);
  EXPECT_EQ(QEL_SetMulParam(h, &item, 1, 0), QEL_EAXIS);
  EXPECT_EQ(QEL_WaitParam(h, 307, 0, 0, 5, 1), QEL_EAXIS);

  // A card with more axes than the item header word can carry.
  emu.add_card(2, 16);
  emu.set_param(2, 634, 0, 20);
  QELHandle big = Open(2);
  EXPECT_EQ(QEL_SetParam16(big, 307, 1, 15, 0), QEL_OK);
  const int before = Sends();
  EXPECT_EQ(QEL_SetParam16(big, 307, 1, 16, 0), QEL_EINVAL);
  EXPECT_EQ(QEL_GetParam16(big, 307, &v, 19), QEL_EINVAL);
  EXPECT_EQ(Sends(), before);
}

TEST_F(HandlesTest, ListingWhileOpenIsRefusedAndChangesNothing) {
  QELHandle h = Open();
  std::vector<char> names(QEL_ADAPTER_NAME_SLOT, 'x');
  int32_t n = -1;
  EXPECT_EQ(QEL_FindNetCard(names.data(), &n), QEL_EHANDLE);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(names[0], 'x');
  EXPECT_EQ(QEL_SetParam16(h, 307, 1, 0, 0), QEL_OK);
  EXPECT_EQ(Opens(), 1);
}

TEST_F(HandlesTest, AdapterNamesFitTheirSlots) {
  const std::string long_name(300, 'd');
  std::string utf8_cut(254, 'a');
  utf8_cut += "\xE7\xBD\x91";  // a three-byte character across the 255-byte limit
  net.devices = {{"qel0", "", &emu},
                 {"qel9", "Card network", nullptr},
                 {"x", long_name, nullptr},
                 {"y", utf8_cut, nullptr}};
  std::vector<char> names(4 * QEL_ADAPTER_NAME_SLOT + 1, '#');
  int32_t n = 0;
  ASSERT_EQ(QEL_FindNetCard(names.data(), &n), QEL_OK);
  EXPECT_EQ(n, 4);
  EXPECT_STREQ(&names[0], "qel0");  // no description: the device name
  EXPECT_STREQ(&names[256], "Card network");
  EXPECT_EQ(std::string(&names[512]), long_name.substr(0, 255));
  EXPECT_EQ(std::string(&names[768]), std::string(254, 'a'));
  EXPECT_EQ(names[4 * QEL_ADAPTER_NAME_SLOT], '#');
  EXPECT_EQ(QEL_FindNetCard(nullptr, &n), QEL_EINVAL);
  EXPECT_EQ(QEL_FindNetCard(names.data(), nullptr), QEL_OK);
}

// The bounded listing writes no byte past the slots it was given, reports the
// full count, and lists the same table: an adapter past the last slot still
// opens by its position.
TEST_F(HandlesTest, BoundedListingStaysInsideItsSlotsAndReportsTheFullCount) {
  net.devices.clear();
  for (int i = 0; i < 6; ++i) net.devices.push_back({"d" + std::to_string(i), "", nullptr});
  net.devices.push_back({"qel0", "", &emu});
  std::vector<char> names(2 * QEL_ADAPTER_NAME_SLOT + 64, '#');
  int32_t n = -1;
  ASSERT_EQ(QEL_FindNetCardN(names.data(), 2, &n), QEL_OK);
  EXPECT_EQ(n, 7);
  EXPECT_STREQ(&names[0], "d0");
  EXPECT_STREQ(&names[QEL_ADAPTER_NAME_SLOT], "d1");
  EXPECT_EQ(std::string(names.begin() + 2 * QEL_ADAPTER_NAME_SLOT, names.end()), std::string(64, '#'));
  QELHandle h = nullptr;
  ASSERT_EQ(QEL_Open(&h, 6, 0), QEL_OK);  // qel0, never copied into a slot
  EXPECT_EQ(QEL_FindNetCardN(nullptr, 0, &n), QEL_EHANDLE);
  ASSERT_EQ(QEL_Close(h), QEL_OK);

  n = -1;
  EXPECT_EQ(QEL_FindNetCardN(nullptr, 0, &n), QEL_OK);  // the count alone
  EXPECT_EQ(n, 7);
  n = -1;
  EXPECT_EQ(QEL_FindNetCardN(nullptr, 1, &n), QEL_EINVAL);
  EXPECT_EQ(QEL_FindNetCardN(names.data(), -1, &n), QEL_EINVAL);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(QEL_FindNetCardN(names.data(), 2, nullptr), QEL_OK);
  net.fail_list = true;
  EXPECT_EQ(QEL_FindNetCardN(names.data(), 2, &n), QEL_ELIST);
  net.fail_list = false;
}

TEST_F(HandlesTest, IdentificationTextIsTheSameForEveryHandle) {
  QELHandle a = Open();
  QELHandle b = Open();
  const char *ta = QEL_ReserveGInfo(a);
  ASSERT_NE(ta, nullptr);
  EXPECT_EQ(std::strlen(ta), 16u);
  EXPECT_STREQ(ta, QEL_ReserveGInfo(b));
  EXPECT_STREQ(ta, QEL_ReserveGInfo(nullptr));
}

TEST_F(HandlesTest, UnloadClosesEveryHandleAndCapture) {
  emu.add_card(1, 4);
  QELHandle a = Open(0);
  QELHandle b = Open(1);
  qel::link::CloseAll();
  EXPECT_EQ(Closes(), 1);
  EXPECT_EQ(QEL_Close(a), QEL_EHANDLE);
  EXPECT_EQ(QEL_SetParam16(b, 307, 1, 0, 0), QEL_EHANDLE);
  opened.clear();
  ListAdapters();  // the library starts over
  EXPECT_NE(Open(), nullptr);
}

TEST(LoadTest, ProgramFolderKeepsItsTrailingSlash) {
  EXPECT_EQ(qel::link::ProgramFolder("/opt/mill/bin/control"), "/opt/mill/bin/");
  EXPECT_EQ(qel::link::ProgramFolder("/control"), "/");
  EXPECT_EQ(qel::link::ProgramFolder("control"), "control");
}

}  // namespace
}  // namespace qeltest
