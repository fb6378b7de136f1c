// Tests of the control commands and of number parsing.
#include <gtest/gtest.h>

#include <stdexcept>

#include "emu_test.h"

namespace {
using namespace emutest;

TEST(Control, CommandsSetFaultsAndParameters) {
  Emulator emu;
  emu.add_card(2, 4);
  // A trailing newline is taken as the end of the command.
  EXPECT_EQ(qelemu::run_control_command(emu, "drop 3\n"), "ok");
  EXPECT_EQ(qelemu::run_control_command(emu, "status 0x2 1"), "ok");
  EXPECT_EQ(qelemu::run_control_command(emu, "foreign 2"), "ok");
  EXPECT_EQ(qelemu::run_control_command(emu, "late-duplicate 4"), "ok");
  Faults f = emu.faults();
  EXPECT_EQ(f.drop, 3);
  EXPECT_EQ(f.status_word, 2);
  EXPECT_EQ(f.status_count, 1);
  EXPECT_EQ(f.foreign_frames, 2);
  EXPECT_EQ(f.late_duplicate, 4);
  EXPECT_EQ(qelemu::run_control_command(emu, "reset"), "ok");
  f = emu.faults();
  EXPECT_EQ(f.drop + f.status_count + f.foreign_frames + f.late_duplicate, 0);
  // set takes card, address, axis and value; a negative value is stored as given.
  EXPECT_EQ(qelemu::run_control_command(emu, "set 2 12 1 -5"), "ok");
  EXPECT_EQ(emu.param(2, 12, 1), -5);
  // 0xC is 12, so get reads back what set wrote; the reply is "ok" followed by the value in
  // decimal.
  EXPECT_EQ(qelemu::run_control_command(emu, "get 2 0xC 1"), "ok -5");
  EXPECT_EQ(qelemu::run_control_command(emu, "fill 2 2"), "ok 0");
  // Among these: card 3 was never added, address 1024 and axis 4 are out of range for a four-axis
  // card, FIFO 4 is outside 1..3, a status word above 0xFFFF is refused, and "drop 1 2" has an
  // extra argument.
  for (const char *bad : {"", "drop", "drop x", "drop -1", "status 0x10000 1", "set 3 12 1 5",
                          "set 2 1024 0 1", "set 2 1 4 1", "fill 2 4", "explode", "drop 1 2"}) {
    // rfind with position 0 only matches at the start, so this checks that the reply begins with
    // "error: ".
    EXPECT_EQ(qelemu::run_control_command(emu, bad).rfind("error: ", 0), 0u) << bad;
  }
}

// IDs outside 0..63 name no card, even where their low six bits name one.
TEST(Control, CardIdsOutside0To63AreRefusedNotMasked) {
  qelemu::Emulator emu;
  emu.add_card(2, 4);
  // 66 and 130 have low six bits 2, the added card, so masking would wrongly accept them; -1 and
  // 64 have no card at all.
  for (const int id : {-1, 64, 66, 130}) {
    SCOPED_TRACE(id);
    EXPECT_THROW(emu.param(id, 12, 0), std::out_of_range);
    EXPECT_THROW(emu.set_card_faults(id, qelemu::Faults{}), std::out_of_range);
    // Unlike the lookups above, add_card reports a bad ID as invalid_argument.
    EXPECT_THROW(emu.add_card(id, 4), std::invalid_argument);
    EXPECT_EQ(qelemu::run_control_command(emu, "requests " + std::to_string(id)).rfind("error: ", 0), 0u);
  }
  EXPECT_EQ(qelemu::run_control_command(emu, "requests 2"), "ok 0");
}

// parse_number takes decimal or 0x hex with an optional minus sign. It refuses empty input, a bare
// prefix or sign, leading space, trailing junk and values beyond 64 bits.
TEST(Control, Numbers) {
  std::int64_t v = 0;
  EXPECT_TRUE(qelemu::parse_number("0x1F2B", v));
  EXPECT_EQ(v, 0x1F2B);
  EXPECT_TRUE(qelemu::parse_number("-0x8000", v));
  EXPECT_EQ(v, -0x8000);
  EXPECT_TRUE(qelemu::parse_number("42", v));
  EXPECT_EQ(v, 42);
  for (const char *bad : {"", "0x", "-", "12a", " 1", "99999999999999999999", "0x1g"})
    EXPECT_FALSE(qelemu::parse_number(bad, v)) << bad;
}

TEST(Control, MotionCommands) {
  Emulator emu;
  emu.add_card(2, 4);
  // capture appends the comma-separated values to the card and axis queue, so successive calls add
  // up: 5, -6, 16, then 7.
  EXPECT_EQ(qelemu::run_control_command(emu, "capture 2 1 5,-6,0x10"), "ok");
  EXPECT_EQ(qelemu::run_control_command(emu, "capture 2 1 7"), "ok");
  EXPECT_EQ(emu.capture_waiting(2, 1), (std::vector<std::int32_t>{5, -6, 16, 7}));
  EXPECT_EQ(qelemu::run_control_command(emu, "waiting 2 1"), "ok 4");
  EXPECT_EQ(qelemu::run_control_command(emu, "segments 2"), "ok 0");
  EXPECT_EQ(qelemu::run_control_command(emu, "started 2"), "ok 0");
  EXPECT_EQ(qelemu::run_control_command(emu, "clears 2 4"), "ok 0");
  // A segment on channel 9 and a start frame on service channel 2 are what the segments and
  // started counters count.
  const Frame seg = request(2, 1, 9, segment_payload({}), 0);
  emu.receive(seg.data(), seg.size());
  const Frame start = start_frame(2, 2);
  emu.receive(start.data(), start.size());
  EXPECT_EQ(qelemu::run_control_command(emu, "segments 2"), "ok 1");
  EXPECT_EQ(qelemu::run_control_command(emu, "started 2"), "ok 1");
  // Among these: an empty list element, 0x80000000 beyond int32, axis 4 and card 3 are refused,
  // and commands missing an argument are refused too.
  for (const char *bad : {"capture 2 1", "capture 2 1 1,,2", "capture 2 1 0x80000000", "capture 2 4 1",
                          "capture 3 0 1", "waiting 2", "clears 2 5", "segments 9", "started"}) {
    EXPECT_EQ(qelemu::run_control_command(emu, bad).rfind("error: ", 0), 0u) << bad;
  }
  std::vector<std::int32_t> v;
  // parse_value_list accepts exactly the int32 range; 2147483648 is one past it.
  EXPECT_TRUE(qelemu::parse_value_list("-2147483648,2147483647", v));
  EXPECT_EQ(v, (std::vector<std::int32_t>{INT32_MIN, INT32_MAX}));
  for (const char *bad : {"", ",", "1,", "x", "2147483648"})
    EXPECT_FALSE(qelemu::parse_value_list(bad, v)) << bad;
}

TEST(Control, CardScopedFaults) {
  Emulator emu;
  emu.add_card(2, 4);
  emu.add_card(5, 4);
  // A "card N" prefix scopes a fault to that card. An unprefixed command such as wrong-seq sets
  // the shared faults, which is why the shared drop stays 0.
  EXPECT_EQ(qelemu::run_control_command(emu, "card 2 drop 3"), "ok");
  EXPECT_EQ(qelemu::run_control_command(emu, "card 2 status 0x4 2"), "ok");
  EXPECT_EQ(qelemu::run_control_command(emu, "card 5 foreign 1"), "ok");
  EXPECT_EQ(qelemu::run_control_command(emu, "wrong-seq 1"), "ok");
  EXPECT_EQ(emu.card_faults(2).drop, 3);
  EXPECT_EQ(emu.card_faults(2).status_word, 4);
  EXPECT_EQ(emu.card_faults(2).status_count, 2);
  EXPECT_EQ(emu.card_faults(5).foreign_frames, 1);
  EXPECT_EQ(emu.faults().drop, 0);
  // "card N faults" lists every fault field of that card in a fixed order, with the status word in
  // hex.
  EXPECT_EQ(qelemu::run_control_command(emu, "card 2 faults"),
            "ok status 0x4 2 drop 3 bad-checksum 0 wrong-seq 0 late-duplicate 0 short-reply 0 foreign 0");
  // A scoped reset clears only card 2, so card 5 keeps its foreign-frame count.
  EXPECT_EQ(qelemu::run_control_command(emu, "card 2 reset"), "ok");
  EXPECT_EQ(emu.card_faults(2).drop, 0);
  EXPECT_EQ(emu.card_faults(5).foreign_frames, 1);
  EXPECT_EQ(qelemu::run_control_command(emu, "reset"), "ok");  // every fault, shared and scoped
  EXPECT_EQ(emu.card_faults(5).foreign_frames, 0);
  EXPECT_EQ(emu.faults().wrong_sequence, 0);
  // Refused here: a missing or unknown card, ID 64, a non-fault command such as set behind the
  // prefix, a missing value, an extra argument and a non-numeric ID.
  for (const char *bad : {"card", "card 2", "card 3 drop 1", "card 64 drop 1", "card 2 set 2 1 0 1",
                          "card 2 drop", "card 2 faults 1", "card x drop 1"}) {
    EXPECT_EQ(qelemu::run_control_command(emu, bad).rfind("error: ", 0), 0u) << bad;
  }
}

}  // namespace
