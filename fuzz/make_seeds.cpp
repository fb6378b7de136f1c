// Writes the seed inputs of reply_fuzz and request_fuzz from recorded
// exchanges: each seed runs one or two exports of the library (through the
// reply target's own call table) against the card model in-process, and
// keeps what went over the wire: the replies the library read, in order, as
// a reply_fuzz input, and the requests it sent as a request_fuzz input.  Some
// seeds run with card faults (resend requests, refusals, lost, duplicated,
// cut and foreign frames) or with failed sends and read errors.  The worked
// example frames of the protocol are checked against the recorded ones.
//
//   fuzz_make_seeds DIR      writes DIR/reply/*.bin and DIR/request/*.bin
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frames.h"
#include "link/transport.h"
#include "qelemu/emulator.h"
#include "qelnet.h"
#include "reply_calls.h"
#include "reply_input.h"
#include "service/memory.h"

namespace {

using qelwire::Bytes;
namespace fs = std::filesystem;

// The one adapter name the recording transport lists, so QEL_FindNetCard in main finds this device
// and no other.
constexpr const char *kDevice = "seed0";
// The axis count given to the card model and also written into each reply input's header, so the
// card that was recorded and the header of its input agree.
constexpr std::uint8_t kAxes = 4;

// The card model behind the recording wire; the calls' sends and reads are recorded.
struct Recording {
  // Record points this at a card model that lives only for that call; every capture sends to it
  // and takes its replies from it.
  qelemu::Emulator *emu = nullptr;
  // Sends are counted, failed on request and kept, and reads are kept, only while this is set;
  // Record clears it for the open and close around a seed's calls.
  bool on = false;
  // Bit i makes the i-th counted send fail; only the first 32 sends can be failed. Example: 0x2
  // fails the second send and no other.
  std::uint32_t send_failures = 0;
  // Counts every send made while recording, failed ones included; RecordedSends hands this count
  // to RunCall.
  int sends = 0;
  // Reply frames from the card model that wait for the next Read, oldest first.
  std::deque<Bytes> queue;
  std::vector<Bytes> sent;                  // requests that went out
  std::vector<std::optional<Bytes>> reads;  // each read: a frame, or empty
};
// One state shared by every capture the transport opens, because the library opens its captures
// itself and the calls reach the wire only through them.
Recording rec;

class RecordingCapture : public qel::link::Capture {
 public:
  bool Send(const std::uint8_t *data, std::size_t len) override {
    if (rec.on) {
      const int i = rec.sends++;
      // A failed send returns here, so neither the sent list nor the card model ever sees that
      // frame.
      if (i < 32 && ((rec.send_failures >> i) & 1u) != 0) return false;
      rec.sent.emplace_back(data, data + len);
    }
    // Only frames whose first six bytes are all 0xFF are queued for reading; any other frame the
    // card model returns is dropped.
    for (qelemu::Frame &f : rec.emu->receive(data, len))
      if (f.size() >= 6 && std::all_of(f.begin(), f.begin() + 6, [](std::uint8_t b) { return b == 0xFF; }))
        rec.queue.push_back(std::move(f));
    return true;
  }
  qel::link::ReadResult Read(const std::uint8_t **data, std::size_t *len) override {
    // An empty queue counts as a timed-out read: the card model's clock moves on by the read
    // timeout, and the empty read is kept so the input replays the same timeouts in the same
    // places.
    if (rec.queue.empty()) {
      rec.emu->advance(qel::link::kReadTimeoutMs);
      if (rec.on) rec.reads.emplace_back(std::nullopt);
      return qel::link::ReadResult::kEmpty;
    }
    // The frame moves into current_ because the pointer handed back must outlive its place in the
    // queue; it stays valid until the next Read replaces it.
    current_ = std::move(rec.queue.front());
    rec.queue.pop_front();
    if (rec.on) rec.reads.emplace_back(current_);
    *data = current_.data();
    *len = current_.size();
    return qel::link::ReadResult::kFrame;
  }

 private:
  Bytes current_;
};

// While installed, this lists one device, and each Open returns a new capture on the shared
// recording state, whatever name is asked for.
class RecordingTransport : public qel::link::Transport {
 public:
  bool List(std::vector<qel::link::DeviceInfo> &out) override {
    out = {{kDevice, ""}};
    return true;
  }
  std::unique_ptr<qel::link::Capture> Open(const std::string &) override {
    return std::make_unique<RecordingCapture>();
  }
};

// Lets RunCall see the recording's send count, so its check that a refused call sent nothing
// counts these sends.
struct RecordedSends final : qelfuzz::Wire {
  int Sends() const override { return rec.sends; }
};

// Argument bytes as reply_calls.cpp reads them.
struct Args {
  // The encoded bytes, in the order in which the Reader calls of reply_calls.cpp consume them.
  std::vector<std::uint8_t> b;
  Args &U8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Args &U16(std::uint16_t v) {
    // Little-endian, low byte first, as Reader::U16 reads it; I32 and I64 build on it, low half
    // first.
    return U8(static_cast<std::uint8_t>(v)).U8(static_cast<std::uint8_t>(v >> 8));
  }
  Args &I32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return U16(static_cast<std::uint16_t>(u)).U16(static_cast<std::uint16_t>(u >> 16));
  }
  Args &I64(std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    return I32(static_cast<std::int32_t>(u)).I32(static_cast<std::int32_t>(u >> 32));
  }
  // Reader::Small: one byte below 255, else 0xFF and the value.
  Args &Small(std::int32_t v) {
    // Example: Small(12) is the single byte 0x0C, and Small(307) is 0xFF followed by 0x33 0x01
    // 0x00 0x00. The value 255 also needs the long form, because the byte 0xFF only marks it.
    return v >= 0 && v < 255 ? U8(static_cast<std::uint8_t>(v)) : U8(0xFF).I32(v);
  }
  Args &Text(const std::string &s) {
    // A length byte, then the characters; the length of a string longer than 255 would be cut to
    // its low 8 bits.
    U8(static_cast<std::uint8_t>(s.size()));
    for (char c : s) U8(static_cast<std::uint8_t>(c));
    return *this;
  }
  // A segment record's count and its sixteen slots.
  Args &Slots(const std::vector<std::int32_t> &pos) {
    Small(static_cast<std::int32_t>(pos.size()));
    // Sixteen values are always written, zeros after the given ones, because SegmentRecord reads
    // every slot whatever the count says.
    for (std::size_t k = 0; k < 16; ++k) I32(k < pos.size() ? pos[k] : 0);
    return *this;
  }
  Args &Item(int address, int axis, int width) {
    // Address, axis and width in the order GetMul and SetMul read a parameter item; widths 1 to 3
    // read back unchanged through Width.
    return Small(address).Small(axis).U8(static_cast<std::uint8_t>(width));
  }
};

std::uint8_t Op(const char *name) {
  // Looks a call up by name rather than by position, so each seed stays tied to its export; an
  // unknown name ends the program with status 1.
  for (std::size_t i = 0; i < qelfuzz::CallCount(); ++i)
    if (std::string(qelfuzz::CallName(static_cast<std::uint8_t>(i))) == name)
      return static_cast<std::uint8_t>(i);
  std::fprintf(stderr, "make_seeds: no call %s\n", name);
  std::exit(1);
}

struct Seed {
  std::string name;
  std::vector<std::pair<const char *, Args>> calls;
  // The fields after calls are filled by position in the seed list: card faults, the send failure
  // mask, the read error flag, then the capture values.
  qelemu::Faults faults{};
  std::uint32_t send_failures = 0;
  bool read_error_first = false;        // a read error before the first recorded read
  std::vector<std::int32_t> capture{};  // values waiting on axis 1 of the card
};

struct Recorded {
  Bytes reply_input;
  Bytes request_input;
};

Recorded Record(const Seed &s) {
  qelemu::Emulator emu;
  // A fresh card model for each seed, so no state carries over from the previous seed's run.
  emu.add_card(qelfuzz::kHarnessCard, kAxes);
  qelemu::FlashConfig flash;
  // Zero flash timings, so erase and program requests take no time in the card model.
  flash.program_us = flash.sector_erase_us = flash.chip_erase_us = 0;
  emu.configure_flash(qelfuzz::kHarnessCard, flash);
  if (!s.capture.empty()) emu.feed_capture(qelfuzz::kHarnessCard, 1, s.capture);
  // Resetting the shared state drops the traffic of the previous seed before this one starts.
  rec = Recording{};
  rec.emu = &emu;
  QELHandle h = nullptr;
  // The handle is opened with recording off, so the opening exchange is neither counted nor part
  // of either input.
  if (QEL_Open(&h, 0, qelfuzz::kHarnessCard) != QEL_OK) {
    std::fprintf(stderr, "make_seeds: the card did not open\n");
    std::exit(1);
  }
  // Faults are switched on only once the handle is open, so opening is never disturbed.
  emu.set_faults(s.faults);
  rec.send_failures = s.send_failures;
  rec.on = true;
  qelfuzz::InputWriter in;
  in.Header(kAxes, s.send_failures, static_cast<int>(s.calls.size()));
  for (const auto &[name, args] : s.calls) {
    // The call's op and argument bytes go into the input first, and then the same bytes drive the
    // live call through a Reader.
    in.Call(Op(name), args.b);
    qelfuzz::Reader r(args.b.data(), args.b.size());
    qelfuzz::RunCall(Op(name), r, h, RecordedSends());
  }
  rec.on = false;
  // Closing also runs with recording off, so its traffic stays out of both inputs.
  QEL_Close(h);
  // A read error, when asked for, is placed before every recorded frame.
  if (s.read_error_first) in.Error();
  // Replays each recorded read in order; empty reads become Empty entries.
  for (const auto &read : rec.reads) {
    if (read)
      in.RawFrame(*read);
    else
      in.Empty();
  }
  qelfuzz::InputWriter rq;
  rq.U8(0);  // no setup steps
  for (const Bytes &f : rec.sent) {
    // Each frame is a zero byte, a 16-bit length and the frame bytes; the length of a frame over
    // 65535 bytes would be cut to 16 bits.
    rq.U8(0);
    rq.U16(static_cast<std::uint16_t>(f.size()));
    rq.Append(f);
  }
  return {in.out, rq.out};
}

void Write(const fs::path &path, const Bytes &bytes) {
  // Writes in binary; a file that cannot be written ends the program with status 1.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void Expect(bool ok, const char *what) {
  // A failed check prints what failed and ends the program with status 1.
  if (ok) return;
  std::fprintf(stderr, "make_seeds: %s\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char **argv) {
  // A wrong argument count returns status 2 after printing the usage line.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds DIR\n");
    return 2;
  }
  RecordingTransport transport;
  // The transport must be in place before QEL_FindNetCard, so the library finds the recording
  // adapter.
  qel::link::SetTransport(&transport);
  // Room for four adapter names of QEL_ADAPTER_NAME_SLOT bytes each.
  std::vector<char> names(4 * QEL_ADAPTER_NAME_SLOT);
  std::int32_t count = 0;
  Expect(QEL_FindNetCard(names.data(), &count) == QEL_OK, "no adapter");
  qel::service::WaitLimits limits;  // as reply_fuzz has them
  // Zero byte and write waits, the same as the reply target uses, so the exchanges recorded here
  // match those it replays.
  limits.byte_wait = limits.write_wait = std::chrono::milliseconds(0);
  qel::service::SetWaitLimits(limits);

  using A = Args;
  const std::vector<Seed> seeds = {
      {"open", {{"QEL_Open", A().Small(0).Small(3)}}},
      {"password",
       {{"QEL_SetPassword", A().Text("secret")},
        {"QEL_OpenUsePassword", A().Small(0).Small(3).Text("secret")}}},
      {"set-mul",
       {{"QEL_SetMulParam",
         A().U8(3).Item(307, 0, 1).I64(0x1234).Item(12, 1, 2).I64(100000).Item(14, 2, 3).I64(-5).Small(0)}}},
      {"set16", {{"QEL_SetParam16", A().Small(12).U16(0x1234).Small(1).Small(0)}}},
      {"set48-fifo1", {{"QEL_SetParam48", A().Small(14).I64(-70000).Small(2).Small(1)}}},
      {"orxor", {{"QEL_ORXORParam", A().Small(307).U16(0x00F0).U16(0x0F00).Small(0).Small(0)}}},
      {"set-bit", {{"QEL_SetParamBit", A().Small(307).Small(3).Small(1).Small(1).Small(0)}}},
      {"get-mul", {{"QEL_GetMulParam", A().U8(3).Item(634, 0, 1).Item(12, 1, 2).Item(14, 2, 3)}}},
      {"get16", {{"QEL_GetParam16", A().Small(635).Small(0)}}},
      {"get32", {{"QEL_GetParam32", A().Small(12).Small(1)}}},
      {"get48", {{"QEL_GetParam48", A().Small(14).Small(2)}}},
      {"get-bit", {{"QEL_GetParamBit", A().Small(634).Small(2).Small(0)}}},
      {"wait-mask", {{"QEL_WaitParamMask", A().Small(23).U16(0xFF).U16(1).I32(100).Small(0).Small(2)}}},
      {"move-absolute", {{"QEL_MoveAbsolute", A().I32(1000).Small(1).Small(0)}}},
      {"home", {{"QEL_HomeSwitch1", A().Small(1).U16(1).U16(0).Small(2).Small(1)}}},
      {"gear-free", {{"QEL_GearFree", A().I32(3 << 16).Small(0).Small(1).Small(1).Small(0)}}},
      {"gear-in-dist",
       {{"QEL_GearInDist", A().I32(1 << 15).Small(0).Small(2).Small(1).Small(3).I32(500).Small(2).Small(0)}}},
      {"move-in-dist", {{"QEL_MoveInDist", A().I32(200).Small(0).I32(-300).Small(1).Small(3)}}},
      {"line", {{"QEL_AddLineN", A().Slots({1000, -1}).U8(0).Small(2)}}},
      {"spiral",
       {{"QEL_AddSpiralWithVel",
         A().I32(50).I32(10).I32(100).I32(200).I32(300).I32(0).I32(0).I32(1).Small(3)}}},
      {"contour", {{"QEL_PutContourData", A().U8(3).U16(1).U16(2).U16(0xFFFF).Small(4)}}},
      {"clear-start", {{"QEL_ClearFIFO", A().Small(2)}, {"QEL_StartIFIFO", A()}}},
      {"event",
       {{"QEL_InstallEvent",
         A().U8(1).Small(8).Small(1).U16(12).Small(0).I64(1000).U16(23).Small(1).Small(0)}}},
      {"capture", {{"QEL_GetCapData", A().Small(4).Small(1)}}, {}, 0, false, {5, -6, 7, 0x12345678, 9}},
      {"signature", {{"QEL_ReserveRID", A()}, {"QEL_GetLenOffset", A().U8(1)}}},
      {"read-bytes", {{"QEL_ReserveREB", A().U8(0).I32(0x100).U16(4)}}},
      {"write-bytes",
       {{"QEL_ReserveWEB", A().U8(0).I32(0x200).U8(0).U16(3).U8(1).U8(2).U8(3)}, {"QEL_ReserveWFWE", A()}}},
      {"erase", {{"QEL_ReserveEP", A().Small(2)}}},
      {"registers", {{"QEL_ReserveWR", A().I32(5).I32(7)}, {"QEL_ReserveGR", A().I32(5)}}},
      // Card faults, failed sends and read errors.
      {"get32-resend", {{"QEL_GetParam32", A().Small(12).Small(1)}}, {.status_word = 1, .status_count = 1}},
      {"set32-refused",
       {{"QEL_SetParam32", A().Small(12).I32(7).Small(1).Small(0)}},
       {.status_word = 2, .status_count = 1}},
      {"set16-lost", {{"QEL_SetParam16", A().Small(12).U16(1).Small(1).Small(0)}}, {.drop = 1}},
      {"get-mul-short", {{"QEL_GetMulParam", A().U8(2).Item(12, 1, 2).Item(14, 0, 3)}}, {.short_reply = 1}},
      {"late-duplicate",
       {{"QEL_SetParam16", A().Small(12).U16(1).Small(1).Small(0)},
        {"QEL_GetParam16", A().Small(12).Small(1)}},
       {.late_duplicate = 1}},
      {"foreign", {{"QEL_GetParam48", A().Small(14).Small(2)}}, {.foreign_frames = 4}},
      {"bad-header", {{"QEL_GetParam16", A().Small(635).Small(0)}}, {.bad_checksum = 1, .wrong_sequence = 1}},
      {"send-fails", {{"QEL_SetParam16", A().Small(12).U16(1).Small(1).Small(0)}}, {}, 0x2},
      {"read-error", {{"QEL_GetParam16", A().Small(635).Small(0)}}, {}, 0, true},
  };

  const fs::path dir = argv[1];
  fs::create_directories(dir / "reply");
  fs::create_directories(dir / "request");
  for (const Seed &s : seeds) {
    const Recorded r = Record(s);
    // These checks run after Record, while the shared state still holds this seed's traffic: the
    // set16 seed must make exactly one send and one read.
    if (s.name == "set16") {
      Expect(rec.sent.size() == 1 && qelwire::StartsWith(rec.sent[0], qelwire::kExampleWrite),
             "the recorded write is not the worked example");
      Expect(rec.reads.size() == 1 && rec.reads[0] &&
                 qelwire::StartsWith(*rec.reads[0], qelwire::kExampleWriteAck),
             "the recorded acknowledgement is not the worked example");
    }
    if (s.name == "open") {
      // The open seed's first request and first reply must begin with the worked example frames.
      Expect(!rec.sent.empty() && qelwire::StartsWith(rec.sent[0], qelwire::kExampleOpenRead),
             "the recorded open is not the worked example");
      Expect(!rec.reads.empty() && rec.reads[0] &&
                 qelwire::StartsWith(*rec.reads[0], qelwire::kExampleOpenReadReply),
             "the recorded open reply is not the worked example");
    }
    // Every seed gives a reply input.
    Write(dir / "reply" / (s.name + ".bin"), r.reply_input);
    // A request input is written only for runs with none of these card faults, no failed sends and
    // no read error.
    if (!s.faults.status_count && !s.faults.drop && !s.faults.short_reply && !s.faults.late_duplicate &&
        !s.faults.foreign_frames && !s.faults.bad_checksum && !s.send_failures && !s.read_error_first)
      Write(dir / "request" / (s.name + ".bin"), r.request_input);
  }
  // The request target also gets frames that are nearly right.
  Bytes cut = qelwire::kExampleWrite;
  // Keeps the first 24 bytes of the worked example write, so the request target gets a frame cut
  // short.
  cut.resize(24);
  qelfuzz::InputWriter near;
  near.U8(0);
  // Frames in the request format: the cut write, a reply frame sent as a request, and three frames
  // built with qelwire::Request.
  for (const Bytes &f :
       {cut, qelwire::kExampleOpenReadReply, qelwire::Request(3, 9, 2, {0x8005}, 0),
        qelwire::Request(3, 10, 3, {}, 1), qelwire::Request(63, 1, 0, qelwire::Seal(0x0001, {0x0001}), 2)}) {
    near.U8(0);
    near.U16(static_cast<std::uint16_t>(f.size()));
    near.Append(f);
  }
  Write(dir / "request" / "near-misses.bin", near.out);
  // Detaches the transport before the local object it points to goes out of scope.
  qel::link::SetTransport(nullptr);
  // The count is the reply seeds only; the near-miss request input is not included.
  std::printf("make_seeds: %zu reply seeds written under %s\n", seeds.size(), dir.c_str());
  return 0;
}
