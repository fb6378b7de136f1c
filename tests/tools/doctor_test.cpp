// qelnet-doctor's readers of what the system hands it: the CapEff line of
// /proc/self/status and the security.capability attribute of a program file.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "privileges.h"
#include "program.h"

namespace {

using qel::doctor::EffectiveCapabilities;
using qel::doctor::FileCapabilities;
using qel::doctor::ParseFileCapabilities;

// Each status text yields the CapEff value read as hexadecimal, or nothing when that line is
// absent, holds a non-hex digit, has 18 digits (more than 64 bits) or carries text after its
// digits.
TEST(DoctorStatus, EffectiveCapabilitiesFromTheStatusText) {
  struct Case {
    const char *text;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"Name:\tx\nCapInh:\t0000000000000000\nCapEff:\t000001ffffffffff\nCapBnd:\t0\n", 0x1ffffffffffu},
      {"CapPrm:\t0000000000003000\nCapEff:\t0000000000000000\n", 0u},
      {"CapEff:\t0000000000002000", 0x2000u},  // the last line, without a line end
      {"Name:\tx\nCapPrm:\t0000000000003000\n", std::nullopt},
      {"CapEff:\tzz\n", std::nullopt},
      {"CapEff:\t100000000000000000\n", std::nullopt},  // more than 64 bits
      {"CapEff:\t3000 trailing\n", std::nullopt},
      {"", std::nullopt},
  };
  // Streaming the text after the check names the failing case in the test output.
  for (const Case &c : cases) EXPECT_EQ(EffectiveCapabilities(c.text), c.want) << c.text;
}

TEST(DoctorStatus, RightsBeyondTheOneNeeded) {
  using qel::doctor::CapabilityMask;
  using qel::doctor::RightsBeyondRaw;
  // Reads the line the given prefix names, here CapPrm rather than CapEff, giving 0x3000.
  EXPECT_EQ(CapabilityMask("CapPrm:\t0000000000003000\nCapEff:\t0000000000000000\n", "CapPrm:"), 0x3000u);
  struct Case {
    std::uint64_t mask;
    const char *want;
  };
  // Bit 13 (0x2000) is the one right needed, so only the other bits are reported: 0x3000 leaves
  // bit 12 named alone, while 0x1ffffffffff sets bits 0 to 40, which leaves 40 bits besides bit
  // 13, shown as one name and 39 more.
  const Case cases[] = {
      {0x2000, ""},                                  // CAP_NET_RAW alone
      {0, ""},                                       // nothing (the lack is another finding)
      {0x3000, "CAP_NET_ADMIN"},                     // the old advice
      {0x1ffffffffff, "CAP_NET_ADMIN and 39 more"},  // root's
      {0x2001, "capability 0"},                      // CAP_CHOWN
      {0x2000 | (std::uint64_t{1} << 40), "capability 40"},
  };
  // std::hex prints a failing mask in the same hex form as the table.
  for (const Case &c : cases) EXPECT_EQ(RightsBeyondRaw(c.mask), c.want) << std::hex << c.mask;
}

// Lays each 32-bit word out low byte first, so 0x02000001 becomes the bytes 01 00 00 02, the byte
// order the parser is fed.
std::vector<unsigned char> Words(std::initializer_list<std::uint32_t> words) {
  std::vector<unsigned char> out;
  for (std::uint32_t w : words)
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<unsigned char>(w >> (8 * b)));
  return out;
}

TEST(DoctorProgram, FileCapabilityAttribute) {
  struct Case {
    const char *what;
    std::vector<unsigned char> attr;
    std::optional<FileCapabilities> want;
  };
  // The top byte of the first word is the revision and its low bit the effective flag; revision 1
  // takes three words, 2 takes five, 3 adds a root id as a sixth, and any other length is refused.
  // The third data word is the high half, so 0x100 there is bit 40.
  const Case cases[] = {
      {"revision 2, =eip", Words({0x02000001, 0x3000, 0x3000, 0, 0}),
       FileCapabilities{0x3000, 0x3000, true, 0}},
      {"revision 2, =p", Words({0x02000000, 0x3000, 0, 0, 0}), FileCapabilities{0x3000, 0, false, 0}},
      {"revision 2, a capability above 31", Words({0x02000001, 0, 0, 0x100, 0}),
       FileCapabilities{std::uint64_t{1} << 40, 0, true, 0}},
      {"revision 3 with its root", Words({0x03000001, 0x2000, 0, 0, 0, 100000}),
       FileCapabilities{0x2000, 0, true, 100000}},
      {"revision 1", Words({0x01000001, 0x1000, 0}), FileCapabilities{0x1000, 0, true, 0}},
      {"revision 2 cut short", Words({0x02000001, 0x3000, 0x3000, 0}), std::nullopt},
      {"revision 3 without its root", Words({0x03000001, 0x3000, 0, 0, 0}), std::nullopt},
      {"revision 2 with a word too many", Words({0x02000001, 0x3000, 0, 0, 0, 0}), std::nullopt},
      {"unknown revision", Words({0x04000001, 0x3000, 0, 0, 0}), std::nullopt},
      {"three bytes", {0x01, 0x00, 0x00}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case &c : cases) {
    const std::optional<FileCapabilities> got = ParseFileCapabilities(c.attr.data(), c.attr.size());
    // ASSERT ends the test on a mismatch, so the dereferences below never touch an empty result.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->permitted, c.want->permitted) << c.what;
    EXPECT_EQ(got->inheritable, c.want->inheritable) << c.what;
    EXPECT_EQ(got->effective, c.want->effective) << c.what;
    EXPECT_EQ(got->rootid, c.want->rootid) << c.what;
  }
  // A null buffer gives no result even with a nonzero size.
  EXPECT_FALSE(ParseFileCapabilities(nullptr, 20));
}

}  // namespace
