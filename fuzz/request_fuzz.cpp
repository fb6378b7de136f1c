// Fuzz target: the card model's handling of request frames.
//
// One card model lives for the whole run, so that what requests leave behind
// (parameters, FIFO entries, records, capture values) piles up as it would in
// a long-running qelemu.  Each input first sets the scene, then sends frames:
//
//   byte 0       number of setup steps (byte % 4), each a kind byte and its
//                arguments: faults, capture values fed, path timing, card
//                time passing, or one control-socket command line (but not
//                reset-cards: what requests leave behind must pile up)
//   the rest     frames: a control byte (bit 0: card time passes afterwards,
//                bits 1-7 ms of it), length (2 bytes, low first), the bytes
//
// The model must answer or stay silent and never throw; without faults a
// reply is one well-formed frame to the request's sequence byte; every reply
// fits the longest reply there is; and the FIFOs, records and capture queues
// stay within their bounds however many inputs have gone by.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "card.h"  // kFifoCapacity
#include "input_reader.h"
#include "qelemu/emulator.h"

namespace {

constexpr int kCards = 8;  // card IDs the setup adds (0..7)
constexpr std::size_t kLongestReply = 20 + 2 * 255;
constexpr int kBoundsEvery = 1024;  // inputs between two checks of the stores (each copies them)

void Require(bool ok, const char *rule) {
  if (ok) return;
  std::fprintf(stderr, "request_fuzz: %s\n", rule);
  std::abort();
}

using qelfuzz::Reader;

std::uint16_t Word(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The reply to request `rq` from its card: broadcast destination, the card's
// address, reply EtherType, the request's sequence byte, right header sum.
bool IsReplyTo(const qelemu::Frame &f, const std::vector<std::uint8_t> &rq) {
  static const std::uint8_t kTail[5] = {0x21, 0x43, 0x65, 0x87, 0xA9};
  if (f.size() < 64 || rq.size() < 20) return false;
  for (int i = 0; i < 6; ++i)
    if (f[i] != 0xFF) return false;
  if (f[6] != rq[0] || !std::equal(kTail, kTail + 5, f.begin() + 7)) return false;
  if (f[12] != 0xA5 || f[13] != 0x5A || f[14] != rq[14]) return false;
  unsigned sum = 0;
  for (int i = 0; i < 9; ++i) sum += Word(&f[2 * i]);
  return static_cast<std::uint16_t>(sum) == Word(&f[18]);
}

qelemu::Emulator &Model() {
  static qelemu::Emulator *emu = [] {
    // Cards 0..7 with several axis counts; card 3 is the card of the seed
    // inputs.  They are made once: a card costs its whole flash image.
    auto *e = new qelemu::Emulator;
    const int axes[kCards] = {1, 16, 2, 4, 3, 8, 15, 4};
    for (int id = 0; id < kCards; ++id) e->add_card(id, axes[id]);
    return e;
  }();
  return *emu;
}

// Sets the scene; true when it may have set faults (replies then may be
// dropped, duplicated, cut or joined by foreign frames).
bool Setup(Reader &in, qelemu::Emulator &emu) {
  bool faults = false;
  const int steps = in.U8() % 4;
  for (int i = 0; i < steps; ++i) {
    const std::uint8_t kind = in.U8() % 16;
    switch (kind < 4 ? 1 : kind < 8 ? 2 : kind < 10 ? 3 : kind < 13 ? 4 : 5) {
      case 1: {
        qelemu::Faults f;
        f.status_word = in.U16();
        f.status_count = in.U8() % 4;
        f.drop = in.U8() % 3;
        f.bad_checksum = in.U8() % 3;
        f.wrong_sequence = in.U8() % 3;
        f.late_duplicate = in.U8() % 3;
        f.short_reply = in.U8() % 3;
        f.foreign_frames = in.U8() % 4;
        emu.set_faults(f);
        faults = true;
        break;
      }
      case 2: {
        const int id = in.U8() % kCards, axis = in.U8() % 16;
        std::vector<std::int32_t> values(in.U8() % 64);
        for (auto &v : values) v = in.I32();
        try {
          emu.feed_capture(id, axis, values);
        } catch (const std::out_of_range &) {  // no such card or axis
        }
        break;
      }
      case 3: {
        const std::uint8_t segment_ms = in.U8();
        emu.set_path_timing({.segment_ms = segment_ms, .hold_until_start = (in.U8() & 1) != 0});
        break;
      }
      case 4:
        emu.advance(in.U16());
        break;
      default: {
        const std::vector<std::uint8_t> bytes = in.Bytes(in.U8() % 64);
        const std::string line(bytes.begin(), bytes.end());
        // Not the power-on of every card: what requests leave behind must pile up.
        if (line.find("reset-cards") != std::string::npos) break;
        const std::string reply = qelemu::run_control_command(emu, line);
        Require(reply.rfind("ok", 0) == 0 || reply.rfind("error: ", 0) == 0,
                "a control reply neither ok nor error");
        faults = true;  // the line may have set some
        break;
      }
    }
  }
  return faults;
}

// The stores that requests fill stay within their bounds.
void CheckBounds(const qelemu::Emulator &emu) {
  for (int id = 0; id < kCards; ++id) {
    try {
      for (int f = 1; f <= 3; ++f)
        Require(emu.fifo_fill(id, f) <= qelemu::kFifoCapacity, "a FIFO past its capacity");
      Require(emu.segments(id).size() <= qelemu::kRecordLimit, "segment record past its limit");
      Require(emu.contour_data(id).size() <= qelemu::kRecordLimit, "contour record past its limit");
      Require(emu.event_tables(id).size() <= qelemu::kRecordLimit, "event table record past its limit");
      for (int axis = 0; axis < 16; ++axis)
        Require(emu.capture_waiting(id, axis).size() <= qelemu::kCaptureLimit,
                "capture queue past its limit");
    } catch (const std::out_of_range &) {  // no such card, or axis on it
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static int inputs = 0;
  // A duplicate held back by an earlier input's fault goes out before the
  // next reply the card sends.
  static bool held_back = false;
  qelemu::Emulator &emu = Model();
  emu.set_faults({});
  Reader in(data, size);
  const bool faults = Setup(in, emu);
  if (faults) held_back = true;
  while (!in.AtEnd()) {
    const std::uint8_t control = in.U8();
    const std::vector<std::uint8_t> frame = in.Bytes(in.U16() % 1601);
    // Exactly the frame's bytes on the heap, so a read past its end shows.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[frame.empty() ? 1 : frame.size()]);
    std::copy(frame.begin(), frame.end(), exact.get());
    std::vector<qelemu::Frame> out;
    try {
      out = emu.receive(frame.empty() ? nullptr : exact.get(), frame.size());
    } catch (...) {
      Require(false, "receive threw");
    }
    for (const qelemu::Frame &f : out)
      Require(f.size() >= 20 && f.size() <= kLongestReply, "a reply of impossible length");
    if (!faults && !out.empty()) {
      Require(out.size() == 1 || (held_back && out.size() == 2),
              "more than one frame for one request without faults");
      Require(IsReplyTo(out.back(), frame), "a reply that does not answer its request");
      held_back = false;
    }
    if (control & 1) emu.advance(control >> 1);
  }
  if (++inputs % kBoundsEvery == 0) CheckBounds(emu);
  return 0;
}
