// Fuzz target: the library's handling of replies, for every export that
// exchanges frames with a card.
//
// The input (reply_input.h) opens a card handle, picks up to four calls with
// their arguments, and scripts what every capture read returns: raw frames,
// replies completed from a status word and payload, empty reads and read
// errors; it also picks which sends fail.  Each call must return a status its
// documentation allows, leave its outputs alone where it promises to, send
// only well-formed requests and read nothing outside a frame (each frame is
// handed out in a heap buffer of exactly its length).  No read waits: an
// empty read returns at once, and the card-memory busy waits are bounded by
// polls rather than time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "link/transport.h"
#include "qelnet.h"
#include "reply_calls.h"
#include "reply_input.h"
#include "service/memory.h"

namespace {

using qel::link::ReadResult;
using qelfuzz::Reader;
using qelfuzz::Require;

constexpr const char *kDevice = "fuzz0";

std::uint16_t Word(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void PutWord(std::uint8_t *p, std::uint16_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
}
std::uint16_t HeaderSum(const std::uint8_t *f) {
  unsigned sum = 0;
  for (int i = 0; i < 9; ++i) sum += Word(f + 2 * i);
  return static_cast<std::uint16_t>(sum);
}

// A request must be addressed to a card, carry the request EtherType and a
// right header checksum, and be as long as its length word says (64 bytes at
// least; an event table of 32 records is 540 bytes under length word 0x0104).
void CheckRequest(const std::uint8_t *f, std::size_t len) {
  static const std::uint8_t kTail[5] = {0x21, 0x43, 0x65, 0x87, 0xA9};
  Require(len >= 64 && len <= 1024, "request", "length outside 64..1024 bytes");
  Require(f[0] < 64 && std::memcmp(f + 1, kTail, 5) == 0, "request", "not addressed to a card");
  for (int i = 6; i < 12; ++i) Require(f[i] == 0xFF, "request", "source address not FF");
  Require(f[12] == 0xBA && f[13] == 0xDC, "request", "wrong EtherType");
  Require(HeaderSum(f) == Word(f + 18), "request", "wrong header checksum");
  const std::size_t words = f[16];
  const bool full_event_table = Word(f + 16) == 0x0104 && len == 540;
  Require(full_event_table || len == std::max<std::size_t>(64, 20 + 2 * words), "request",
          "frame length does not match its length word");
}

// One input's wire: the send failures, the read script and the frame handed out last.
struct Wire final : qelfuzz::Wire {
  std::uint32_t send_failures = 0;
  bool counting = false;  // the calls' sends (not the harness's open)
  int sends = 0;
  std::optional<Reader> script;
  std::vector<std::uint16_t> prelude;  // a reply read before the script: status 0 and these words
  bool prelude_pending = false;
  std::uint8_t card = 0;  // card byte and sequence byte of the last request
  std::uint8_t sequence = 0;
  std::unique_ptr<std::uint8_t[]> current;

  int Sends() const override { return sends; }

  bool Send(const std::uint8_t *data, std::size_t len) {
    CheckRequest(data, len);
    card = data[0];
    sequence = data[14];
    if (!counting) return true;
    const int i = sends++;
    return !(i < 32 && ((send_failures >> i) & 1u) != 0);
  }

  ReadResult Hand(const std::vector<std::uint8_t> &frame, const std::uint8_t **data, std::size_t *len) {
    current.reset(new std::uint8_t[frame.empty() ? 1 : frame.size()]);
    if (!frame.empty()) std::memcpy(current.get(), frame.data(), frame.size());
    *data = current.get();
    *len = frame.size();
    return ReadResult::kFrame;
  }

  // A reply to the last request from its card, status word and payload as given.
  std::vector<std::uint8_t> Built(std::uint8_t flags, std::uint16_t status, std::vector<std::uint8_t> body) {
    if ((flags & qelfuzz::kSeal) != 0 && body.size() >= 2) {
      const std::size_t last = body.size() / 2 - 1;
      unsigned sum = 0;
      for (std::size_t i = 0; i < last; ++i) sum += Word(&body[2 * i]);
      PutWord(&body[2 * last], static_cast<std::uint16_t>(sum));
    }
    std::vector<std::uint8_t> f(20, 0);
    std::memset(f.data(), 0xFF, 6);
    const std::uint8_t id =
        (flags & qelfuzz::kOtherCard) != 0 ? static_cast<std::uint8_t>((card + 1) & 0x3F) : card;
    const std::uint8_t source[6] = {id, 0x21, 0x43, 0x65, 0x87, 0xA9};
    std::memcpy(f.data() + 6, source, 6);
    f[12] = 0xA5;
    f[13] = 0x5A;
    f[14] = (flags & qelfuzz::kStale) != 0 ? static_cast<std::uint8_t>(sequence - 1) : sequence;
    PutWord(&f[16], status);
    PutWord(&f[18], HeaderSum(f.data()));
    f.insert(f.end(), body.begin(), body.end());
    if ((flags & qelfuzz::kPad) != 0 && f.size() < 64) f.resize(64, 0);
    return f;
  }

  ReadResult Read(const std::uint8_t **data, std::size_t *len) {
    if (prelude_pending) {
      prelude_pending = false;
      std::vector<std::uint8_t> body;
      for (std::uint16_t w : prelude)
        body.insert(body.end(), {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)});
      return Hand(Built(qelfuzz::kPad, 0, body), data, len);
    }
    if (!script || script->AtEnd()) return ReadResult::kEmpty;
    const std::uint8_t control = script->U8();
    switch (control & 3) {
      case qelfuzz::kEmpty:
        return ReadResult::kEmpty;
      case qelfuzz::kError:
        return ReadResult::kError;
      case qelfuzz::kRaw:
        return Hand(script->Bytes(script->U16() % (qelfuzz::kMaxFrame + 1)), data, len);
      default: {
        const std::size_t n = script->U16() % (qelfuzz::kMaxFrame + 1);
        std::vector<std::uint8_t> body = script->Bytes(n);
        std::uint16_t status = 0;
        if (body.size() >= 2) {
          status = Word(body.data());
          body.erase(body.begin(), body.begin() + 2);
        } else {
          body.clear();
        }
        return Hand(Built(control, status, std::move(body)), data, len);
      }
    }
  }
};

Wire wire;

class FuzzCapture : public qel::link::Capture {
 public:
  bool Send(const std::uint8_t *data, std::size_t len) override { return wire.Send(data, len); }
  ReadResult Read(const std::uint8_t **data, std::size_t *len) override { return wire.Read(data, len); }
};

class FuzzTransport : public qel::link::Transport {
 public:
  bool List(std::vector<qel::link::DeviceInfo> &out) override {
    out = {{kDevice, "fuzzed card link"}};
    return true;
  }
  std::unique_ptr<qel::link::Capture> Open(const std::string &device) override {
    if (device != kDevice) return nullptr;
    return std::make_unique<FuzzCapture>();
  }
};

FuzzTransport transport;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qel::link::SetTransport(&transport);
  static char names[4 * QEL_ADAPTER_NAME_SLOT];
  std::int32_t count = 0;
  Require(QEL_FindNetCard(names, &count) == QEL_OK && count == 1, "QEL_FindNetCard",
          "the fuzz adapter is missing");
  // The card-memory waits end after their polls, not after real time.
  qel::service::WaitLimits limits;
  limits.byte_wait = std::chrono::milliseconds(0);
  limits.write_wait = std::chrono::milliseconds(0);
  qel::service::SetWaitLimits(limits);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Reader in(data, size);
  const std::uint8_t axes = in.U8();
  wire.send_failures = in.U32();
  const int calls = 1 + in.U8() % qelfuzz::kMaxCalls;
  struct CallBytes {
    std::uint8_t op;
    std::vector<std::uint8_t> args;
  };
  std::vector<CallBytes> picked;
  for (int i = 0; i < calls; ++i) {
    const std::uint8_t op = in.U8();
    const std::uint8_t n = in.U8();
    picked.push_back({op, in.Bytes(n)});
  }
  std::vector<std::uint8_t> script = in.Bytes(size);

  // Open the card: the read of its axis count gets a right reply.
  wire.counting = false;
  wire.sends = 0;
  wire.script.reset();
  wire.prelude = {axes, axes};
  wire.prelude_pending = true;
  QELHandle h = nullptr;
  Require(QEL_Open(&h, 0, qelfuzz::kHarnessCard) == QEL_OK, "QEL_Open", "the harness card did not open");

  wire.counting = true;
  wire.script.emplace(script.data(), script.size());
  for (const CallBytes &c : picked) {
    Reader args(c.args.data(), c.args.size());
    qelfuzz::RunCall(c.op, args, h, wire);
  }
  wire.counting = false;
  Require(QEL_Close(h) == QEL_OK, "QEL_Close", "the harness card did not close");
  wire.script.reset();
  wire.current.reset();
  return 0;
}
