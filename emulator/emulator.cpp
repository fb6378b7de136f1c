// The card model: decodes request frames, keeps the parameter store and the
// three command FIFOs of each card, and builds the reply frames.
#include "qelemu/emulator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "service.h"

namespace qelemu {
namespace {

constexpr int kParamCount = 1024;
constexpr int kMaxAxes = 16;
constexpr std::size_t kHeaderBytes = 20;
constexpr std::size_t kMinFrame = 64;
constexpr std::size_t kFifoCapacity = 4096;
constexpr std::uint64_t kMask48 = 0xFFFF'FFFF'FFFFull;
constexpr std::uint32_t kForever = 0xFFFF'FFFFu;

constexpr std::uint16_t kMarker = 0xFFA5;
constexpr std::uint8_t kMacTail[5] = {0x21, 0x43, 0x65, 0x87, 0xA9};

// Parameters with a fixed meaning on this card.
constexpr int kParamFirmware = 511;
constexpr int kParamFifo2Fill = 565;
constexpr int kParamTimer = 633;
constexpr int kParamAxes = 634;
constexpr int kParamModel = 635;

// Status word bits.
constexpr std::uint16_t kStatusRetry = 0x0001;    // refused, may be sent again
constexpr std::uint16_t kStatusRefused = 0x0002;  // refused for good

// Channel bytes.
constexpr std::uint8_t kChanImmediate = 0;
constexpr std::uint8_t kChanFifo1 = 1;
constexpr std::uint8_t kChanFifo2 = 9;
constexpr std::uint8_t kChanFifo3 = 10;
constexpr std::uint8_t kChanContour = 4;

// Wait registers of FIFO 1..3, all on axis 0.
struct WaitRegs {
  int value, mask, address, axis, timeout;
};
constexpr std::array<WaitRegs, 3> kWaitRegs = {{
    {480, 479, 490, 491, 492},
    {359, 360, 398, 397, 399},
    {412, 413, 451, 450, 452},
}};

// Request kinds: the top three bits of the command word.
enum Kind : unsigned {
  kKindRead = 0,
  kKindCapture = 1,
  kKindWrite = 2,
  kKindEvent = 3,
  // 4..7: path segments
};

struct ItemWrite {
  int address = 0;
  int axis = 0;
  int width = 1;
  std::uint64_t value = 0;
};

struct BitWrite {
  int address = 0;
  int axis = 0;
  std::uint16_t or_word = 0;
  std::uint16_t xor_word = 0;
};

// One request as the card carries it out (immediately or from a FIFO).
struct Command {
  enum class Type { kWrite, kBitWrite, kOther } type = Type::kOther;
  std::vector<ItemWrite> writes;
  BitWrite bit;
};

struct Wait {
  std::uint64_t start = 0;
  std::uint32_t timeout = 0;
  std::uint16_t value = 0;
  std::uint16_t mask = 0;
  int address = 0;
  int axis = 0;
};

struct Fifo {
  std::deque<Command> entries;
  bool holding = false;  // the front entry has been carried out and is a wait
  Wait wait;
};

struct Card {
  int id = 0;
  int axes = 4;
  std::uint16_t model = 0;
  std::uint16_t firmware = 0;
  std::vector<std::uint64_t> store;  // [axis * 1024 + address], 48 bits each
  std::array<Fifo, 3> fifos;
  std::uint64_t requests = 0;
  std::shared_ptr<ServicePort> service = std::make_shared<ServicePort>();

  std::uint64_t &at(int address, int axis) {
    return store[static_cast<std::size_t>(axis) * kParamCount + address];
  }
  std::uint64_t at(int address, int axis) const {
    return store[static_cast<std::size_t>(axis) * kParamCount + address];
  }
};

std::uint16_t get16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void put16(Frame &f, std::size_t at, std::uint16_t v) {
  f[at] = static_cast<std::uint8_t>(v & 0xFF);
  f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint16_t header_sum(const std::uint8_t *p) {
  unsigned sum = 0;
  for (int i = 0; i < 9; ++i) sum += get16(p + 2 * i);
  return static_cast<std::uint16_t>(sum);
}
std::int64_t sign_extend48(std::uint64_t v) {
  v &= kMask48;
  if (v & 0x8000'0000'0000ull) v |= ~kMask48;
  return static_cast<std::int64_t>(v);
}
std::uint64_t width_mask(int width) { return (std::uint64_t{1} << (16 * width)) - 1; }

// A zeroed frame of `size` bytes to the broadcast address from `src`.
Frame broadcast_frame(std::size_t size, const std::array<std::uint8_t, 6> &src, std::uint8_t type_hi,
                      std::uint8_t type_lo) {
  Frame f(size, 0);
  std::fill_n(f.begin(), 6, std::uint8_t{0xFF});
  std::copy(src.begin(), src.end(), f.begin() + 6);
  f[12] = type_hi;
  f[13] = type_lo;
  return f;
}

int fifo_index_of_channel(std::uint8_t channel) {
  switch (channel) {
    case kChanFifo1:
      return 0;
    case kChanFifo2:
      return 1;
    case kChanFifo3:
      return 2;
    default:
      return -1;
  }
}
bool is_service_channel(std::uint8_t c) { return c == 2 || c == 3 || c == 14 || c == 15; }

// The decoded fixed part of a request frame whose header has been checked.
struct Request {
  std::uint8_t seq = 0;
  std::uint8_t channel = 0;
  std::uint8_t words = 0;        // payload words in the request
  std::uint8_t reply_words = 0;  // payload words asked back
  const std::uint8_t *payload = nullptr;
  std::uint16_t word(std::size_t i) const { return get16(payload + 2 * i); }
};

// Outcome of decoding and carrying out one request.
struct Outcome {
  std::uint16_t status = 0;
  std::vector<std::uint16_t> payload;
  bool is_read = false;  // a parameter read reply (for the short-reply fault)
};

}  // namespace

struct Emulator::Impl {
  mutable std::mutex mu;
  std::map<int, Card> cards;
  Faults faults;
  std::uint64_t now = 0;  // card time in ms
  std::shared_ptr<std::function<void(const std::string &)>> log;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  std::optional<Frame> pending_duplicate;
  unsigned foreign_counter = 0;

  Card &card_for(int id) {
    if (id < 0) throw std::out_of_range("card id");
    auto it = cards.find(id & 0x3F);
    if (it == cards.end()) throw std::out_of_range("no card with id " + std::to_string(id));
    return it->second;
  }
  const Card &card_for(int id) const { return const_cast<Impl *>(this)->card_for(id); }

  static void power_on(Card &c) {
    c.store.assign(static_cast<std::size_t>(c.axes) * kParamCount, 0);
    for (int a = 0; a < c.axes; ++a) {
      c.at(kParamAxes, a) = static_cast<std::uint64_t>(c.axes);
      c.at(kParamModel, a) = c.model;
      c.at(kParamFirmware, a) = c.firmware;
    }
    for (auto &f : c.fifos) f = Fifo{};
    c.requests = 0;
    c.service->power_on();
  }

  // What a read of the parameter returns (48 bits).
  std::uint64_t read_value(const Card &c, int address, int axis) const {
    if (address == kParamFifo2Fill && axis == 0) return c.fifos[1].entries.size();
    if (address == kParamTimer) return 1;  // never 0: a wait on it lasts its full time-out
    return c.at(address, axis) & kMask48;
  }

  static bool read_only(int address) {
    return address == kParamFirmware || address == kParamAxes || address == kParamModel;
  }

  // Carries out a write or bit write; returns true when it wrote the
  // time-out register of FIFO `fifo` (0..2), which makes it a wait.
  bool execute(Card &c, const Command &cmd, int fifo) {
    bool wait = false;
    auto touches_timeout = [&](int address, int axis) {
      return fifo >= 0 && axis == 0 && address == kWaitRegs[fifo].timeout;
    };
    if (cmd.type == Command::Type::kWrite) {
      for (const auto &w : cmd.writes) {
        if (!read_only(w.address)) {
          auto &v = c.at(w.address, w.axis);
          v = (v & ~width_mask(w.width)) | (w.value & width_mask(w.width));
        }
        wait = wait || touches_timeout(w.address, w.axis);
      }
    } else if (cmd.type == Command::Type::kBitWrite) {
      const auto &b = cmd.bit;
      if (!read_only(b.address)) {
        auto &v = c.at(b.address, b.axis);
        const std::uint16_t low =
            static_cast<std::uint16_t>((static_cast<std::uint16_t>(v) | b.or_word) ^ b.xor_word);
        v = (v & ~std::uint64_t{0xFFFF}) | low;
      }
      wait = touches_timeout(b.address, b.axis);
    }
    return wait;
  }

  Wait make_wait(const Card &c, int fifo) const {
    const auto &r = kWaitRegs[fifo];
    Wait w;
    w.start = now;
    w.value = static_cast<std::uint16_t>(c.at(r.value, 0));
    w.mask = static_cast<std::uint16_t>(c.at(r.mask, 0));
    w.address = static_cast<int>(c.at(r.address, 0) & 0xFFFF);
    w.axis = static_cast<int>(c.at(r.axis, 0) & 0xFFFF);
    w.timeout = static_cast<std::uint32_t>(c.at(r.timeout, 0) & 0xFFFF'FFFFu);
    return w;
  }

  bool wait_done(const Card &c, const Wait &w) const {
    // A watched parameter that does not exist on this card reads as 0.
    std::uint16_t watched = 0;
    if (w.address < kParamCount && w.axis < c.axes)
      watched = static_cast<std::uint16_t>(read_value(c, w.address, w.axis));
    if ((watched & w.mask) == w.value) return true;
    return w.timeout != kForever && now - w.start >= w.timeout;
  }

  // Runs FIFO `f` (0..2) of the card as far as it can go at the current
  // time; returns true when it moved.
  bool run_fifo(Card &c, int f) {
    Fifo &q = c.fifos[f];
    bool moved = false;
    while (!q.entries.empty()) {
      if (q.holding) {
        if (!wait_done(c, q.wait)) break;
        q.holding = false;
        q.entries.pop_front();
      } else if (execute(c, q.entries.front(), f)) {
        q.holding = true;
        q.wait = make_wait(c, f);
      } else {
        q.entries.pop_front();
      }
      moved = true;
    }
    return moved;
  }

  // Runs every FIFO of every card as far as it can go at the current time;
  // one FIFO's progress may release another's wait.
  void run_fifos() {
    bool progress = true;
    while (progress) {
      progress = false;
      for (auto &[id, c] : cards)
        for (int f = 0; f < 3; ++f) progress = run_fifo(c, f) || progress;
    }
  }

  std::optional<std::uint64_t> next_deadline() const {
    std::optional<std::uint64_t> best;
    for (const auto &[id, c] : cards)
      for (const auto &q : c.fifos)
        if (q.holding && q.wait.timeout != kForever) {
          const std::uint64_t d = q.wait.start + q.wait.timeout;
          if (!best || d < *best) best = d;
        }
    return best;
  }

  void advance_to(std::uint64_t target) {
    for (;;) {
      auto d = next_deadline();
      if (!d || *d > target) break;
      now = std::max(now, *d);
      run_fifos();
    }
    now = target;
    run_fifos();
  }

  // ---- request decoding ----

  // Checks an item header word against the card; returns false when refused.
  static bool decode_item(const Card &c, std::uint16_t header, int &address, int &axis, int &width) {
    width = (header >> 14) + 1;
    axis = (header >> 10) & 0xF;
    address = header & 0x3FF;
    return width <= 3 && axis < c.axes;
  }

  // Parameter payload on channels 0, 1, 9 and 10.
  Outcome parameter_request(Card &c, const Request &rq, bool execute_it) {
    Outcome out;
    if (rq.words < 4) return {kStatusRefused, {}, false};
    const std::size_t n = rq.word(0);
    if (n + 2 != rq.words) return {kStatusRefused, {}, false};
    unsigned sum = 0;
    for (std::size_t i = 1; i <= n; ++i) sum += rq.word(i);
    if (static_cast<std::uint16_t>(sum) != rq.word(n + 1)) return {kStatusRetry, {}, false};
    if (rq.word(1) != kMarker) return {kStatusRefused, {}, false};
    const std::uint16_t command = rq.word(2);
    const unsigned kind = command >> 13;
    const int fifo = fifo_index_of_channel(rq.channel);

    if (kind == kKindRead) return read_request(c, rq, n, command);

    Command cmd;
    if (kind == kKindWrite) {
      if (rq.reply_words != 0 || (command & 0x1C00) != 0) return {kStatusRefused, {}, false};
      const std::size_t count = command & 0x3FF;
      if (count == 0) {
        // Bit write: one header word with width field 01, OR word, XOR word.
        if (n != 5 || (rq.word(3) >> 14) != 1) return {kStatusRefused, {}, false};
        int address = 0, axis = 0, width = 0;
        if (!decode_item(c, rq.word(3), address, axis, width)) return {kStatusRefused, {}, false};
        cmd.type = Command::Type::kBitWrite;
        cmd.bit = {address, axis, rq.word(4), rq.word(5)};
      } else {
        cmd.type = Command::Type::kWrite;
        std::size_t i = 3;
        while (i <= n) {
          ItemWrite w;
          if (!decode_item(c, rq.word(i), w.address, w.axis, w.width)) return {kStatusRefused, {}, false};
          if (i + static_cast<std::size_t>(w.width) > n) return {kStatusRefused, {}, false};
          for (int k = 0; k < w.width; ++k) w.value |= std::uint64_t{rq.word(i + 1 + k)} << (16 * k);
          cmd.writes.push_back(w);
          i += 1 + static_cast<std::size_t>(w.width);
        }
        if (cmd.writes.size() != count) return {kStatusRefused, {}, false};
      }
    } else {
      // Capture reads, event installations and path segments: taken; a
      // reply gets the asked number of zero words.
      out.payload.assign(rq.reply_words, 0);
    }

    if (!execute_it) return out;
    if (fifo < 0) {
      execute(c, cmd, -1);
    } else {
      if (c.fifos[fifo].entries.size() >= kFifoCapacity) return {kStatusRetry, {}, false};
      c.fifos[fifo].entries.push_back(std::move(cmd));
    }
    run_fifos();  // a queued entry may start, or a holding wait may now be satisfied
    return out;
  }

  Outcome read_request(const Card &c, const Request &rq, std::size_t n, std::uint16_t command) const {
    Outcome out;
    const std::size_t count = command & 0x1FFF;  // bits 10-12 must be clear
    if (rq.channel != kChanImmediate || count == 0 || count + 2 != n) return {kStatusRefused, {}, false};
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
      int address = 0, axis = 0, width = 0;
      if (!decode_item(c, rq.word(3 + i), address, axis, width)) return {kStatusRefused, {}, false};
      const std::uint64_t v = read_value(c, address, axis);
      for (int k = 0; k < width; ++k) {
        const auto w = static_cast<std::uint16_t>(v >> (16 * k));
        out.payload.push_back(w);
        sum += w;
      }
    }
    if (out.payload.size() + 1 != rq.reply_words) return {kStatusRefused, {}, false};
    out.payload.push_back(static_cast<std::uint16_t>(sum));
    out.is_read = true;
    return out;
  }

  Outcome dispatch(Card &c, const Request &rq, bool execute_it) {
    const std::uint8_t ch = rq.channel;
    if (ch == kChanImmediate || fifo_index_of_channel(ch) >= 0) return parameter_request(c, rq, execute_it);
    if (is_service_channel(ch) && execute_it)
      return {0, c.service->request(ch, rq.payload, rq.words, rq.reply_words, micros()), false};
    if (ch == kChanContour || is_service_channel(ch))
      return {0, std::vector<std::uint16_t>(rq.reply_words, 0), false};
    return {kStatusRefused, {}, false};
  }

  // ---- replies and faults ----

  static Frame build_reply(int id, std::uint8_t seq, std::uint16_t status,
                           const std::vector<std::uint16_t> &payload) {
    std::array<std::uint8_t, 6> src{};
    src[0] = static_cast<std::uint8_t>(id & 0x3F);
    std::copy(std::begin(kMacTail), std::end(kMacTail), src.begin() + 1);
    Frame f = broadcast_frame(std::max(kMinFrame, kHeaderBytes + 2 * payload.size()), src, 0xA5, 0x5A);
    f[14] = seq;
    f[15] = 0;
    put16(f, 16, status);
    put16(f, 18, header_sum(f.data()));
    for (std::size_t i = 0; i < payload.size(); ++i) put16(f, kHeaderBytes + 2 * i, payload[i]);
    return f;
  }

  Frame foreign_frame(int id, std::uint8_t seq) {
    const unsigned kind = foreign_counter++ % 4;
    Frame f;
    switch (kind) {
      case 0:  // other broadcast traffic, another EtherType
        f = broadcast_frame(kMinFrame, {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30}, 0x88, 0xB5);
        for (std::size_t i = 14; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i);
        break;
      case 1:  // a well-formed reply from another card, same sequence byte, wrong values
        f = build_reply((id + 1) & 0x3F, seq, 0, std::vector<std::uint16_t>(8, 0xDEAD));
        break;
      case 2:  // a stale reply from this card: other sequence byte, wrong values
        f = build_reply(id, static_cast<std::uint8_t>(seq ^ 0x5A), 0, std::vector<std::uint16_t>(8, 0xBEEF));
        break;
      default:  // ARP-like broadcast
        f = broadcast_frame(kMinFrame, {0x02, 0x00, 0x5E, 0x10, 0x20, 0x31}, 0x08, 0x06);
        break;
    }
    return f;
  }

  // Applies the reply faults and appends what actually goes out.
  void deliver(int id, std::uint8_t seq, Outcome out, std::vector<Frame> &sent) {
    Faults &ft = faults;
    for (int i = 0; i < ft.foreign_frames; ++i) sent.push_back(foreign_frame(id, seq));
    if (pending_duplicate) {
      sent.push_back(std::move(*pending_duplicate));
      pending_duplicate.reset();
    }
    if (ft.status_count > 0) {
      out.status = ft.status_word;
      --ft.status_count;
    }
    bool cut = false;
    if (out.is_read && ft.short_reply > 0) {
      cut = true;
      --ft.short_reply;
    }
    Frame f = build_reply(id, seq, out.status, out.payload);
    if (cut) {
      // The value words minus the last one; no checksum, no padding.
      const std::size_t values = out.payload.size() - 1;
      f.resize(kHeaderBytes + 2 * (values - 1));
    }
    if (ft.wrong_sequence > 0) {
      f[14] = static_cast<std::uint8_t>(f[14] + 0x80);
      put16(f, 18, header_sum(f.data()));
      --ft.wrong_sequence;
    }
    if (ft.bad_checksum > 0) {
      put16(f, 18, static_cast<std::uint16_t>(header_sum(f.data()) ^ 0x5A5A));
      --ft.bad_checksum;
    }
    if (ft.late_duplicate > 0) {
      pending_duplicate = f;
      --ft.late_duplicate;
    }
    if (ft.drop > 0) {
      --ft.drop;
      return;
    }
    sent.push_back(std::move(f));
  }

  std::vector<Frame> receive(const std::uint8_t *data, std::size_t len) {
    std::vector<Frame> sent;
    if (data == nullptr || len < kHeaderBytes) return sent;
    if (data[12] != 0xBA || data[13] != 0xDC) return sent;
    if (data[0] >= 64 || !std::equal(kMacTail, kMacTail + 5, data + 1)) return sent;
    auto it = cards.find(data[0]);
    if (it == cards.end()) return sent;
    // A header that fails its checksum cannot be trusted, not even its
    // sequence byte: the card stays silent.
    if (header_sum(data) != get16(data + 18)) return sent;
    Request rq;
    rq.seq = data[14];
    rq.channel = data[15];
    rq.words = data[16];
    rq.reply_words = data[17];
    rq.payload = data + kHeaderBytes;
    // A frame shorter than its length word says was cut on the way: silence.
    if (kHeaderBytes + 2 * std::size_t{rq.words} > len) return sent;
    Card &c = it->second;
    ++c.requests;
    // An injected refusal (status bit 0 or 1) means the card did not take
    // the request: it is not carried out.
    const bool refused =
        faults.status_count > 0 && (faults.status_word & (kStatusRetry | kStatusRefused)) != 0;
    Outcome out = dispatch(c, rq, !refused);
    deliver(c.id, rq.seq, std::move(out), sent);
    return sent;
  }

  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  std::uint64_t micros() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
  }
};

Emulator::Emulator() : impl_(std::make_unique<Impl>()) {}
Emulator::~Emulator() = default;

void Emulator::add_card(int id, int axes, std::uint16_t model, std::uint16_t firmware) {
  if (id < 0 || id > 63) throw std::invalid_argument("card id must be 0..63");
  if (axes < 1 || axes > kMaxAxes) throw std::invalid_argument("axis count must be 1..16");
  std::lock_guard lock(impl_->mu);
  Card c;
  c.id = id;
  c.axes = axes;
  c.model = model;
  c.firmware = firmware;
  Impl::power_on(c);
  impl_->cards[id] = std::move(c);
}

std::vector<Frame> Emulator::receive(const std::uint8_t *data, std::size_t len) {
  std::vector<Frame> sent;
  std::shared_ptr<std::function<void(const std::string &)>> log;
  double t_in = 0;
  double t_out = 0;
  {
    std::lock_guard lock(impl_->mu);
    log = impl_->log;
    if (log) t_in = impl_->seconds();
    sent = impl_->receive(data, len);
    if (log) t_out = impl_->seconds();
  }
  if (log && *log) {
    if (data != nullptr && len >= 14 && data[12] == 0xBA && data[13] == 0xDC)
      (*log)(format_log_line(t_in, true, data, len));
    for (const auto &f : sent) (*log)(format_log_line(t_out, false, f.data(), f.size()));
  }
  return sent;
}

void Emulator::advance(std::uint32_t ms) {
  std::lock_guard lock(impl_->mu);
  impl_->advance_to(impl_->now + ms);
}

void Emulator::set_faults(const Faults &f) {
  std::lock_guard lock(impl_->mu);
  impl_->faults = f;
}

Faults Emulator::faults() const {
  std::lock_guard lock(impl_->mu);
  return impl_->faults;
}

namespace {
void check_param(const Card &c, int address, int axis) {
  if (address < 0 || address >= kParamCount) throw std::out_of_range("parameter address must be 0..1023");
  if (axis < 0 || axis >= c.axes) throw std::out_of_range("axis out of range");
}
}  // namespace

std::int64_t Emulator::param(int id, int address, int axis) const {
  std::lock_guard lock(impl_->mu);
  const Card &c = impl_->card_for(id);
  check_param(c, address, axis);
  return sign_extend48(impl_->read_value(c, address, axis));
}

void Emulator::set_param(int id, int address, int axis, std::int64_t value) {
  std::lock_guard lock(impl_->mu);
  Card &c = impl_->card_for(id);
  check_param(c, address, axis);
  c.at(address, axis) = static_cast<std::uint64_t>(value) & kMask48;
  impl_->run_fifos();  // a holding wait may now be satisfied
}

std::size_t Emulator::fifo_fill(int id, int fifo) const {
  std::lock_guard lock(impl_->mu);
  const Card &c = impl_->card_for(id);
  if (fifo < 1 || fifo > 3) throw std::out_of_range("fifo must be 1..3");
  return c.fifos[static_cast<std::size_t>(fifo - 1)].entries.size();
}

std::uint64_t Emulator::requests(int id) const {
  std::lock_guard lock(impl_->mu);
  return impl_->card_for(id).requests;
}

void Emulator::set_log(std::function<void(const std::string &line)> sink) {
  std::lock_guard lock(impl_->mu);
  if (sink)
    impl_->log = std::make_shared<std::function<void(const std::string &)>>(std::move(sink));
  else
    impl_->log.reset();
}

std::optional<std::uint32_t> Emulator::ms_to_next_deadline() const {
  std::lock_guard lock(impl_->mu);
  auto d = impl_->next_deadline();
  if (!d) return std::nullopt;
  if (*d <= impl_->now) return 0u;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*d - impl_->now, 0xFFFF'FFFFu));
}

std::uint64_t Emulator::now_ms() const {
  std::lock_guard lock(impl_->mu);
  return impl_->now;
}

void Emulator::reset_cards() {
  std::lock_guard lock(impl_->mu);
  for (auto &[id, c] : impl_->cards) Impl::power_on(c);
  impl_->pending_duplicate.reset();
}

void Emulator::configure_flash(int id, const FlashConfig &cfg) {
  auto port = std::make_shared<ServicePort>(cfg);
  std::lock_guard lock(impl_->mu);
  impl_->card_for(id).service = std::move(port);
}

std::string Emulator::save_flash() {
  std::lock_guard lock(impl_->mu);
  std::string errors;
  for (auto &[id, c] : impl_->cards) {
    std::string why;
    if (!c.service->save_if_dirty(why)) errors += "card " + std::to_string(id) + ": " + why + "\n";
  }
  return errors;
}

std::vector<std::uint8_t> Emulator::flash_contents(int id) const {
  std::lock_guard lock(impl_->mu);
  return impl_->card_for(id).service->flash().contents();
}

void Emulator::write_flash(int id, std::size_t address, const std::vector<std::uint8_t> &bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->card_for(id).service->flash().write(address, bytes.data(), bytes.size());
}

std::uint16_t Emulator::service_register(int id, int reg) const {
  std::lock_guard lock(impl_->mu);
  return impl_->card_for(id).service->reg(static_cast<std::uint16_t>(reg));
}

std::string format_log_line(double seconds, bool to_card, const std::uint8_t *data, std::size_t len) {
  char head[48];
  std::snprintf(head, sizeof head, "%.6f %s", seconds, to_card ? ">card" : "<card");
  std::string line = head;
  if (data == nullptr) len = 0;
  line.reserve(line.size() + 3 * len);
  static const char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < len; ++i) {
    line += ' ';
    line += kHex[data[i] >> 4];
    line += kHex[data[i] & 0xF];
  }
  return line;
}

}  // namespace qelemu
