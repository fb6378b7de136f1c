// The card password in the card model's serial flash: storing, opening with
// it, refusals, and that no password is left behind in the library's buffers.
#include <chrono>
#include <cstring>
#include <string>

#include "fixture.h"
#include "link/card.h"
#include "memory_wire.h"
#include "service/memory.h"

namespace qeltest {
namespace {

// Flash offset of the password's length byte; the password bytes follow eight bytes further on.
constexpr std::uint32_t kLength = 512000;  // the default part (signature 18)
constexpr std::uint32_t kBytes = kLength + 8;

// Opens card 0 with a password and records each handle it gets, so that CloseAll can release them
// between cases.
class PasswordTest : public CardTest {
 protected:
  // Opens with a password; the handle (or null) goes to *out and is closed at the end.
  int32_t OpenWith(const char *password, QELHandle *out) {
    *out = reinterpret_cast<QELHandle>(this);  // must be overwritten
    // The non-null seed set above shows whether a failed open reset *out to null.
    const int32_t status = QEL_OpenUsePassword(out, 0, 0, password);
    // Only successful opens are recorded, so CloseAll never closes a null handle or the seed.
    if (*out != nullptr && status == QEL_OK) opened.push_back(*out);
    return status;
  }
  void CloseAll() {
    for (QELHandle each : opened) QEL_Close(each);
    opened.clear();
  }
  // Service requests sent after frame `from`.
  std::string WireSince(std::size_t from) { return ServiceWire(Sent(), from); }
  // Copies n bytes of card 0's flash starting at offset `at`, read from the model directly rather
  // than over the wire.
  std::vector<std::uint8_t> Memory(std::uint32_t at, std::size_t n) {
    const auto mem = emu.flash_contents(0);
    return {mem.begin() + at, mem.begin() + at + static_cast<std::ptrdiff_t>(n)};
  }
};

// The length byte 5 lands at kLength and seven bytes stay erased at 0xFF. The five characters then
// start at kLength + 8, and the byte after them is left untouched.
TEST_F(PasswordTest, SetWritesTheLengthByteAndTheBytesEightFurther) {
  QELHandle h = Open();
  const std::size_t from = Sent().size();
  EXPECT_EQ(QEL_SetPassword(h, "abcde"), QEL_OK);
  EXPECT_EQ(Memory(kLength, 14), (std::vector<std::uint8_t>{5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a',
                                                            'b', 'c', 'd', 'e', 0xFF}));
  const std::string wire = WireSince(from);
  // Each request is searched for anywhere in the traffic since `from`, so other requests may come
  // between the two.
  EXPECT_NE(wire.find("sel 02 p 07 p D0 p 00 p 05 p rel"), std::string::npos) << wire;
  EXPECT_NE(wire.find("sel 02 p 07 p D0 p 08 p data:5 p rel"), std::string::npos) << wire;
}

TEST_F(PasswordTest, OpenComparesWithTheStoredPassword) {
  const std::string hundred(100, 'h');
  struct Case {
    const char *stored;
    const char *given;
    int32_t status;
  };
  // Lengths 4 ("abcd") and 100 both open. A given password that matches and then runs one byte
  // longer is refused, as is a shorter one, so a prefix match is not enough.
  const Case cases[] = {
      {"right-one", "right-one", QEL_OK},
      {"right-one", "right-onf", QEL_EPASSWORD},   // last byte differs
      {"right-one", "Right-one", QEL_EPASSWORD},   // case counts
      {"right-one", "right-one!", QEL_EPASSWORD},  // matches, then one byte longer
      {"right-one", "right-on", QEL_EPASSWORD},
      {hundred.c_str(), hundred.c_str(), QEL_OK},
      {"abcd", "abcd", QEL_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " / " + c.given);
    // Erasing first lets each case store onto blank memory; the replace test shows that storing a
    // different password needs this.
    emu.configure_flash(0, {});  // erased
    {
      // Closes any handle left open by the previous case before storing.
      CloseAll();
      ASSERT_EQ(QEL_SetPassword(Open(), c.stored), QEL_OK);
      CloseAll();
    }
    QELHandle h = nullptr;
    EXPECT_EQ(OpenWith(c.given, &h), c.status);
    if (c.status == QEL_OK) {
      ASSERT_NE(h, nullptr);
      uint16_t axes = 0;
      // A parameter read over the new handle must succeed.
      EXPECT_EQ(QEL_GetParam16(h, 634, &axes, 0), QEL_OK) << "the handle works";
    } else {
      EXPECT_EQ(h, nullptr);
    }
  }
}

TEST_F(PasswordTest, OutOfRangeLengthsAreRefusedWithoutReadingTheMemory) {
  const std::string too_long(101, 'x');
  // A 3-byte password, a 101-byte password and null are all refused before any memory request: the
  // traffic must be exactly the open's own.
  for (const char *given : {"abc", too_long.c_str(), static_cast<const char *>(nullptr)}) {
    SCOPED_TRACE(given == nullptr ? "null" : std::to_string(std::strlen(given)));
    const std::size_t from = Sent().size();
    QELHandle h = nullptr;
    EXPECT_EQ(OpenWith(given, &h), QEL_EPASSWORD);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(WireSince(from), "ch0") << "the open's read only, no memory request";
  }
  // The card was closed again each time: nothing stays open.
  std::vector<char> names(16 * QEL_ADAPTER_NAME_SLOT);
  EXPECT_EQ(QEL_FindNetCard(names.data(), nullptr), QEL_OK);
}

TEST_F(PasswordTest, NeverWrittenMemoryRefusesEveryPassword) {
  // Blank memory refuses every password, including one made of the erased byte value 0xFF.
  for (const char *given : {"abcd", "\xFF\xFF\xFF\xFF", "a-longer-password"}) {
    QELHandle h = nullptr;
    EXPECT_EQ(OpenWith(given, &h), QEL_EPASSWORD) << given;
    EXPECT_EQ(h, nullptr);
  }
}

TEST_F(PasswordTest, OpenFailuresAreReturnedUnchanged) {
  QELHandle h = nullptr;
  // Failures of the open itself come back as the open reported them, and the handle stays null.
  EXPECT_EQ(QEL_OpenUsePassword(&h, 0, 7, "abcd"), QEL_ENOREPLY) << "no card 7";
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(QEL_OpenUsePassword(&h, 5, 0, "abcd"), QEL_EINVAL) << "no adapter 5";
  EXPECT_EQ(QEL_OpenUsePassword(nullptr, 0, 0, "abcd"), QEL_EINVAL);
}

TEST_F(PasswordTest, MemoryFailureClosesTheCardAndIsReturned) {
  // The card answers the open but never finishes shifting a memory byte.
  qel::service::WaitLimits limits;
  // A 10 ms byte wait against a busy time of an hour makes every memory byte time out.
  limits.byte_wait = std::chrono::milliseconds(10);
  qel::service::SetWaitLimits(limits);
  qelemu::FlashConfig cfg;
  cfg.byte_busy_us = 3'600'000'000u;
  emu.configure_flash(0, cfg);
  QELHandle h = nullptr;
  EXPECT_EQ(OpenWith("abcd", &h), QEL_ENOREPLY);
  EXPECT_EQ(h, nullptr);
  // Restores the default limits. The checks above are EXPECTs, so this line runs even when they
  // fail.
  qel::service::SetWaitLimits({});
  std::vector<char> names(16 * QEL_ADAPTER_NAME_SLOT);
  EXPECT_EQ(QEL_FindNetCard(names.data(), nullptr), QEL_OK) << "no card left open";
}

TEST_F(PasswordTest, SetRefusesWhatCouldNeverOpenAndWritesNothing) {
  QELHandle h = Open();
  const std::string too_long(101, 'x');
  const std::string wraps(256 + 5, 'y');  // its length byte would read 5
  const std::size_t from = Sent().size();
  // A null password is accepted as storing nothing, while the 3-, 101- and 261-byte passwords are
  // refused. None of the four calls sends a service request.
  EXPECT_EQ(QEL_SetPassword(h, nullptr), QEL_OK);  // nothing to store
  EXPECT_EQ(QEL_SetPassword(h, "abc"), QEL_EPASSWORD);
  EXPECT_EQ(QEL_SetPassword(h, too_long.c_str()), QEL_EPASSWORD);
  EXPECT_EQ(QEL_SetPassword(h, wraps.c_str()), QEL_EPASSWORD);
  EXPECT_EQ(WireSince(from), "");
  EXPECT_EQ(Memory(kLength, 1), std::vector<std::uint8_t>{0xFF});
}

TEST_F(PasswordTest, ReplacingNeedsTheSectorEraseAndIsNeverReportedWrongly) {
  QELHandle h = Open();
  ASSERT_EQ(QEL_SetPassword(h, "first-one"), QEL_OK);
  // Programming only clears bits: the memory now holds neither password.
  EXPECT_EQ(QEL_SetPassword(h, "other-two"), QEL_EPASSWORD);
  // QEL_ReserveEP, given the length offset divided by 256, leaves the length byte reading 0xFF
  // again; after that the new password stores and opens.
  ASSERT_EQ(QEL_ReserveEP(h, static_cast<int32_t>(QEL_GetLenOffset(h) / 256)), QEL_OK);
  EXPECT_EQ(Memory(kLength, 1), std::vector<std::uint8_t>{0xFF});
  EXPECT_EQ(QEL_SetPassword(h, "other-two"), QEL_OK);
  CloseAll();
  QELHandle g = nullptr;
  EXPECT_EQ(OpenWith("other-two", &g), QEL_OK);
}

TEST_F(PasswordTest, NoPasswordStaysInTheHandlesFrameBuffer) {
  QELHandle h = Open();
  const char *secret = "Kx9#frame-leak";
  ASSERT_EQ(QEL_SetPassword(h, secret), QEL_OK);
  ASSERT_EQ(QEL_SetPassword(h, secret), QEL_OK) << "the same password again programs nothing new";
  // Scans the whole frame buffer, kFrameBufferBytes long, after both stores.
  const std::uint8_t *frame = h->frame;
  const std::string buffer(reinterpret_cast<const char *>(frame), qel::link::kFrameBufferBytes);
  EXPECT_EQ(buffer.find("Kx9"), std::string::npos);
  // The bytes travel one per word: look for the word form too.
  const char words[] = {'K', 0, 'x', 0, '9', 0};
  // The word form puts a zero byte after each character, and the first three characters in that
  // form must not appear either.
  EXPECT_EQ(buffer.find(std::string(words, sizeof words)), std::string::npos);
}

}  // namespace
}  // namespace qeltest
