// Tests of the path: segments decoded and kept as the card took them, their
// card time and parameter 565, the interpolation start, FIFO clears and the
// path record.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "emu_test.h"

namespace {
using namespace emutest;
using qelemu::Segment;
using qelemu::SegmentKind;

// Builds a line on the given FIFO with one end position per slot; every other field keeps its
// Segment default.
Segment line(int fifo, std::vector<std::int32_t> pos) {
  Segment s;
  s.fifo = fifo;
  s.pos = std::move(pos);
  return s;
}
// with_velocities marks vel and end_vel as carried. A segment without it is sent and recorded
// without velocities.
Segment with_vel(Segment s, std::int32_t vel, std::int32_t end_vel) {
  s.with_velocities = true;
  s.vel = vel;
  s.end_vel = end_vel;
  return s;
}
// Turns a segment into an arc about (c0, c1) in direction dir, keeping its positions and
// velocities.
Segment arc(Segment s, std::int32_t c0, std::int32_t c1, bool dir) {
  s.kind = SegmentKind::kArcLine;
  s.centre0 = c0;
  s.centre1 = c1;
  s.dir = dir;
  return s;
}

// Per the cases, channel 9 feeds FIFO 2 and channel 10 feeds FIFO 3. Each payload must come back
// from segments exactly as the expected Segment.
TEST_F(Card, SegmentsOfEachKindAreKeptAsSent) {
  struct Case {
    const char *name;
    std::uint8_t channel;
    Words payload;  // as the library lays it out
    Segment expect;
  };
  const std::vector<Case> cases = {
      {"line, two slots",
       9,
       {0x0006, 0xFFA5, 0x8002, 0x03E8, 0x0000, 0xFFFF, 0xFFFF, 0x838D},
       line(2, {1000, -1})},
      {"line with velocities",
       9,
       {0x0008, 0xFFA5, 0xC001, 0x0000, 0x0001, 0x0000, 0x0000, 0x0005, 0x0000, 0xBFAC},
       with_vel(line(2, {5}), 65536, 0)},
      {"arc",
       10,
       {0x000B, 0xFFA5, 0xA002, 100, 0, 200, 0, 50, 0, 0, 0, 0xFFFF, 0xA104},
       arc(line(3, {100, 200}), 50, 0, true)},
      {"segment without slots", 9, {0x0002, 0xFFA5, 0x8000, 0x7FA5}, line(2, {})},
      {"spiral with velocities", 10,
       param_payload(0xE003, {0xFFFE, 0xFFFF, 7, 0, 1, 0, 0xFFFE, 0xFFFF, 3, 0, 0xFFFC, 0xFFFF, 5, 0, 0}),
       arc(with_vel(line(3, {1, -2, 3}), -2, 7), -4, 5, false)},
      {"four slots, extreme values", 9, segment_payload(line(2, {INT32_MIN, INT32_MAX, 0, -65536})),
       line(2, {INT32_MIN, INT32_MAX, 0, -65536})},
  };
  std::vector<Segment> expect;
  for (const auto &c : cases) {
    EXPECT_EQ(status_of(request(kId, ++seq, c.channel, c.payload, 0)), 0) << c.name;
    expect.push_back(c.expect);
    // The card numbers accepted segments from 1, so seq equals the segment's place in expect.
    expect.back().seq = expect.size();
  }
  // Comparing the whole vector checks the order in which the segments were kept, too.
  EXPECT_EQ(emu.segments(kId), expect);
}

TEST_F(Card, MalformedSegmentsAreRefusedAndKeptNowhere) {
  const Words ok = segment_payload(line(2, {1, 2}));
  auto resum = [](Words p) {
    unsigned s = 0;
    for (std::size_t i = 1; i + 1 < p.size(); ++i) s += p[i];
    p.back() = static_cast<std::uint16_t>(s);
    return p;
  };
  Words bad_sum = ok;
  // Flipping the lowest bit breaks only the sum, so this case alone expects status 1.
  bad_sum.back() ^= 1;
  Words bad_dir = segment_payload(arc(line(2, {1, 2}), 3, 4, true));
  // The word before the sum is the direction word, as in the "arc" case above. resum repairs the
  // sum, so only the direction is wrong.
  bad_dir[bad_dir.size() - 2] = 0x0001;
  const std::vector<Refusal> cases = {
      {"one word short", 9, param_payload(0x8002, {1, 0, 2}), 0, 2},
      {"one word too many", 9, param_payload(0x8002, {1, 0, 2, 0, 0}), 0, 2},
      {"velocities missing", 9, param_payload(0xC002, {1, 0, 2, 0}), 0, 2},
      {"arc without its centres", 9, param_payload(0xA002, {1, 0, 2, 0}), 0, 2},
      {"more slots than axes", 9, segment_payload(line(2, {1, 2, 3, 4, 5})), 0, 2},
      {"17 slots", 9, param_payload(0x8011, Words(34, 0)), 0, 2},
      {"bits above the slot count", 9, resum(param_payload(0x8022, {1, 0, 2, 0})), 0, 2},
      {"direction word 0x0001", 9, resum(bad_dir), 0, 2},
      {"on FIFO 1", 1, ok, 0, 2},
      {"immediate", 0, ok, 0, 2},
      {"asks for reply words", 9, ok, 1, 2},
      {"payload checksum", 9, bad_sum, 0, 1},
  };
  expect_refused(cases);
  // Neither the record nor any of FIFOs 1 to 3 keeps a refused segment.
  EXPECT_TRUE(emu.segments(kId).empty());
  EXPECT_EQ(emu.fifo_fill(kId, 1) + emu.fifo_fill(kId, 2) + emu.fifo_fill(kId, 3), 0u);
}

TEST_F(Card, SegmentsTakeCardTimeAndParameter565FollowsThem) {
  // With segment_ms 10, each segment without velocities runs 10 ms of card time.
  emu.set_path_timing({.segment_ms = 10});
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(status_of(request(kId, ++seq, 9, segment_payload(line(2, {i})), 0)), 0);
  // The write is queued on channel 9 behind the segments. It applies only once they have run,
  // which the check of parameter 77 after the 25 ms advance confirms.
  wire_write(9, {{77, 0, 1, 1}});       // behind the segments
  EXPECT_EQ(wire_read(565, 0, 1), 4u);  // one running, three waiting
  EXPECT_EQ(emu.ms_to_next_deadline(), 10u);
  // At 9 ms the first segment still runs; the fill drops only when a segment's full 10 ms have
  // passed.
  emu.advance(9);
  EXPECT_EQ(wire_read(565, 0, 1), 4u);
  emu.advance(1);
  EXPECT_EQ(wire_read(565, 0, 1), 3u);
  // The program queues faster than the card runs: the fill rises again.
  EXPECT_EQ(status_of(request(kId, ++seq, 9, segment_payload(line(2, {9})), 0)), 0);
  EXPECT_EQ(wire_read(565, 0, 1), 4u);
  emu.advance(25);  // second ends at 20, third at 30, the write then, the fourth runs
  EXPECT_EQ(emu.param(kId, 77, 0), 1);
  EXPECT_EQ(wire_read(565, 0, 1), 1u);
  // The fourth segment started at 30 and ends at 40, so 5 ms remain at 35.
  EXPECT_EQ(emu.ms_to_next_deadline(), 5u);
  emu.advance(5);
  EXPECT_EQ(wire_read(565, 0, 1), 0u);
  // Once nothing is queued there is no deadline at all.
  EXPECT_FALSE(emu.ms_to_next_deadline().has_value());
  EXPECT_EQ(emu.segments(kId).size(), 4u);
}

TEST_F(Card, HeldSegmentsRunFromTheInterpolationStart) {
  emu.set_path_timing({.segment_ms = 5, .hold_until_start = true});
  EXPECT_EQ(status_of(request(kId, ++seq, 9, segment_payload(line(2, {1})), 0)), 0);
  EXPECT_EQ(status_of(request(kId, ++seq, 10, segment_payload(line(3, {2})), 0)), 0);
  emu.advance(1000);
  // Parameter 565 reads 1 with one segment held on FIFO 2 and one on FIFO 3, so it counts FIFO 2
  // alone. FIFO 3 is read through fifo_fill.
  EXPECT_EQ(emu.param(kId, 565, 0), 1);
  EXPECT_EQ(emu.fifo_fill(kId, 3), 1u);
  EXPECT_FALSE(emu.ms_to_next_deadline().has_value());
  // Neither a fetch on channel 2 nor another word is the start.
  EXPECT_EQ(status_of(request(kId, ++seq, 2, {}, 1)), 0);
  EXPECT_EQ(status_of(request(kId, ++seq, 2, {0x0001}, 0)), 0);
  EXPECT_EQ(status_of(request(kId, ++seq, 3, {0x0000}, 0)), 0);
  EXPECT_FALSE(emu.interpolation_started(kId));
  EXPECT_EQ(status_of(start_frame(kId, ++seq)), 0);
  EXPECT_TRUE(emu.interpolation_started(kId));
  // After the start both held segments run from the same moment, on their own FIFOs, so both end 5
  // ms later.
  EXPECT_EQ(emu.ms_to_next_deadline(), 5u);
  emu.advance(5);
  EXPECT_EQ(emu.param(kId, 565, 0), 0);
  EXPECT_EQ(emu.fifo_fill(kId, 3), 0u);
  // reset_cards clears the start and the segment record, so the next segment is held again.
  emu.reset_cards();
  EXPECT_FALSE(emu.interpolation_started(kId));
  EXPECT_TRUE(emu.segments(kId).empty());
  // Turning the hold off lets a held segment run.
  EXPECT_EQ(status_of(request(kId, ++seq, 9, segment_payload(line(2, {1})), 0)), 0);
  emu.advance(10);
  EXPECT_EQ(emu.param(kId, 565, 0), 1);
  // New timing without the hold lets the waiting segment start now, and it ends 5 ms later.
  emu.set_path_timing({.segment_ms = 5});
  emu.advance(5);
  EXPECT_EQ(emu.param(kId, 565, 0), 0);
}

TEST_F(Card, ClearRegistersEmptyTheirFifo) {
  struct Case {
    int selector, address;
  };
  // Writing 0 at each address clears the FIFO of that selector. For selectors 0 and 4 none of
  // FIFOs 1 to 3 empties, as the fills below show.
  const Case cases[] = {{0, 513}, {1, 521}, {2, 565}, {3, 685}, {4, 519}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.selector);
    emu.reset_cards();
    for (int f = 1; f <= 3; ++f) {
      // A wait at each FIFO's head keeps the write to 20 behind it queued, so the fills stay
      // countable.
      queue_wait(f, 633, 0, 0xFFFF, 0, 0xFFFFFFFF);
      // Channel 1 queues into FIFO 1, 9 into FIFO 2 and 10 into FIFO 3.
      wire_write(std::array<std::uint8_t, 3>{1, 9, 10}[f - 1], {{20, 0, 1, 1}});
    }
    wire_write(0, {{c.address, 0, 1, 0xFFFF}});  // not 0: no clear
    wire_write(1, {{c.address, 0, 1, 0}});       // queued, not immediate: no clear
    wire_write(0, {{c.address, 1, 1, 0}});       // axis 1: no clear
    EXPECT_EQ(emu.fifo_clears(kId, c.selector), 0u);
    wire_write(0, {{c.address, 0, 2, 0x10000}});  // low word 0
    // Only the low word counts, so 0x10000 at width 2 clears.
    EXPECT_EQ(emu.fifo_clears(kId, c.selector), 1u);
    for (int f = 1; f <= 3; ++f)
      EXPECT_EQ(emu.fifo_fill(kId, f), f == c.selector ? 0u : (f == 1 ? 3u : 2u)) << f;
  }
  // A cleared FIFO takes new entries and runs them.
  wire_write(9, {{21, 0, 1, 5}});
  EXPECT_EQ(emu.param(kId, 21, 0), 0);  // FIFO 2 still holds (selector 4 was cleared last)
  // The immediate write of 0 to 565 clears FIFO 2, wait included, so the write queued after it
  // runs at once.
  wire_write(0, {{399, 0, 2, 0}, {565, 0, 1, 0}});
  wire_write(9, {{21, 0, 1, 5}});
  EXPECT_EQ(emu.param(kId, 21, 0), 5);
}

// Each segment a card takes gives one log line. A refused segment, or one not taken under a status
// fault, gives none.
TEST_F(Card, PathRecordHasOneLinePerSegmentTaken) {
  std::vector<std::string> lines;
  emu.set_path_log([&](const std::string &l) { lines.push_back(l); });
  emu.add_card(7);
  const Segment segs[] = {
      line(2, {1000, -1}),
      with_vel(line(3, {5}), 65536, 0),
      arc(line(2, {100, 200}), 50, 0, true),
      arc(with_vel(line(2, {1, -2, 3}), -2, 7), -4, 5, false),
      line(2, {}),
  };
  for (const auto &s : segs)
    exchange(request(kId, ++seq, static_cast<std::uint8_t>(s.fifo == 2 ? 9 : 10), segment_payload(s), 0));
  exchange(request(kId, ++seq, 9, param_payload(0x8001, {1}), 0));  // refused: no line
  emu.set_faults({.status_word = 0x0001, .status_count = 1});       // not taken: no line
  exchange(request(kId, ++seq, 9, segment_payload(line(2, {1})), 0));
  // Card 7 numbers its segments on its own, so its first is seq=1.
  emu.receive(request(7, 1, 9, segment_payload(line(2, {7})), 0).data(), 64);
  // Parameters 371 + slot and 205 stand at 0: every slot on axis 0, incremental.
  const std::vector<std::string> expect = {
      "card=3 seq=1 fifo=2 kind=line slots=0,1 end=1000,-1 axes=0,0 abs=0,0",
      "card=3 seq=2 fifo=3 kind=line slots=0 end=5 vel=65536 endvel=0 axes=0 abs=0",
      "card=3 seq=3 fifo=2 kind=arc-line slots=0,1 end=100,200 centre=50,0 dir=1 axes=0,0 abs=0,0",
      "card=3 seq=4 fifo=2 kind=arc-line slots=0,1,2 end=1,-2,3 centre=-4,5 dir=0 vel=-2 endvel=7 axes=0,0,0 "
      "abs=0,0,0",
      "card=3 seq=5 fifo=2 kind=line slots= end=",
      "card=7 seq=1 fifo=2 kind=line slots=0 end=7 axes=0 abs=0",
  };
  // A segment with no slots ends its line at end=, with no axes or abs.
  EXPECT_EQ(lines, expect);
  // format_path_line alone leaves out axes and abs, which the log takes from the card's
  // parameters.
  EXPECT_EQ(qelemu::format_path_line(3, emu.segments(kId)[0]),
            "card=3 seq=1 fifo=2 kind=line slots=0,1 end=1000,-1");
}

TEST_F(Card, PathRecordNamesEachSlotsAxisAndMode) {
  std::vector<std::string> lines;
  emu.set_path_log([&](const std::string &l) { lines.push_back(l); });
  struct Write {
    int address, axis;
    std::uint32_t value;
  };
  struct Case {
    const char *what;
    std::vector<Write> params;  // on top of the cases before
    Segment segment;
    const char *tail;  // the record line from "axes="
  };
  // Each case builds on the writes of those before it. 371, 372 and 373 give slot 0, 1 and 2 their
  // axis, and 205 on an axis set to 0xFFFF or 0 shows up as abs 1 or 0.
  const Case cases[] = {
      {"Y before X, absolute",
       {{371, 0, 1}, {372, 0, 0}, {205, 0, 0xFFFF}, {205, 1, 0xFFFF}},
       line(2, {20, 10}),
       "axes=1,0 abs=1,1"},
      {"X incremental, Y absolute",
       {{371, 0, 0}, {372, 0, 1}, {205, 0, 0}},
       line(2, {5, 6}),
       "axes=0,1 abs=0,1"},
      {"three axes", {{373, 0, 2}, {205, 2, 0xFFFF}}, line(2, {1, 2, 3}), "axes=0,1,2 abs=0,1,1"},
      {"arc on Y and Z", {{371, 0, 1}, {372, 0, 2}}, arc(line(2, {0, 10}), 0, 5, true), "axes=1,2 abs=1,1"},
      {"slot on no axis of the card", {{371, 0, 9}}, line(2, {4}), "axes=-1 abs=1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each write goes in immediately on channel 0 at width 1 and stays in force for every later
    // case.
    for (const Write &w : c.params) wire_write(0, {{w.address, w.axis, 1, w.value}});
    lines.clear();
    exchange(request(kId, ++seq, 9, segment_payload(c.segment), 0));
    ASSERT_EQ(lines.size(), 1u);
    const std::string &l = lines[0];
    // Only the part from "axes=" on is compared; the rest of the line is checked in the test
    // above.
    EXPECT_EQ(l.substr(l.find(" axes=") + 1), c.tail) << l;
  }
}

// A long run must not grow the card's memory: of each kind of record the
// latest kRecordLimit stay (the segments numbered on), and capture values
// beyond kCaptureLimit are dropped.
TEST_F(Card, RecordsKeepTheLatestOfEachKind) {
  // Five more of each kind than kept: the oldest five drop, so the first segment kept is seq 6
  // with position 5.
  const std::size_t total = qelemu::kRecordLimit + 5;
  for (std::size_t i = 0; i < total; ++i) {
    const auto v = static_cast<std::uint16_t>(i);
    ASSERT_EQ(status_of(request(kId, ++seq, 9, segment_payload(line(2, {v})), 0)), 0);
    ASSERT_EQ(status_of(request(kId, ++seq, 4, contour_payload({v}), 0)), 0);
    // The third request of each round adds one event table, counted at the end of this block.
    ASSERT_EQ(status_of(request(kId, ++seq, 0, {0x0002, 0xFFA5, 0x6000, 0x5FA5}, 0)), 0);
  }
  const std::vector<Segment> segments = emu.segments(kId);
  ASSERT_EQ(segments.size(), qelemu::kRecordLimit);
  EXPECT_EQ(segments.front().seq, 6u);
  EXPECT_EQ(segments.front().pos, std::vector<std::int32_t>{5});
  EXPECT_EQ(segments.back().seq, total);
  // The answer is the number of segments ever taken, total, not the kRecordLimit still kept.
  EXPECT_EQ(qelemu::run_control_command(emu, "segments 3"), "ok " + std::to_string(total));
  const std::vector<qelemu::ContourData> contour = emu.contour_data(kId);
  ASSERT_EQ(contour.size(), qelemu::kRecordLimit);
  EXPECT_EQ(contour.front().words, Words{5});
  EXPECT_EQ(emu.event_tables(kId).size(), qelemu::kRecordLimit);

  emu.feed_capture(kId, 0, std::vector<std::int32_t>(qelemu::kCaptureLimit - 1, 7));
  // Only kCaptureLimit - 1 values were waiting, so of the three only 1 fits, and 2 and 3 are
  // dropped.
  emu.feed_capture(kId, 0, {1, 2, 3});
  const std::vector<std::int32_t> waiting = emu.capture_waiting(kId, 0);
  ASSERT_EQ(waiting.size(), qelemu::kCaptureLimit);
  EXPECT_EQ(waiting.back(), 1);
}

// Under ThreadSanitizer: segments, their clock, the path log and capture
// values from several threads.
TEST(Threads, PathAndCaptureFromSeveralThreads) {
  Emulator emu;
  emu.add_card(1);
  emu.set_path_timing({.segment_ms = 1});
  std::atomic<int> lines{0};
  emu.set_path_log([&](const std::string &) { ++lines; });
  // This thread sends 500 segments on channel 9 and a channel-0 request asking for 4 reply words,
  // racing the clock thread and the main thread's capture feeds and reads.
  std::thread wire([&] {
    for (int i = 0; i < 500; ++i) {
      const Frame seg = request(1, static_cast<std::uint8_t>(i), 9, segment_payload({.pos = {i}}), 0);
      emu.receive(seg.data(), seg.size());
      const Frame cap =
          request(1, static_cast<std::uint8_t>(i), 0, param_payload(0x2001, {item(0, 0, 2)}), 4);
      emu.receive(cap.data(), cap.size());
    }
  });
  std::thread clock([&] {
    for (int i = 0; i < 500; ++i) emu.advance(1);
  });
  for (int i = 0; i < 500; ++i) {
    emu.feed_capture(1, 0, {i});
    (void)emu.segments(1);
    (void)emu.capture_waiting(1, 0);
  }
  wire.join();
  clock.join();
  // The extra 1000 ms runs every 1 ms segment the clock thread did not reach, so all 500 have
  // logged and FIFO 2 is empty.
  emu.advance(1000);
  EXPECT_EQ(lines.load(), 500);
  EXPECT_EQ(emu.segments(1).size(), 500u);
  EXPECT_EQ(emu.fifo_fill(1, 2), 0u);
}

}  // namespace

namespace {

TEST_F(Card, SegmentsRunTheirLengthOverTheirVelocity) {
  // With by_velocity, a segment runs its path length over its velocity. kPerMs shows the scale:
  // velocity is counts per ms times 65536. Fractions of a ms carry on to the next segment, and a
  // segment without velocities takes segment_ms.
  emu.set_path_timing({.segment_ms = 7, .by_velocity = true});
  // Slots 0 and 1 on axes 0 and 1, both absolute.
  wire_write(0, {{371, 0, 1, 0}, {372, 0, 1, 1}, {205, 0, 1, 0xFFFF}, {205, 1, 1, 0xFFFF}});
  auto queue = [&](const Segment &s) {
    EXPECT_EQ(status_of(request(kId, ++seq, 9, segment_payload(s), 0)), 0);
  };
  constexpr std::int32_t kPerMs = 65536;                   // velocity 1 count per ms
  queue(with_vel(line(2, {3000, 4000}), 50 * kPerMs, 0));  // 5000 counts: 100 ms
  for (int k = 1; k <= 4; ++k)                             // 25 counts each: 0.5 ms, carried over
    queue(with_vel(line(2, {3000 + 25 * k, 4000}), 50 * kPerMs, 0));
  queue(line(2, {3100, 4000}));  // no velocity: --segment-ms, 7 ms
  // A quarter turn counter-clockwise about (3100, 3000), radius 1000: 15.7 ms.
  queue(arc(with_vel(line(2, {2100, 3000}), 100 * kPerMs, 0), 3100, 3000, true));
  // Queued on channel 9, the switch applies only after the arc. The last segment therefore moves
  // -100 from x = 2100, a path of 100 counts.
  wire_write(9, {{205, 0, 1, 0}});                         // axis 0 relative from here on
  queue(with_vel(line(2, {-100, 3000}), 10 * kPerMs, 0));  // 100 counts back: 10 ms (+ 0.7 carried)
  struct Step {
    std::uint32_t at_ms;
    std::int64_t fill;
  };
  // The nine entries are the eight segments and the queued write. The fill drops when the first
  // segment ends at 100, the four short ones by 102, the 7 ms one at 109, the arc and the write by
  // 124, and the last at 134.
  const Step steps[] = {{0, 9},   {99, 9},  {100, 7}, {101, 5}, {102, 4}, {108, 4},
                        {109, 3}, {123, 3}, {124, 1}, {133, 1}, {134, 0}};
  std::uint32_t now = 0;
  for (const auto &s : steps) {
    emu.advance(s.at_ms - now);
    now = s.at_ms;
    EXPECT_EQ(emu.param(kId, 565, 0), s.fill) << "at " << s.at_ms << " ms";
  }
}

}  // namespace
