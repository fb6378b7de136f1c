// The card memory services against the card model's serial flash: the
// requests on the wire, what reaches the memory, refusals, and the bounds of
// the busy waits.
#include "service/memory.h"

#include <chrono>
#include <functional>
#include <numeric>

#include "fixture.h"
#include "link/card.h"
#include "memory_wire.h"

namespace qeltest {
namespace {

using Clock = std::chrono::steady_clock;
using qel::service::WaitLimits;

class MemoryTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    h = Open();
    mark = Sent().size();
  }
  void TearDown() override {
    qel::service::SetWaitLimits(WaitLimits{});
    CardTest::TearDown();
  }
  // The service requests since the last call (or since the card was opened).
  std::string Wire() {
    const auto frames = Sent();
    const std::string w = ServiceWire(frames, mark);
    mark = frames.size();
    return w;
  }
  void Flash(const qelemu::FlashConfig &cfg) { emu.configure_flash(0, cfg); }

  QELHandle h = nullptr;
  std::size_t mark = 0;
};

TEST_F(MemoryTest, SignatureGivesThePasswordAddressesByTable) {
  struct Case {
    int signature;
    std::uint32_t length_address;
  };
  for (const Case c : {Case{16, 128000}, Case{17, 256000}, Case{18, 512000}, Case{19, 1024000},
                       Case{20, 2048000}, Case{21, 4096000}}) {
    SCOPED_TRACE(c.signature);
    qelemu::FlashConfig cfg;
    cfg.signature = c.signature;
    Flash(cfg);
    int32_t status = -1;
    EXPECT_EQ(QEL_ReserveRID(h, &status), c.signature);
    EXPECT_EQ(status, QEL_OK);
    EXPECT_EQ(Wire(), "sel AB p 00 p 00 p 00 p x00 rel");
    EXPECT_EQ(QEL_GetLenOffset(h), c.length_address);
    EXPECT_EQ(QEL_GetPWOffset(h), c.length_address + 8);
    Wire();
  }
}

TEST_F(MemoryTest, FailedSignatureReadsGiveTheDefaultAddresses) {
  qelemu::Faults drop;
  drop.drop = 1;  // the select gets no reply
  SetFaults(drop);
  int32_t status = -1;
  EXPECT_EQ(QEL_ReserveRID(h, &status), 0xFF);
  EXPECT_EQ(status, QEL_ENOREPLY);
  EXPECT_EQ(Wire(), "sel rel") << "the first failing step ends the read; the line is released";

  drop.drop = 1000;
  SetFaults(drop);
  EXPECT_EQ(QEL_GetLenOffset(h), 512000u);
  EXPECT_EQ(QEL_GetPWOffset(h), 512008u);
  SetFaults({});

  // An unknown handle: the signature read returns 6, which maps to the default.
  QELHandle unknown = reinterpret_cast<QELHandle>(&status);
  status = 1234;
  EXPECT_EQ(QEL_ReserveRID(unknown, &status), QEL_EHANDLE);
  EXPECT_EQ(status, 1234) << "the status is not written";
  EXPECT_EQ(QEL_GetLenOffset(unknown), 512000u);
  EXPECT_EQ(QEL_GetPWOffset(unknown), 512008u);
}

TEST_F(MemoryTest, UnknownHandlesSendNothing) {
  int32_t dummy = 0;
  QELHandle unknown = reinterpret_cast<QELHandle>(&dummy);
  std::uint8_t buf[4] = {};
  EXPECT_EQ(QEL_ReserveREB(unknown, 0, buf, 4), QEL_EHANDLE);
  EXPECT_EQ(QEL_ReserveWEB(unknown, 0, 4, buf), QEL_EHANDLE);
  EXPECT_EQ(QEL_ReserveEP(unknown, 1), QEL_EHANDLE);
  EXPECT_EQ(QEL_ReserveEC(unknown), QEL_EHANDLE);
  EXPECT_EQ(QEL_ReserveWFWE(unknown), QEL_EHANDLE);
  EXPECT_EQ(QEL_ReserveWR(unknown, 1, 2), QEL_EHANDLE);
  EXPECT_EQ(QEL_SetPassword(unknown, "secret"), QEL_EHANDLE);
  int32_t status = 0;
  EXPECT_EQ(QEL_ReserveGR(unknown, 1, &status), 0xFFFFFFFFu);
  EXPECT_EQ(status, QEL_EHANDLE);
  EXPECT_EQ(Wire(), "");
}

TEST_F(MemoryTest, BadLengthsBuffersAndAddressesAreRefusedBeforeAnythingIsSent) {
  std::uint8_t buf[4] = {};
  EXPECT_EQ(QEL_ReserveWEB(h, 0, -1, buf), QEL_EINVAL);
  EXPECT_EQ(QEL_ReserveWEB(h, 0, INT32_MIN, buf), QEL_EINVAL);
  EXPECT_EQ(QEL_ReserveWEB(h, 0, 1, nullptr), QEL_EINVAL);
  EXPECT_EQ(QEL_ReserveWEB(h, 0x1000000, 1, buf), QEL_EINVAL);
  EXPECT_EQ(QEL_ReserveWEB(h, -1, 1, buf), QEL_EINVAL);
  EXPECT_EQ(QEL_ReserveREB(h, 0, nullptr, 1), QEL_EINVAL);
  EXPECT_EQ(QEL_ReserveREB(h, -5, buf, 1), QEL_EINVAL);
  EXPECT_EQ(QEL_ReserveEP(h, -1), QEL_EINVAL);
  EXPECT_EQ(QEL_ReserveEP(h, 0x10000), QEL_EINVAL) << "its address would wrap onto sector 0";
  // Lengths beyond the memory's 24-bit address space (a length of -1 passed
  // as unsigned once wrote past a 1-byte buffer).
  EXPECT_EQ(QEL_ReserveREB(h, 0, buf, 0xFFFFFFFFu), QEL_ERANGE);
  EXPECT_EQ(QEL_ReserveREB(h, 0, buf, 0x1000001u), QEL_ERANGE);
  EXPECT_EQ(QEL_ReserveREB(h, 0xFFFFFF, buf, 2), QEL_ERANGE);
  EXPECT_EQ(QEL_ReserveWEB(h, 0xFFFFFF, 2, buf), QEL_ERANGE);
  EXPECT_EQ(QEL_ReserveWEB(h, 1, INT32_MAX, buf), QEL_ERANGE);
  EXPECT_EQ(Wire(), "");
  // The last byte of the memory is still in reach.
  EXPECT_EQ(QEL_ReserveREB(h, 0xFFFFFF, buf, 1), QEL_OK);
  EXPECT_NE(Wire(), "");
}

TEST_F(MemoryTest, ReadSendsTheAddressMostSignificantFirstAndOneExchangePerByte) {
  emu.write_flash(0, 0x012345, {0x11, 0x22, 0x33});
  std::uint8_t buf[4] = {0, 0, 0, 0xEE};
  EXPECT_EQ(QEL_ReserveREB(h, 0x012345, buf, 3), QEL_OK);
  EXPECT_EQ(Wire(), "sel 0B p 01 p 23 p 45 p 00 p x00 x00 x00 rel");
  EXPECT_EQ((std::vector<std::uint8_t>(buf, buf + 4)), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0xEE}));

  EXPECT_EQ(QEL_ReserveREB(h, 0x012345, nullptr, 0), QEL_OK);
  EXPECT_EQ(Wire(), "sel 0B p 01 p 23 p 45 p 00 p rel") << "length 0: the dummy byte's status";
}

// A long read goes in select-to-release transactions of 256 bytes at
// consecutive addresses, so that other programs get the adapter in between;
// the bytes come back as one read would give them.
TEST_F(MemoryTest, LongReadGoesInTransactionsOf256Bytes) {
  std::vector<std::uint8_t> stored(300);
  std::iota(stored.begin(), stored.end(), std::uint8_t{7});
  emu.write_flash(0, 0x0100F0, stored);
  std::vector<std::uint8_t> buf(300);
  EXPECT_EQ(QEL_ReserveREB(h, 0x0100F0, buf.data(), 300), QEL_OK);
  EXPECT_EQ(buf, stored);
  std::string first = "sel 0B p 01 p 00 p F0 p 00 p", second = "sel 0B p 01 p 01 p F0 p 00 p";
  for (int i = 0; i < 256; ++i) first += " x00";
  for (int i = 0; i < 44; ++i) second += " x00";
  EXPECT_EQ(Wire(), first + " rel " + second + " rel");
}

TEST_F(MemoryTest, ReadThatFailsAtByteIKeepsTheBytesBeforeAndMarksByteI) {
  emu.write_flash(0, 0x100, {0x11, 0x22, 0x33, 0x44});
  std::uint8_t buf[4] = {0xA0, 0xA1, 0xA2, 0xA3};
  // Select, 0x0B, three address bytes and the dummy byte (each with its poll)
  // are 11 requests; the card hears two byte exchanges more, then nothing.
  net.With(kDev, [](EmuTransport::Wire &w) { return w.heard = 11 + 2; });
  EXPECT_EQ(QEL_ReserveREB(h, 0x100, buf, 4), QEL_ENOREPLY);
  EXPECT_EQ((std::vector<std::uint8_t>(buf, buf + 4)), (std::vector<std::uint8_t>{0x11, 0x22, 0xFF, 0xA3}));
  EXPECT_EQ(Wire(), "sel 0B p 00 p 01 p 00 p 00 p x00 x00 x00 rel") << "released after the failure";
  // Memory calls count in the link health like every call on a card.
  QELLinkHealth health{};
  health.size = sizeof health;
  ASSERT_EQ(QEL_GetLinkHealth(h, &health), QEL_OK);
  EXPECT_EQ(health.failedByStatus[QEL_ENOREPLY], 1u);
}

// A reply lost in the middle of a command, after the card took the request,
// fails the command; the line is released all the same.  Left selected, it
// would make the next command's bytes part of the failed one: a read that
// goes on from where the last one stopped, reported as done, or a page program
// that stores the next command as data.
TEST_F(MemoryTest, ACommandWhoseReplyIsLostStillReleasesTheLine) {
  const std::vector<std::uint8_t> stored = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  const std::vector<std::uint8_t> data = {0xA1, 0xA2, 0xA3, 0xA4};
  std::uint8_t buf[4] = {};
  int32_t status = 0;
  struct Case {
    const char *name;
    int answered;  // the card answers these sends, then its replies are lost
    std::function<int32_t()> run;
  };
  const Case cases[] = {
      // sel, 0B, its poll, the first address byte: the poll after it is lost.
      {"read", 4, [&] { return QEL_ReserveREB(h, 0x100, buf, 4); }},
      // sel, AB: the poll after the command is lost.
      {"signature", 2,
       [&] {
         (void)QEL_ReserveRID(h, &status);
         return status;
       }},
      // sel 06 p rel sel 02 p, the address with its polls, the data: the
      // poll after the data is lost.
      {"page program", 14, [&] { return QEL_ReserveWEB(h, 0x200, 4, data.data()); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Flash(qelemu::FlashConfig{});
    emu.write_flash(0, 0x300, stored);
    Wire();
    qelemu::Faults lost;
    lost.drop = 1'000'000;
    SetFaultsAfter(c.answered, lost);
    EXPECT_EQ(c.run(), QEL_ENOREPLY);
    const std::string wire = Wire();
    EXPECT_EQ(wire.substr(wire.rfind(' ') + 1), "rel") << wire;

    SetFaults({});
    ASSERT_EQ(QEL_ResetLinkHealth(h), QEL_OK);
    EXPECT_EQ(QEL_ReserveWFWE(h), QEL_OK);  // a program the release started runs to its end
    EXPECT_EQ(Wire().substr(0, 8), "rel sel ") << "the unanswered release goes again first";
    std::vector<std::uint8_t> got(stored.size());
    EXPECT_EQ(QEL_ReserveREB(h, 0x300, got.data(), static_cast<uint32_t>(got.size())), QEL_OK);
    EXPECT_EQ(got, stored) << "the next read starts a command of its own";
    EXPECT_EQ(Wire().substr(0, 7), "sel 0B ") << "an answered release needs no second one";
    QELLinkHealth health{};
    health.size = sizeof health;
    ASSERT_EQ(QEL_GetLinkHealth(h, &health), QEL_OK);
    EXPECT_EQ(health.lineReleases, 1u);
    const std::vector<std::uint8_t> memory = emu.flash_contents(0);
    const bool programmed = c.answered == 14;
    for (std::size_t i = 0; i < 16; ++i)
      EXPECT_EQ(memory[0x200 + i], programmed && i < data.size() ? data[i] : 0xFF)
          << "byte 0x" << std::hex << 0x200 + i;
  }
}

// Programs that share the device without a shared lock page cannot tell
// whether another one left the line selected: every select follows a release.
TEST_F(MemoryTest, WithoutASharedPageEverySelectFollowsARelease) {
  qel::link::CardRef card = qel::link::FindCard(h);
  ASSERT_TRUE(card);
  card->adapter->other_programs = true;  // a capture that other processes use, no lock file
  int32_t status = -1;
  EXPECT_EQ(QEL_ReserveRID(h, &status), 18);
  EXPECT_EQ(Wire(), "rel sel AB p 00 p 00 p 00 p x00 rel");
  EXPECT_EQ(QEL_ReserveWFWE(h), QEL_OK);
  EXPECT_EQ(Wire().substr(0, 8), "rel sel ");
  card->adapter->other_programs = false;
  EXPECT_EQ(QEL_ReserveRID(h, &status), 18);
  EXPECT_EQ(Wire(), "sel AB p 00 p 00 p 00 p x00 rel");
}

TEST_F(MemoryTest, WriteOf300BytesGoesOutIn128And128And44ByteFrames) {
  std::vector<std::uint8_t> data(300);
  std::iota(data.begin(), data.end(), std::uint8_t{0});
  EXPECT_EQ(QEL_ReserveWEB(h, 0x040100, 300, data.data()), QEL_OK);
  EXPECT_EQ(Wire(), "sel 06 p rel sel 02 p 04 p 01 p 00 p data:128 p data:128 p data:44 p rel");
  // Each data frame carries its bytes in order, one per word, high half 0.
  const auto frames = Sent();
  std::vector<std::uint8_t> sent;
  for (const Bytes &f : frames)
    if (f[15] == 15 && f[16] > 1)
      for (std::uint16_t w : PayloadWords(f)) {
        EXPECT_EQ(w >> 8, 0);
        sent.push_back(static_cast<std::uint8_t>(w));
      }
  EXPECT_EQ(sent, data);
  // The memory wraps inside the page: bytes 256..299 land on 0..43 of the page.
  const auto mem = emu.flash_contents(0);
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint8_t want = i < 44 ? static_cast<std::uint8_t>(data[i] & data[256 + i]) : data[i];
    ASSERT_EQ(mem[0x040100 + i], want) << i;
  }
  EXPECT_EQ(mem[0x040200], 0xFF) << "nothing past the page";
}

TEST_F(MemoryTest, WriteOfZeroBytesSendsTheCommandAlone) {
  EXPECT_EQ(QEL_ReserveWEB(h, 0x10, 0, nullptr), QEL_OK);
  EXPECT_EQ(Wire(), "sel 06 p rel sel 02 p 00 p 00 p 10 p rel");
}

TEST_F(MemoryTest, SectorEraseOfPage2000SendsAddress07D008AndWaitsForTheEnd) {
  emu.write_flash(0, 0x06FFFF, {0x00, 0x00});  // last byte of sector 6, first of sector 7
  emu.write_flash(0, 0x07D008, {0x00});
  EXPECT_EQ(QEL_ReserveEP(h, 2000), QEL_OK);
  const std::string wire = Wire();
  EXPECT_EQ(wire.rfind("sel 06 p rel sel D8 p 07 p D0 p 08 p rel " + kStatusRead, 0), 0u) << wire;
  const auto mem = emu.flash_contents(0);
  EXPECT_EQ(mem[0x06FFFF], 0x00);
  EXPECT_EQ(mem[0x070000], 0xFF);
  EXPECT_EQ(mem[0x07D008], 0xFF);
}

TEST_F(MemoryTest, ChipEraseErasesEverythingAndPollsUntilTheEnd) {
  qelemu::FlashConfig cfg;
  cfg.chip_erase_us = 20'000;
  Flash(cfg);
  emu.write_flash(0, 0, {0x00});
  emu.write_flash(0, 0x7FFFF, {0x00});
  EXPECT_EQ(QEL_ReserveEC(h), QEL_OK);
  const std::string wire = Wire();
  EXPECT_EQ(wire.rfind("sel 06 p rel sel C7 p rel " + kStatusRead, 0), 0u) << wire;
  EXPECT_GT(wire.size(), 26 + 2 * kStatusRead.size()) << "polled while the erase ran: " << wire;
  const auto mem = emu.flash_contents(0);
  EXPECT_EQ(std::count(mem.begin(), mem.end(), 0xFF), static_cast<std::ptrdiff_t>(mem.size()));
}

TEST_F(MemoryTest, RegistersAreSelectedWithBit15) {
  EXPECT_EQ(QEL_ReserveWR(h, 0x10123, 0x1BEEF), QEL_OK);  // only the low 16 bits count
  EXPECT_EQ(Wire(), "reg:8123 w:BEEF");
  EXPECT_EQ(emu.service_register(0, 0x0123), 0xBEEF);
  int32_t status = -1;
  EXPECT_EQ(QEL_ReserveGR(h, 0x0123, &status), 0xBEEFu);
  EXPECT_EQ(status, QEL_OK);
  EXPECT_EQ(Wire(), "reg:8123 r");
}

TEST(MemoryReverse, ReversesTheLowByte) {
  struct Case {
    int32_t in;
    std::uint8_t out;
  };
  for (const Case c : {Case{0x01, 0x80}, Case{0x0F, 0xF0}, Case{0x1C, 0x38}, Case{0x00, 0x00},
                       Case{0xFF, 0xFF}, Case{0x1A5, 0xA5}, Case{-1, 0xFF}}) {
    EXPECT_EQ(QEL_Reverse(c.in), c.out) << c.in;
  }
}

// ---- Bounded waits --------------------------------------------------------------

TEST_F(MemoryTest, ByteSendGivesUpWhenTheTransferStaysBusy) {
  WaitLimits limits;
  limits.byte_wait = std::chrono::milliseconds(30);
  qel::service::SetWaitLimits(limits);
  qelemu::FlashConfig cfg;
  cfg.byte_busy_us = 3'600'000'000u;  // an hour: the card never finishes shifting
  Flash(cfg);
  const auto t0 = Clock::now();
  int32_t status = -1;
  EXPECT_EQ(QEL_ReserveRID(h, &status), 0xFF);
  EXPECT_EQ(status, QEL_ENOREPLY);
  EXPECT_GE(Clock::now() - t0, limits.byte_wait);
  const std::string wire = Wire();
  EXPECT_EQ(wire.substr(0, 13), "sel AB p p p ") << "at least three polls";
  EXPECT_EQ(wire.find("00"), std::string::npos) << "the signature read stopped at the first byte";
}

TEST_F(MemoryTest, ByteSendWaitsOutATransferShorterThanTheLimit) {
  WaitLimits limits;
  limits.byte_wait = std::chrono::milliseconds(2000);
  qel::service::SetWaitLimits(limits);
  qelemu::FlashConfig cfg;
  cfg.byte_busy_us = 2'000;
  Flash(cfg);
  int32_t status = -1;
  EXPECT_EQ(QEL_ReserveRID(h, &status), 18);
  EXPECT_EQ(status, QEL_OK);
}

TEST_F(MemoryTest, WriteEndWaitGivesUpOnAnEraseLongerThanTheLimit) {
  WaitLimits limits;
  limits.write_wait = std::chrono::milliseconds(40);
  qel::service::SetWaitLimits(limits);
  qelemu::FlashConfig cfg;
  cfg.chip_erase_us = 3'600'000'000u;
  Flash(cfg);
  const auto t0 = Clock::now();
  EXPECT_EQ(QEL_ReserveEC(h), QEL_ENOREPLY);
  EXPECT_GE(Clock::now() - t0, limits.write_wait);
  EXPECT_EQ(QEL_ReserveWFWE(h), QEL_ENOREPLY) << "still erasing";
}

TEST_F(MemoryTest, WriteEndWaitWaitsOutAnEraseShorterThanTheLimit) {
  WaitLimits limits;
  limits.write_wait = std::chrono::milliseconds(5000);
  qel::service::SetWaitLimits(limits);
  qelemu::FlashConfig cfg;
  cfg.sector_erase_us = 30'000;
  Flash(cfg);
  const auto t0 = Clock::now();
  EXPECT_EQ(QEL_ReserveEP(h, 0), QEL_OK);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(30));
}

TEST_F(MemoryTest, WriteEndWaitEndsAfterThreeFailedStatusReadsInARow) {
  qelemu::Faults drop;
  drop.drop = 1'000'000;
  SetFaults(drop);
  EXPECT_EQ(QEL_ReserveWFWE(h), QEL_ENOREPLY);
  EXPECT_EQ(Wire(), "sel rel rel sel rel rel sel rel")
      << "each select failed, each line released, and released again before the next select (its "
         "release got no answer); three rounds";
}

}  // namespace
}  // namespace qeltest
