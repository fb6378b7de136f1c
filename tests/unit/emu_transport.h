// In-process transport for unit tests: the library's frames go straight into
// the emulator's card model and its replies come back through the read queue.
// Counts every send, open and read, and can inject send failures, read errors
// and extra frames.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "frames.h"
#include "link/transport.h"
#include "qelemu/emulator.h"

namespace qeltest {

using qelwire::Bytes;

class EmuTransport : public qel::link::Transport {
 public:
  struct Device {
    std::string name;
    std::string description;
    qelemu::Emulator *emulator = nullptr;  // null: nobody on this wire
  };

  // Counters and knobs shared by all captures; guarded by mu.
  struct Wire {
    std::vector<Bytes> sent;      // every frame the library sent
    std::vector<Bytes> answered;  // the card's first reply to each frame of sent (empty: none)
    int empty_reads = 0;
    int opens = 0;
    int closes = 0;
    int fail_sends = 0;            // next K sends fail ...
    int sends_before_failing = 0;  // ... once this many more have gone out
    int read_errors = 0;           // next K reads report an error
    bool endless_foreign = false;  // every read returns a foreign broadcast frame
    int corrupt_values = 0;        // next K replies get their first payload word changed
    // After this many more sends the card takes later_faults (-1: never), so a
    // command of several exchanges can be made to fail part-way.
    int faults_after_sends = -1;
    qelemu::Faults later_faults;
    int heard = -1;           // the card hears only the next K sends, then none (-1: all)
    std::deque<Bytes> queue;  // frames waiting to be read
  };

  std::vector<Device> devices;
  bool fail_list = false;
  bool fail_open = false;

  bool List(std::vector<qel::link::DeviceInfo> &out) override;
  std::unique_ptr<qel::link::Capture> Open(const std::string &device) override;

  // Thread-safe views of the wire of one device.
  int Sends(const std::string &device);
  int EmptyReads(const std::string &device);
  Bytes LastSent(const std::string &device);
  template <class F>
  auto With(const std::string &device, F &&f) {
    std::lock_guard<std::mutex> g(mu_);
    return f(wires_[device]);
  }

 private:
  friend class EmuCapture;
  std::mutex mu_;
  std::map<std::string, Wire> wires_;
};

// Installs an EmuTransport for the life of the object.
class ScopedTransport {
 public:
  explicit ScopedTransport(EmuTransport &t);
  ~ScopedTransport();
};

// Builds a request-shaped broadcast frame that is not a reply to anything.
Bytes ForeignFrame();

}  // namespace qeltest
