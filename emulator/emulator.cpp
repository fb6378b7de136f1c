// The one entry point of the card model: the cards, card time, the logs and
// the lock around them. Each card subsystem has its own file: wire (frames),
// params (parameter store), requests/ (one decoder per request kind), fifo
// (queues and scheduler), path (segments that take card time),
// service_channels, faults (fault injector).
#include "qelemu/emulator.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>

#include "card.h"
#include "faults.h"
#include "fifo.h"
#include "motion.h"
#include "params.h"
#include "path.h"
#include "requests/requests.h"
#include "service.h"
#include "wire.h"

namespace qelemu {

using Sink = std::shared_ptr<std::function<void(const std::string &)>>;

namespace {

// One card's turn-taking under a reply delay: the requests that wait, and the
// reply of the one the card is busy with.
struct ReplyPort {
  struct Waiting {
    Frame frame;
    std::uint64_t arrived = 0;
  };
  std::deque<Waiting> waiting;
  bool busy = false;            // a request taken up, its reply held until `release`
  std::uint64_t release = 0;    // when the held reply goes out
  std::uint64_t free_from = 0;  // when the card can take up the next request
  std::vector<Frame> held;
  std::optional<ReplyTiming> own;  // the card's own timing, in place of the shared one

  // When this port next has something to do, if anything.
  std::optional<std::uint64_t> next() const {
    if (busy) return release;
    if (!waiting.empty()) return std::max(waiting.front().arrived, free_from);
    return std::nullopt;
  }
};

// An immediate parameter read with an item of parameter 565 on axis 0 (the
// fill of FIFO 2, which a host reads while it waits for room).
bool reads_fifo2_fill(const Request &rq) {
  constexpr std::uint16_t kFill = 565;
  if (rq.channel != kChanImmediate || rq.reply_words == 0) return false;
  for (std::size_t i = 3; i + 1 < rq.words && i < rq.frame_words; ++i) {
    const std::uint16_t h = rq.word(i);
    if ((h & 0x3FF) == kFill && ((h >> 10) & 0xF) == 0) return true;
  }
  return false;
}

// The lines for the path record and the motion log gathered under the lock,
// written out after it.
struct Lines {
  Sink path_log, motion_log;
  std::vector<std::string> records, motion;
  void write() const {
    if (path_log && *path_log)
      for (const auto &line : records) (*path_log)(line);
    if (motion_log && *motion_log)
      for (const auto &line : motion) (*motion_log)(line);
  }
};

void check_reply_timing(const ReplyTiming &t) {
  if (t.delay_us > kMaxReplyDelayUs || t.jitter_us > kMaxReplyDelayUs)
    throw std::invalid_argument("reply delay and jitter are at most " + std::to_string(kMaxReplyDelayUs) +
                                " us");
}

}  // namespace

struct Emulator::Impl {
  mutable std::mutex mu;
  std::map<int, Card> cards;
  FaultInjector injector;
  PathTiming timing;
  ReplyTiming reply_timing;
  std::map<int, ReplyPort> ports;  // by card ID
  std::minstd_rand jitter{20251215};
  std::uint64_t now = 0;  // card time in ms
  bool virtual_clock = false;
  Sink log;
  Sink path_log;
  Sink motion_log;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();

  Card &card_for(int id) {
    // Not masked: an ID of 64 or more names no card (frames carry six bits,
    // callers of the model give IDs as they are).
    if (id < 0 || id > 63) throw std::out_of_range("card id " + std::to_string(id) + " is not 0..63");
    auto it = cards.find(id);
    if (it == cards.end()) throw std::out_of_range("no card with id " + std::to_string(id));
    return it->second;
  }
  const Card &card_for(int id) const { return const_cast<Impl *>(this)->card_for(id); }

  static void power_on(Card &c) {
    power_on_params(c);
    for (auto &f : c.fifos) f = Fifo{};
    c.requests = 0;
    const PathTiming timing = c.path.timing;
    const bool recording = c.path.recording, logging_motion = c.path.logging_motion;
    c.path = Path{};
    c.path.timing = timing;
    c.path.recording = recording;
    c.path.logging_motion = logging_motion;
    c.contour.clear();
    c.event_tables.clear();
    c.clears = {};
    for (auto &q : c.captures) q.clear();
    c.service->power_on();
  }

  // Runs every FIFO of every card as far as it can go at the current time
  // (whole ms: every path clock set to it first).
  void run_fifos_now() {
    for (auto &[id, c] : cards) c.path.clock = static_cast<double>(now);
    run_fifos();
  }

  // Runs every FIFO of every card as far as it can go at the current time;
  // one FIFO's progress may release another's hold.
  void run_fifos() {
    bool progress = true;
    while (progress) {
      progress = false;
      for (auto &[id, c] : cards)
        for (int f = 0; f < kFifoCount; ++f) progress = run_fifo(c, f, now) || progress;
    }
  }

  bool moving() const {
    for (const auto &[id, c] : cards)
      if (path_moving(c)) return true;
    return false;
  }

  // The earliest card time at which something happens by itself: a holding
  // entry's time, or the next ms while a path moves.
  std::optional<std::uint64_t> next_deadline() const {
    if (moving()) return now + 1;
    std::optional<std::uint64_t> best;
    for (const auto &[id, c] : cards) {
      const auto d = qelemu::next_deadline(c);
      if (d && (!best || *d < *best)) best = d;
    }
    return best;
  }

  // Steps through each deadline in order, so that back-to-back holds inside
  // one advance are timed exactly.
  // While a path moves, card time goes on one interpolation period at a time.
  void advance_to(std::uint64_t target) {
    for (;;) {
      if (moving()) {
        if (now >= target) break;
        run_one_ms();
        continue;
      }
      auto d = next_deadline();
      if (!d || *d > target) {
        now = std::max(now, target);
        run_fifos_now();
        if (moving() && now < target) continue;
        break;
      }
      now = std::max(now, *d);
      run_fifos_now();
    }
  }

  // The paths through [now, now + 1 ms), period by period; a move that ends
  // within a period hands the rest of it to the next (the FIFOs run at once).
  void run_one_ms() {
    constexpr double kPeriod = 1.0 / kPeriodsPerMs;
    for (int k = 0; k < kPeriodsPerMs; ++k) {
      const double t = static_cast<double>(now) + k * kPeriod;
      for (auto &[id, c] : cards) {
        for (int f = 1; f <= 2; ++f) {
          c.path.clock = t;
          double left = kPeriod;
          while (left > 0 && c.path.runs[static_cast<std::size_t>(f - 1)].move) {
            const double rest = step_path(c, f, left);
            if (rest < 0) break;
            run_fifos();
            settle_path(c, f);
            left = rest;
          }
        }
      }
    }
    ++now;
    run_fifos_now();
    for (auto &[id, c] : cards)
      if (c.path.runs[0].move || c.path.runs[1].move) sample_motion(c);
  }

  // Virtual clock: card time runs until FIFO 2 of card c has room (fewer
  // than 64 entries), as long as something can still happen, at most an
  // hour of card time.
  void wait_for_room(Card &c) {
    constexpr std::size_t kRoom = 64;
    constexpr std::uint64_t kMostMs = 3'600'000;
    const std::uint64_t limit = now + kMostMs;
    while (c.fifos[1].entries.size() >= kRoom && now < limit) {
      const auto d = next_deadline();
      if (!d) break;
      advance_to(std::min(std::max(*d, now + 1), limit));
    }
  }

  // Moves the lines the cards gathered for the path record and the motion log out.
  void gather(Lines &out) {
    out.path_log = path_log;
    out.motion_log = motion_log;
    for (auto &[id, c] : cards) {
      for (auto &l : c.path.record_lines) out.records.push_back(std::move(l));
      for (auto &l : c.path.motion_lines) out.motion.push_back(std::move(l));
      c.path.record_lines.clear();
      c.path.motion_lines.clear();
    }
  }

  std::vector<Frame> receive(const std::uint8_t *data, std::size_t len) {
    std::vector<Frame> sent;
    const auto rq = parse_request(data, len);
    if (!rq) return sent;
    auto it = cards.find(rq->card);
    if (it == cards.end()) return sent;
    Card &c = it->second;
    ++c.requests;
    if (virtual_clock && reads_fifo2_fill(*rq)) wait_for_room(c);
    Outcome out = dispatch(c, *rq, !injector.refuses_next(c.id));
    run_fifos_now();  // a queued entry may start (and write its record), or a holding one may now end
    injector.deliver(c.id, rq->seq, std::move(out), sent);
    return sent;
  }

  ReplyPort &port_for(int id) {
    card_for(id);  // throws for an unknown card
    return ports[id];
  }

  std::uint32_t reply_delay(const ReplyPort &p) {
    const ReplyTiming &t = p.own ? *p.own : reply_timing;
    std::uint32_t extra = 0;
    if (t.jitter_us > 0) extra = static_cast<std::uint32_t>(jitter() % (std::uint64_t{t.jitter_us} + 1));
    return t.delay_us + extra;
  }

  // Takes every step due by now_us, earliest first: a held reply goes out, or
  // a card takes up its next request (carried out at once, its reply held).
  void run_ports(std::uint64_t now_us, std::vector<Frame> &out) {
    for (;;) {
      ReplyPort *first = nullptr;
      std::uint64_t when = 0;
      for (auto &[id, p] : ports) {
        const auto t = p.next();
        if (t && *t <= now_us && (first == nullptr || *t < when)) {
          first = &p;
          when = *t;
        }
      }
      if (first == nullptr) return;
      ReplyPort &p = *first;
      if (p.busy) {
        for (auto &f : p.held) out.push_back(std::move(f));
        p.held.clear();
        p.busy = false;
        p.free_from = p.release;
        continue;
      }
      ReplyPort::Waiting w = std::move(p.waiting.front());
      p.waiting.pop_front();
      p.held = receive(w.frame.data(), w.frame.size());
      p.busy = true;
      p.release = when + reply_delay(p);
    }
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
  c.path.timing = impl_->timing;
  c.path.recording = impl_->path_log != nullptr;
  c.path.logging_motion = impl_->motion_log != nullptr;
  Impl::power_on(c);
  impl_->cards[id] = std::move(c);
}

std::vector<Frame> Emulator::receive(const std::uint8_t *data, std::size_t len) {
  std::vector<Frame> sent;
  Lines lines;
  Sink log;
  double t_in = 0;
  double t_out = 0;
  {
    std::lock_guard lock(impl_->mu);
    log = impl_->log;
    if (log) t_in = impl_->seconds();
    sent = impl_->receive(data, len);
    if (log) t_out = impl_->seconds();
    impl_->gather(lines);
  }
  if (log && *log) {
    if (is_request_frame(data, len)) (*log)(format_log_line(t_in, true, data, len));
    for (const auto &f : sent) (*log)(format_log_line(t_out, false, f.data(), f.size()));
  }
  lines.write();
  return sent;
}

void Emulator::arrive(const std::uint8_t *data, std::size_t len, std::uint64_t now_us) {
  Sink log;
  {
    std::lock_guard lock(impl_->mu);
    log = impl_->log;
    const auto rq = parse_request(data, len);
    if (rq && impl_->cards.count(rq->card) != 0) {
      ReplyPort &p = impl_->ports[rq->card];
      if (p.waiting.size() < kWaitingLimit) p.waiting.push_back({Frame(data, data + len), now_us});
    }
  }
  if (log && *log && is_request_frame(data, len))
    (*log)(format_log_line(static_cast<double>(now_us) / 1e6, true, data, len));
}

std::vector<Frame> Emulator::due(std::uint64_t now_us) {
  std::vector<Frame> sent;
  Lines lines;
  Sink log;
  {
    std::lock_guard lock(impl_->mu);
    log = impl_->log;
    impl_->run_ports(now_us, sent);
    impl_->gather(lines);
  }
  if (log && *log)
    for (const auto &f : sent)
      (*log)(format_log_line(static_cast<double>(now_us) / 1e6, false, f.data(), f.size()));
  lines.write();
  return sent;
}

std::optional<std::uint64_t> Emulator::next_due_us() const {
  std::lock_guard lock(impl_->mu);
  std::optional<std::uint64_t> best;
  for (const auto &[id, p] : impl_->ports) {
    const auto t = p.next();
    if (t && (!best || *t < *best)) best = t;
  }
  return best;
}

std::uint64_t Emulator::clock_us() const { return impl_->micros(); }

void Emulator::set_reply_timing(const ReplyTiming &t) {
  check_reply_timing(t);
  std::lock_guard lock(impl_->mu);
  impl_->reply_timing = t;
}

ReplyTiming Emulator::reply_timing() const {
  std::lock_guard lock(impl_->mu);
  return impl_->reply_timing;
}

void Emulator::set_card_reply_timing(int id, const ReplyTiming &t) {
  check_reply_timing(t);
  std::lock_guard lock(impl_->mu);
  impl_->port_for(id).own = t;
}

void Emulator::clear_card_reply_timing(int id) {
  std::lock_guard lock(impl_->mu);
  impl_->port_for(id).own.reset();
}

ReplyTiming Emulator::card_reply_timing(int id) const {
  std::lock_guard lock(impl_->mu);
  const auto it = impl_->ports.find(impl_->card_for(id).id);
  return it != impl_->ports.end() && it->second.own ? *it->second.own : impl_->reply_timing;
}

void Emulator::advance(std::uint32_t ms) {
  Lines lines;
  {
    std::lock_guard lock(impl_->mu);
    impl_->advance_to(impl_->now + ms);
    impl_->gather(lines);
  }
  lines.write();
}

bool Emulator::settle(std::uint64_t max_ms) {
  Lines lines;
  bool rest = false;
  {
    std::lock_guard lock(impl_->mu);
    const std::uint64_t limit = impl_->now + std::min<std::uint64_t>(max_ms, 1ull << 40);
    for (;;) {
      const auto d = impl_->next_deadline();
      if (!d) {
        rest = true;
        break;
      }
      if (impl_->now >= limit) break;
      impl_->advance_to(std::min(std::max(*d, impl_->now + 1), limit));
    }
    impl_->gather(lines);
  }
  lines.write();
  return rest;
}

void Emulator::set_virtual_clock(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->virtual_clock = on;
}

MotionStatus Emulator::motion(int id) const {
  std::lock_guard lock(impl_->mu);
  const Card &c = impl_->card_for(id);
  MotionStatus m;
  if (c.path.first_start) m.time_ms = std::max(0.0, c.path.last_end - *c.path.first_start);
  m.underruns = c.path.underruns;
  m.max_dv = c.path.max_dv;
  m.state = path_state(c);
  m.done = c.path.done;
  return m;
}

void Emulator::set_motion_log(std::function<void(const std::string &line)> sink) {
  std::lock_guard lock(impl_->mu);
  impl_->motion_log =
      sink ? std::make_shared<std::function<void(const std::string &)>>(std::move(sink)) : nullptr;
  for (auto &[id, c] : impl_->cards) c.path.logging_motion = impl_->motion_log != nullptr;
}

void Emulator::set_faults(const Faults &f) {
  std::lock_guard lock(impl_->mu);
  impl_->injector.faults = f;
}

Faults Emulator::faults() const {
  std::lock_guard lock(impl_->mu);
  return impl_->injector.faults;
}

void Emulator::set_card_faults(int id, const Faults &f) {
  std::lock_guard lock(impl_->mu);
  impl_->injector.card_faults(impl_->card_for(id).id) = f;
}

Faults Emulator::card_faults(int id) const {
  std::lock_guard lock(impl_->mu);
  const FaultInjector &injector = impl_->injector;
  return injector.card_faults(impl_->card_for(id).id);
}

void Emulator::clear_faults() {
  std::lock_guard lock(impl_->mu);
  impl_->injector.clear();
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
  return sign_extend48(read_value(c, address, axis));
}

void Emulator::set_param(int id, int address, int axis, std::int64_t value) {
  std::lock_guard lock(impl_->mu);
  Card &c = impl_->card_for(id);
  check_param(c, address, axis);
  c.at(address, axis) = static_cast<std::uint64_t>(value) & kMask48;
  impl_->run_fifos_now();  // a holding wait may now be satisfied
}

std::size_t Emulator::fifo_fill(int id, int fifo) const {
  std::lock_guard lock(impl_->mu);
  const Card &c = impl_->card_for(id);
  if (fifo < 1 || fifo > kFifoCount) throw std::out_of_range("fifo must be 1..3");
  return c.fifos[static_cast<std::size_t>(fifo - 1)].entries.size();
}

std::uint64_t Emulator::requests(int id) const {
  std::lock_guard lock(impl_->mu);
  return impl_->card_for(id).requests;
}

void Emulator::set_log(std::function<void(const std::string &line)> sink) {
  std::lock_guard lock(impl_->mu);
  impl_->log = sink ? std::make_shared<std::function<void(const std::string &)>>(std::move(sink)) : nullptr;
}

void Emulator::set_path_log(std::function<void(const std::string &line)> sink) {
  std::lock_guard lock(impl_->mu);
  impl_->path_log =
      sink ? std::make_shared<std::function<void(const std::string &)>>(std::move(sink)) : nullptr;
  for (auto &[id, c] : impl_->cards) c.path.recording = impl_->path_log != nullptr;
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
  impl_->injector.forget_duplicates();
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

void Emulator::set_path_timing(const PathTiming &t) {
  std::lock_guard lock(impl_->mu);
  impl_->timing = t;
  for (auto &[id, c] : impl_->cards) c.path.timing = t;
  impl_->run_fifos_now();
}

std::vector<Segment> Emulator::segments(int id) const {
  std::lock_guard lock(impl_->mu);
  const auto &kept = impl_->card_for(id).path.segments;
  return {kept.begin(), kept.end()};
}

std::vector<ContourData> Emulator::contour_data(int id) const {
  std::lock_guard lock(impl_->mu);
  const auto &kept = impl_->card_for(id).contour;
  return {kept.begin(), kept.end()};
}

std::vector<EventTable> Emulator::event_tables(int id) const {
  std::lock_guard lock(impl_->mu);
  const auto &kept = impl_->card_for(id).event_tables;
  return {kept.begin(), kept.end()};
}

std::uint64_t Emulator::fifo_clears(int id, int selector) const {
  std::lock_guard lock(impl_->mu);
  const Card &c = impl_->card_for(id);
  if (selector < 0 || selector > 4) throw std::out_of_range("FIFO selector must be 0..4");
  return c.clears[static_cast<std::size_t>(selector)];
}

bool Emulator::interpolation_started(int id) const {
  std::lock_guard lock(impl_->mu);
  return impl_->card_for(id).path.started;
}

void Emulator::feed_capture(int id, int axis, const std::vector<std::int32_t> &values) {
  std::lock_guard lock(impl_->mu);
  Card &c = impl_->card_for(id);
  if (axis < 0 || axis >= c.axes) throw std::out_of_range("axis out of range");
  auto &q = c.captures[static_cast<std::size_t>(axis)];
  const std::size_t room = kCaptureLimit - std::min(q.size(), kCaptureLimit);
  q.insert(q.end(), values.begin(),
           values.begin() + static_cast<std::ptrdiff_t>(std::min(room, values.size())));
}

std::vector<std::int32_t> Emulator::capture_waiting(int id, int axis) const {
  std::lock_guard lock(impl_->mu);
  const Card &c = impl_->card_for(id);
  if (axis < 0 || axis >= c.axes) throw std::out_of_range("axis out of range");
  const auto &q = c.captures[static_cast<std::size_t>(axis)];
  return {q.begin(), q.end()};
}

}  // namespace qelemu
