/*
 * Runs the library's frames through an in-process card model. Each capture opened for a named
 * device hands the frames it sends to that device's emulator and queues the broadcast replies for
 * Read. A shared Wire record, held under the transport's mutex, counts sends, opens, closes and
 * empty reads, and carries the injected faults. Send works through its fault counters under the
 * lock, calls the emulator outside it, then locks again to store the replies. Read serves the
 * queue, and on each empty read it advances emulator time by one read timeout.
 */
#include "emu_transport.h"

#include <algorithm>

namespace qeltest {

class EmuCapture : public qel::link::Capture {
 public:
  EmuCapture(EmuTransport &t, std::string device, qelemu::Emulator *emu)
      : t_(t), device_(std::move(device)), emu_(emu) {}
  // Counts closes per device, so tests can see that the library released its capture.
  ~EmuCapture() override {
    std::lock_guard<std::mutex> g(t_.mu_);
    t_.wires_[device_].closes++;
  }

  bool Send(const std::uint8_t *data, std::size_t len) override {
    std::vector<qelemu::Frame> replies;
    bool arm_faults = false;
    qelemu::Faults later;
    std::size_t index = 0;  // of this frame in Wire::sent
    {
      std::lock_guard<std::mutex> g(t_.mu_);
      EmuTransport::Wire &w = t_.wires_[device_];
      // Sends first use up sends_before_failing, then fail_sends of them return false. A failed
      // send is not recorded in sent.
      if (w.fail_sends > 0 && w.sends_before_failing > 0) {
        w.sends_before_failing--;
      } else if (w.fail_sends > 0) {
        w.fail_sends--;
        return false;
      }
      w.sent.emplace_back(data, data + len);
      w.answered.emplace_back();
      index = w.sent.size() - 1;
      // With heard at 0 the frame is recorded in sent but the emulator is never called, so no
      // reply comes.
      if (w.heard == 0) return true;  // sent, but it reaches no card
      if (w.heard > 0) w.heard--;
      // Arms later_faults on the send that finds the counter at 0. From 2: two sends go through as
      // usual, the third carries the faults, and the counter then sits at -1, so it stays off.
      if (w.faults_after_sends >= 0) {
        arm_faults = w.faults_after_sends == 0;
        w.faults_after_sends--;
        later = w.later_faults;
      }
    }
    // The emulator runs without mu_ held. A null emulator means nobody answers.
    if (emu_ != nullptr) {
      if (arm_faults) emu_->set_faults(later);
      replies = emu_->receive(data, len);
    }
    std::lock_guard<std::mutex> g(t_.mu_);
    EmuTransport::Wire &w = t_.wires_[device_];
    // Only the first reply is kept. index was taken under the first lock, because other sends may
    // have appended since then.
    if (!replies.empty()) w.answered[index] = replies.front();
    for (auto &r : replies) {
      // The capture filter passes only frames sent to the broadcast address.
      if (r.size() < 6 || !std::all_of(r.begin(), r.begin() + 6, [](std::uint8_t b) { return b == 0xFF; }))
        continue;
      if (w.corrupt_values > 0 && r.size() > 20) {
        w.corrupt_values--;
        r[20] ^= 0x01;  // the header checksum does not cover the payload
      }
      w.queue.push_back(std::move(r));
    }
    return true;
  }

  qel::link::ReadResult Read(const std::uint8_t **data, std::size_t *len) override {
    std::lock_guard<std::mutex> g(t_.mu_);
    EmuTransport::Wire &w = t_.wires_[device_];
    if (w.read_errors > 0) {
      w.read_errors--;
      return qel::link::ReadResult::kError;
    }
    // endless_foreign takes priority over the queue: every read gets a fresh ForeignFrame and
    // leaves queued frames alone.
    if (w.endless_foreign) {
      current_ = ForeignFrame();
    } else if (w.queue.empty()) {
      w.empty_reads++;
      // Each empty read moves emulator time on by one read timeout, so the card's time-driven
      // behaviour progresses while the library polls.
      if (emu_ != nullptr) emu_->advance(qel::link::kReadTimeoutMs);
      return qel::link::ReadResult::kEmpty;
    } else {
      current_ = std::move(w.queue.front());
      w.queue.pop_front();
    }
    *data = current_.data();
    *len = current_.size();
    return qel::link::ReadResult::kFrame;
  }

 private:
  EmuTransport &t_;
  std::string device_;
  qelemu::Emulator *emu_;
  // Owns the frame that Read last returned. The pointer handed out stays valid until the next Read
  // on this capture.
  Bytes current_;
};

// fail_list makes listing fail without touching out.
bool EmuTransport::List(std::vector<qel::link::DeviceInfo> &out) {
  if (fail_list) return false;
  out.clear();
  for (const Device &d : devices) out.push_back({d.name, d.description});
  return true;
}

// Returns null for fail_open or an unknown name. Clears replies left over from an earlier capture
// on the same device.
std::unique_ptr<qel::link::Capture> EmuTransport::Open(const std::string &device) {
  if (fail_open) return nullptr;
  for (const Device &d : devices) {
    if (d.name == device) {
      std::lock_guard<std::mutex> g(mu_);
      Wire &w = wires_[device];
      w.opens++;
      w.queue.clear();
      return std::make_unique<EmuCapture>(*this, device, d.emulator);
    }
  }
  return nullptr;
}

// Counts every recorded frame, including those sent while heard was 0.
int EmuTransport::Sends(const std::string &device) {
  return With(device, [](Wire &w) { return static_cast<int>(w.sent.size()); });
}
int EmuTransport::EmptyReads(const std::string &device) {
  return With(device, [](Wire &w) { return w.empty_reads; });
}
Bytes EmuTransport::LastSent(const std::string &device) {
  return With(device, [](Wire &w) { return w.sent.empty() ? Bytes{} : w.sent.back(); });
}

// Installs the transport for the object's lifetime and removes it in the destructor.
ScopedTransport::ScopedTransport(EmuTransport &t) { qel::link::SetTransport(&t); }
ScopedTransport::~ScopedTransport() { qel::link::SetTransport(nullptr); }

Bytes ForeignFrame() {
  Bytes f(64, 0);
  for (int i = 0; i < 6; ++i) f[i] = 0xFF;
  f[6] = 0x02;  // some other station
  f[12] = 0x08;
  f[13] = 0x06;  // ARP
  return f;
}

}  // namespace qeltest
