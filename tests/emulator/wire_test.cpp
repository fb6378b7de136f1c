// Tests of the wire: worked examples byte for byte, addressing, silently ignored frames, the frame log, and
// frames that must never crash the card.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "emu_test.h"

namespace {
using namespace emutest;

TEST_F(Card, WorkedExamplesAreByteExact) {
  const Frame read = {0x03, 0x21, 0x43, 0x65, 0x87, 0xA9, 0xFF, 0xFF, 0xFF, 0xFF,
                      0xFF, 0xFF, 0xBA, 0xDC, 0x01, 0x00, 0x05, 0x02, 0x8A, 0x0E,
                      0x03, 0x00, 0xA5, 0xFF, 0x01, 0x00, 0x7A, 0x02, 0x20, 0x02};
  // The 30-byte request is padded with zeros to the 64-byte minimum, and the reply is 64 bytes as
  // well.
  Frame padded = read;
  padded.resize(64, 0);
  const Frame expect_read = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x21, 0x43, 0x65, 0x87, 0xA9,
                             0xA5, 0x5A, 0x01, 0x00, 0x00, 0x00, 0x70, 0x8A, 0x04, 0x00, 0x04, 0x00};
  Frame reply = exchange(padded);
  ASSERT_EQ(reply.size(), 64u);
  EXPECT_EQ(Frame(reply.begin(), reply.begin() + 24), expect_read);
  // Past its first 24 bytes, the reply is all zero padding.
  EXPECT_EQ(Frame(reply.begin() + 24, reply.end()), Frame(40, 0));

  Frame write = {0x03, 0x21, 0x43, 0x65, 0x87, 0xA9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                 0xFF, 0xBA, 0xDC, 0x02, 0x00, 0x06, 0x00, 0x8C, 0x0C, 0x04, 0x00,
                 0xA5, 0xFF, 0x01, 0x40, 0x0C, 0x04, 0x34, 0x12, 0xE6, 0x55};
  write.resize(64, 0xCC);  // padding carries no meaning
  const Frame expect_ack = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x21, 0x43, 0x65,
                            0x87, 0xA9, 0xA5, 0x5A, 0x02, 0x00, 0x00, 0x00, 0x71, 0x8A};
  reply = exchange(write);
  ASSERT_EQ(reply.size(), 64u);
  EXPECT_EQ(Frame(reply.begin(), reply.begin() + 20), expect_ack);
  // The write request leaves index 1 of parameter 12 at 0x1234, and both requests are counted.
  EXPECT_EQ(emu.param(kId, 12, 1), 0x1234);
  EXPECT_EQ(emu.requests(kId), 2u);
}

TEST_F(Card, FramesNotForAServedCardGetNoReply) {
  // Card 0 is served too, so the checks on requests(0) below show that no altered frame was taken
  // by card 0 either.
  emu.add_card(0);
  const Frame good = read_frame(kId, 1, {{634, 0, 1, 0}});
  struct Case {
    const char *name;
    Frame frame;
  };
  std::vector<Case> cases;
  // Each case is the good frame with exactly one byte replaced, so each refusal comes from that
  // byte alone.
  auto mutate = [&](const char *name, std::size_t at, std::uint8_t v) {
    Frame f = good;
    f[at] = v;
    cases.push_back({name, f});
  };
  mutate("other EtherType", 13, 0xDD);
  mutate("reply EtherType", 12, 0xA5);
  mutate("address tail", 5, 0xAA);
  mutate("ID 64 is not an address byte", 0, 0x40);
  mutate("card not served", 0, 7);
  mutate("header checksum", 18, static_cast<std::uint8_t>(good[18] + 1));
  mutate("payload longer than frame", 16, 23);  // 20 + 46 > 64
  // 19 bytes is one short of the 20-byte header.
  cases.push_back({"shorter than a header", Frame(good.begin(), good.begin() + 19)});
  cases.push_back({"empty", Frame{}});
  for (const auto &c : cases) {
    EXPECT_TRUE(send(c.frame).empty()) << c.name;
  }
  EXPECT_EQ(emu.requests(kId), 0u);
  EXPECT_EQ(emu.requests(0), 0u);
  // A null buffer gets no reply even when a length is given.
  EXPECT_TRUE(emu.receive(nullptr, 64).empty());
  // The untouched frame is still counted, so the cases above were refused for their one changed
  // byte.
  send(good);
  EXPECT_EQ(emu.requests(kId), 1u);
  // An ID of 64 or more names no card: refused, not taken for its low six bits.
  EXPECT_THROW(emu.requests(64 + kId), std::out_of_range);
}

TEST_F(Card, MalformedFramesNeverCrash) {
  // A fixed seed makes any input that crashes reproducible.
  std::mt19937 rng(12345);
  auto byte = [&] { return static_cast<std::uint8_t>(rng() & 0xFF); };
  const Frame seeds[] = {
      read_frame(kId, 1, {{634, 0, 1, 0}, {100, 1, 3, 0}}),
      write_frame(kId, 2, 9,
                  {{359, 0, 1, 0}, {360, 0, 1, 0}, {398, 0, 1, 633}, {397, 0, 1, 0}, {399, 0, 2, 5}}),
      bit_frame(kId, 3, 1, 5, 0, 1, 2),
      request(kId, 4, 15, {0x00A5}, 1),
      request(
          kId, 5, 10,
          segment_payload(
              {.fifo = 3, .kind = qelemu::SegmentKind::kArcLine, .with_velocities = true, .pos = {1, 2, 3}}),
          0),
      request(kId, 6, 0, param_payload(0x6001, {0x2A02, 12, 0, 1000, 0, 0, 23, 1}), 0),
      request(kId, 7, 0, param_payload(0x2003, {item(0, 1, 2)}), 8),
      request(kId, 8, 9, contour_payload({1, 2, 3}), 0),
      start_frame(kId, 9),
  };
  // Faults, path timing and queued capture data are all switched on, so fuzzed frames also run
  // through the duplicate, short-reply, foreign-frame, path and capture code.
  emu.set_faults({.late_duplicate = 1000, .short_reply = 1000, .foreign_frames = 1});
  emu.set_path_timing({.segment_ms = 3});
  emu.feed_capture(kId, 1, std::vector<std::int32_t>(100000, 1));
  for (int i = 0; i < 40000; ++i) {
    Frame f = seeds[rng() % std::size(seeds)];
    const int kind = static_cast<int>(rng() % 4);
    // Kind 0 fills a random length of up to 79 bytes with random bytes. It then puts back bytes
    // 12–13 and byte 0 so the frame still passes the type and card-address checks.
    if (kind == 0) {
      f.resize(rng() % 80);
      for (auto &b : f) b = byte();
      if (f.size() >= 14) f[12] = 0xBA, f[13] = 0xDC;
      if (!f.empty()) f[0] = kId;
    } else if (kind == 1) {
      // Kind 1 rewrites three payload bytes. This needs every seed to be longer than 20 bytes, or
      // the modulus would be zero.
      for (int k = 0; k < 3; ++k) f[20 + rng() % (f.size() - 20)] = byte();
    } else if (kind == 2) {
      // Kind 2 changes one byte in 15..19, then cuts the frame to a random length, possibly empty.
      f[15 + rng() % 5] = byte();
      f.resize(rng() % (f.size() + 1));
    } else {
      // Kind 3 gives bytes 16 and 17 random values; in the layout built by service_request these
      // are the payload and reply word counts.
      f[16] = byte();
      f[17] = byte();
    }
    if (f.size() >= 20 && rng() % 2) {  // make the header checksum right to reach the payload code
      const std::uint16_t s = sum9(f);
      f[18] = static_cast<std::uint8_t>(s);
      f[19] = static_cast<std::uint8_t>(s >> 8);
    }
    // Every frame the card sends, faults included, must still hold at least a header.
    for (const auto &out : emu.receive(f.data(), f.size())) ASSERT_GE(out.size(), 20u);
    // Every hundredth frame, the clock moves up to 19 ms, so path and capture state changes during
    // the run.
    if (i % 100 == 0) emu.advance(static_cast<std::uint32_t>(rng() % 20));
  }
  // With the faults cleared, the next request must be served normally.
  emu.set_faults({});
  send(read_frame(kId, 199, {{634, 0, 1, 0}}));      // takes a pending duplicate
  exchange(read_frame(kId, 200, {{634, 0, 1, 0}}));  // still serving
}

// Under ThreadSanitizer this shows the one lock covers every entry point.
TEST(Threads, ConcurrentCallersAreSerialised) {
  // The wire thread writes i to parameter 5 of card 1, the clock thread adds 1 ms per call, and
  // this thread touches other state, all on one emulator.
  Emulator emu;
  emu.add_card(1);
  std::vector<std::string> lines;
  emu.set_log([&](const std::string &l) { lines.push_back(l.substr(0, 1)); });
  std::thread wire([&] {
    for (int i = 0; i < 2000; ++i) {
      const Frame f = write_frame(1, static_cast<std::uint8_t>(i), i % 2 ? 9 : 0, {{5, 0, 1, i}});
      emu.receive(f.data(), f.size());
    }
  });
  std::thread clock([&] {
    for (int i = 0; i < 2000; ++i) emu.advance(1);
  });
  for (int i = 0; i < 2000; ++i) {
    emu.set_param(1, 6, 0, i);
    (void)emu.param(1, 5, 0);
    (void)emu.fifo_fill(1, 2);
    emu.set_faults(emu.faults());
  }
  wire.join();
  clock.join();
  // The uint8 sequence wraps at 256, yet all 2000 requests are counted.
  EXPECT_EQ(emu.requests(1), 2000u);
  // The wire thread's last write carries 1999.
  EXPECT_EQ(emu.param(1, 5, 0), 1999);
  EXPECT_EQ(emu.now_ms(), 2000u);
}

TEST(Log, OneLinePerFrame) {
  const std::uint8_t bytes[] = {0x03, 0x21, 0xAB};
  // Time prints with six decimals, > marks a received frame and < a sent one, and each byte
  // follows as a space and two upper-case hex digits.
  EXPECT_EQ(qelemu::format_log_line(12.3456781, true, bytes, 3), "12.345678 >card 03 21 AB");
  EXPECT_EQ(qelemu::format_log_line(0.5, false, bytes, 0), "0.500000 <card");

  Emulator emu;
  emu.add_card(3);
  std::vector<std::string> lines;
  emu.set_log([&](const std::string &l) { lines.push_back(l); });
  emu.set_faults({.foreign_frames = 1});
  const Frame f = read_frame(3, 1, {{634, 0, 1, 0}});
  emu.receive(f.data(), f.size());
  const Frame other = read_frame(9, 1, {{634, 0, 1, 0}});  // not ours: logged, unanswered
  emu.receive(other.data(), other.size());
  // The request, the foreign frame the fault adds, the reply, and the frame for card 9, which is
  // logged even though no card answers it.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find(" >card 03 21 43 65 87 A9 FF"), std::string::npos);
  EXPECT_NE(lines[1].find(" <card FF FF FF FF FF FF"), std::string::npos);
  EXPECT_NE(lines[2].find(" <card FF FF FF FF FF FF 03 21 43 65 87 A9 A5 5A 01 00 00 00"), std::string::npos);
  // All 64 reply bytes appear, three characters each, after the six characters of " <card".
  EXPECT_EQ(lines[2].size(), lines[2].find(" <card") + 6 + 3 * 64);
  EXPECT_NE(lines[3].find(" >card 09 21"), std::string::npos);
}

}  // namespace
