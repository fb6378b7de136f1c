// Tests of the serial flash and the service channels of the card model.
#include "serial_flash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qelemu/emulator.h"

namespace {

using qelemu::FlashTiming;
using qelemu::SerialFlash;
using Bytes = std::vector<std::uint8_t>;

// Runs one command (select, the bytes, release) at time t; returns the bytes
// shifted out.
Bytes run(SerialFlash &f, const Bytes &bytes, std::uint64_t t = 0) {
  // Each byte is shifted at the same time t, so a test controls the one instant at which the whole
  // command happens. The command takes effect only on release, as the sector erase and power-cycle
  // tests show.
  Bytes out;
  f.select(t);
  for (std::uint8_t b : bytes) out.push_back(f.shift(b, t));
  f.release(t);
  return out;
}

// The opcode comes first, then the three address bytes high byte first (0x07D008 gives 07 D0 08),
// then any tail bytes.
Bytes with_address(std::uint8_t op, std::uint32_t a, Bytes tail = {}) {
  tail.insert(tail.begin(), {op, static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 8),
                             static_cast<std::uint8_t>(a)});
  return tail;
}

Bytes read(SerialFlash &f, std::uint32_t a, std::size_t n, std::uint64_t t = 0) {
  // The command is the opcode, three address bytes, one dummy byte and n clocked bytes. The first
  // five bytes shifted out answer that header and are dropped, which leaves the n data bytes.
  const Bytes out = run(f, with_address(0x0B, a, Bytes(n + 1, 0)), t);
  return Bytes(out.begin() + 5, out.end());
}

void program(SerialFlash &f, std::uint32_t a, const Bytes &data, std::uint64_t t = 0) {
  // Each program gets its own 0x06 first, because the latch clears after every program.
  run(f, {0x06}, t);
  run(f, with_address(0x02, a, data), t);
}

// Zero for all three durations, so no command leaves the part busy.
constexpr FlashTiming kInstant{0, 0, 0};

TEST(SerialFlash, SignatureAndSizeTable) {
  struct Case {
    int signature;
    std::size_t size;  // 0: no such part
  };
  // Sizes double from 128 KiB at signature 16, that is 2^(signature+1) bytes. 15 and 22 lie on
  // either side of the table and are refused both by size_of_signature and by the constructor.
  for (const Case c :
       {Case{15, 0}, Case{16, 128 * 1024}, Case{17, 256 * 1024}, Case{18, 512 * 1024}, Case{19, 1024 * 1024},
        Case{20, 2048 * 1024}, Case{21, 4096 * 1024}, Case{22, 0}, Case{0xFF, 0}}) {
    SCOPED_TRACE(c.signature);
    if (c.size == 0) {
      EXPECT_FALSE(SerialFlash::size_of_signature(c.signature));
      EXPECT_THROW(SerialFlash{c.signature}, std::invalid_argument);
      continue;
    }
    SerialFlash f(c.signature);
    EXPECT_EQ(f.size(), c.size);
    // Three dummy bytes, then the signature for as long as the part is clocked.
    EXPECT_EQ(run(f, {0xAB, 0, 0, 0, 0, 0}),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(c.signature),
                     static_cast<std::uint8_t>(c.signature)}));
  }
}

TEST(SerialFlash, ProgramNeedsTheLatchClearsOnlyBitsAndWrapsInItsPage) {
  SerialFlash f(18, kInstant);
  run(f, with_address(0x02, 0x100, {0x00}));  // latch clear: ignored
  EXPECT_EQ(read(f, 0x100, 1), Bytes{0xFF});

  program(f, 0x100, {0xF0});
  EXPECT_EQ(f.status(0) & 0x02, 0) << "the latch clears after a program";
  program(f, 0x100, {0x0F});  // 1 -> 0 only: F0 & 0F
  EXPECT_EQ(read(f, 0x100, 1), Bytes{0x00});

  // Four bytes from offset 0xFE of page 0x0200: two at its end, two at its start.
  program(f, 0x02FE, {1, 2, 3, 4});
  EXPECT_EQ(read(f, 0x0200, 2), (Bytes{3, 4}));
  EXPECT_EQ(read(f, 0x02FE, 3), (Bytes{1, 2, 0xFF}));
}

TEST(SerialFlash, BusyBitHoldsForTheConfiguredTimeAndTheBusyPartIgnoresCommands) {
  // Durations in microseconds, matched below. A program started at 1,000 is busy until 1,100, the
  // sector erase from 2,000 until 7,000, and the chip erase from 8,000 until 58,000.
  SerialFlash f(18, {100, 5'000, 50'000});
  program(f, 0x10, {0x12}, 1'000);
  // Status bit 0 is busy and bit 1 is the write-enable latch. The 0x05 command answers 0xFF for
  // its own byte and the status for every later byte.
  EXPECT_EQ(run(f, {0x05, 0, 0}, 1'050), (Bytes{0xFF, 0x03, 0x03})) << "busy, latch still set";
  EXPECT_EQ(f.status(1'099) & 1, 1);
  EXPECT_EQ(f.status(1'100), 0) << "done: busy and latch clear";

  run(f, {0x06}, 2'000);
  run(f, with_address(0xD8, 0x10), 2'000);
  // While the erase runs: no read, no write enable, no program.
  EXPECT_EQ(read(f, 0x10, 1, 6'999), Bytes{0xFF});
  run(f, {0x06}, 6'999);
  EXPECT_EQ(f.status(6'999), 0x03);
  EXPECT_EQ(f.status(7'000), 0x00) << "the write enable sent while busy was ignored";
  EXPECT_EQ(read(f, 0x10, 1, 7'000), Bytes{0xFF});

  run(f, {0x06}, 8'000);
  run(f, {0xC7}, 8'000);
  EXPECT_EQ(f.status(57'999) & 1, 1);
  EXPECT_EQ(f.status(58'000) & 1, 0);
}

TEST(SerialFlash, SectorEraseTakesTheWhole64KiBSectorOfTheAddress) {
  SerialFlash f(18, kInstant);
  const Bytes zero(4, 0);
  // The last address is 512 KiB modulo the part size, which is 0, so four zeros also land at the
  // start of sector 0.
  for (std::uint32_t a : {0x06FFFCu, 0x070000u, 0x07FFFCu, 0x080000u % (512 * 1024)}) program(f, a, zero);
  run(f, {0x06});
  // The sector is the address shifted right by 16, so 512,008 erases 0x070000 through 0x07FFFF and
  // nothing else.
  run(f, with_address(0xD8, 2000 * 256 + 8));  // 0x07D008: sector 7
  EXPECT_EQ(read(f, 0x06FFFC, 4), zero) << "sector 6 untouched";
  EXPECT_EQ(read(f, 0x070000, 4), Bytes(4, 0xFF));
  EXPECT_EQ(read(f, 0x07FFFC, 4), Bytes(4, 0xFF));
  EXPECT_EQ(read(f, 0x000000, 4), zero) << "sector 0 untouched";

  run(f, {0x06});
  // Address 0x07 lies in sector 0, so the read below would find 0xFF had this erase run.
  run(f, with_address(0xD8, 0x07, {0}));  // released after four bytes: not carried out
  EXPECT_EQ(read(f, 0x000000, 4), zero);
}

TEST(SerialFlash, UnknownCommandsAndAnUnselectedPartDoNothing) {
  SerialFlash f(18, kInstant);
  // An unselected part answers 0xFF and does not take the byte.
  EXPECT_EQ(f.shift(0x06, 0), 0xFF);
  f.release(0);
  EXPECT_EQ(f.status(0), 0) << "bytes with the line released reach nothing";
  run(f, {0x06});
  EXPECT_EQ(run(f, {0x9F, 0, 0, 0}), Bytes(4, 0xFF)) << "an unknown command is ignored";
  EXPECT_EQ(f.status(0), 0x02) << "and leaves the latch alone";
}

TEST(SerialFlash, PowerCycleDropsACommandInFlightAndKeepsTheContents) {
  SerialFlash f(18, {0, 0, 1'000'000});
  program(f, 0x20, {0x5A});
  run(f, {0x06});
  f.select(0);
  for (std::uint8_t b : with_address(0x02, 0x40, {0x00})) f.shift(b, 0);
  f.power_on();  // the program was never released: it does not happen
  EXPECT_FALSE(f.selected());
  EXPECT_EQ(f.status(0), 0) << "latch clear";
  EXPECT_EQ(read(f, 0x20, 2), (Bytes{0x5A, 0xFF}));

  run(f, {0x06});
  run(f, {0xC7});  // busy for a second
  f.power_on();
  // One microsecond into a one-second erase, the busy bit would otherwise still be set.
  EXPECT_EQ(f.status(1), 0) << "no write in progress after a power cycle";
}

TEST(SerialFlash, FastReadWrapsAtTheEndOfTheMemory) {
  SerialFlash f(16, kInstant);  // 128 KiB
  program(f, 0x01FFFF, {0xAA});
  program(f, 0x000000, {0xBB});
  // 0x01FFFF is the last byte of 128 KiB, so the second byte comes from address 0.
  EXPECT_EQ(read(f, 0x01FFFF, 2), (Bytes{0xAA, 0xBB}));
  // 0x05FFFF masked to the 17 address bits of 128 KiB is 0x01FFFF.
  EXPECT_EQ(read(f, 0x05FFFF, 1), Bytes{0xAA}) << "address bits above the size are ignored";
}

TEST(SerialFlash, ImageSurvivesSaveAndLoadAndAWrongSizeIsRefused) {
  const std::string path = ::testing::TempDir() + "/serial_flash_test.img";
  SerialFlash a(18, kInstant);
  program(a, 512000, {5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 's', 'e', 'c', 'r', 't'});
  EXPECT_TRUE(a.dirty());
  std::string why;
  ASSERT_TRUE(a.save(path, why)) << why;
  EXPECT_FALSE(a.dirty());

  // Default timing here; load only needs the image size to match the part.
  SerialFlash b(18);
  ASSERT_TRUE(b.load(path, why)) << why;
  EXPECT_EQ(b.contents(), a.contents());

  SerialFlash small(17);
  EXPECT_FALSE(small.load(path, why));
  // The message names the size expected for signature 17 (256 KiB), which the 512 KiB image does
  // not match.
  EXPECT_NE(why.find("262144"), std::string::npos) << why;
  EXPECT_FALSE(small.load(path + ".missing", why));
  std::remove(path.c_str());
}

// ---- The service channels of the card model ------------------------------------

using qelemu::Emulator;
using qelemu::Frame;

Frame service_request(std::uint8_t seq, std::uint8_t channel, const std::vector<std::uint16_t> &words,
                      std::uint8_t reply_words) {
  // Frames are at least 64 bytes; a longer payload grows the frame to the 20-byte header plus two
  // bytes per word.
  Frame f(std::max<std::size_t>(64, 20 + 2 * words.size()), 0);
  const std::uint8_t head[14] = {0,    0x21, 0x43, 0x65, 0x87, 0xA9, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBA, 0xDC};
  std::copy(head, head + 14, f.begin());
  // Byte 14 holds the sequence, 15 the channel, 16 the payload word count and 17 the reply word
  // count. Payload words follow little-endian from byte 20.
  f[14] = seq;
  f[15] = channel;
  f[16] = static_cast<std::uint8_t>(words.size());
  f[17] = reply_words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    f[20 + 2 * i] = static_cast<std::uint8_t>(words[i]);
    f[21 + 2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
  }
  unsigned s = 0;
  // The checksum is the low 16 bits of the sum of the nine little-endian words in bytes 0..17,
  // stored little-endian in bytes 18 and 19.
  for (std::size_t i = 0; i < 18; i += 2) s += static_cast<unsigned>(f[i] | (f[i + 1] << 8));
  f[18] = static_cast<std::uint8_t>(s);
  f[19] = static_cast<std::uint8_t>(s >> 8);
  return f;
}

class ServiceChannels : public ::testing::Test {
 protected:
  // Every request in these tests goes to card 0.
  void SetUp() override { emu.add_card(0); }
  // First reply word of a request.
  std::uint16_t ask(std::uint8_t channel, const std::vector<std::uint16_t> &words, std::uint8_t reply_words) {
    const auto f = service_request(++seq, channel, words, reply_words);
    const auto out = emu.receive(f.data(), f.size());
    EXPECT_EQ(out.size(), 1u);
    // 0xDEAD marks a missing or too short reply, so the caller's check on the value fails as well.
    if (out.empty() || out[0].size() < 22) return 0xDEAD;
    EXPECT_EQ(out[0][16] | (out[0][17] << 8), 0) << "status word";
    return static_cast<std::uint16_t>(out[0][20] | (out[0][21] << 8));
  }
  Emulator emu;
  std::uint8_t seq = 0;
};

TEST_F(ServiceChannels, RegistersAreSelectedOnChannel2AndMovedOnChannel3) {
  // A channel 2 word with bit 15 set selects the register named by its low 15 bits. A channel 3
  // word stores into the selected register.
  ask(2, {0x8000 | 0x0123}, 0);
  ask(3, {0xBEEF}, 0);
  ask(2, {0x8000 | 0x7FFF}, 0);
  ask(3, {0x0042}, 0);
  ask(2, {0x0000}, 0);  // the interpolation start: no selection
  // The selection of 0x7FFF is still in force, so the read returns what was stored there.
  EXPECT_EQ(ask(3, {}, 1), 0x0042);
  ask(2, {0x8123}, 0);
  EXPECT_EQ(ask(3, {}, 1), 0xBEEF);
  EXPECT_EQ(emu.service_register(0, 0x0123), 0xBEEF);
  emu.reset_cards();
  EXPECT_EQ(emu.service_register(0, 0x0123), 0) << "registers return to 0 at power-on";
}

TEST_F(ServiceChannels, FlashBytesTravelOnChannel15AndTheBusyBitOnChannel14) {
  qelemu::FlashConfig cfg;
  cfg.byte_busy_us = 60'000'000;  // a transfer that never ends within the test
  emu.configure_flash(0, cfg);
  // A 0 on channel 14 opens a flash command and a 1 closes it, as the pairs around each exchange
  // show.
  ask(14, {0}, 0);
  // 0xAB with three dummy bytes. The next exchanged byte returns the signature, 18, which the size
  // table gives as the 512 KiB part.
  ask(15, {0xAB, 0, 0, 0}, 0);
  EXPECT_EQ(ask(14, {}, 1) & 0x0002, 0x0002) << "transfer busy";
  EXPECT_EQ(ask(15, {0}, 1), 18) << "an exchange answers once its byte is shifted";
  ask(14, {1}, 0);

  emu.configure_flash(0, {});  // no transfer time
  emu.write_flash(0, 512000, {5});
  ask(14, {0}, 0);
  // A fast read of 0x07D000, which is 512,000, followed by its dummy byte.
  ask(15, {0x0B, 0x07, 0xD0, 0x00, 0x00}, 0);
  EXPECT_EQ(ask(14, {}, 1), 0);
  EXPECT_EQ(ask(15, {0}, 1), 5);
  ask(14, {1}, 0);
  emu.reset_cards();
  EXPECT_EQ(emu.flash_contents(0)[512000], 5) << "the flash keeps its contents over a power cycle";
}

}  // namespace
