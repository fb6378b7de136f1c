// Ctrl-C and SIGTERM during a run.  The signal handlers only write one byte
// to a pipe; a watcher thread reads it and asks the interpreter to pause or
// stop (QEL_GPause, QEL_GStop), which take effect between blocks, so the card
// never sees a block cut short, let alone a frame.
//
// Interactive (standard input a terminal): the first Ctrl-C pauses the run
// and Enter lets it go on; a Ctrl-C while paused stops it.  Otherwise the
// first Ctrl-C stops.  SIGTERM always stops.
#pragma once

#include <atomic>
#include <thread>

namespace qel::tools {

class Interrupts {
 public:
  explicit Interrupts(bool interactive);
  ~Interrupts();  // restores the signal dispositions and ends the watcher
  Interrupts(const Interrupts &) = delete;
  Interrupts &operator=(const Interrupts &) = delete;

  bool Stopped() const { return stopped_.load(); }

 private:
  void Watch();

  bool interactive_;
  int pipe_[2] = {-1, -1};
  std::atomic<bool> stopped_{false};
  bool paused_ = false;
  std::thread watcher_;
};

}  // namespace qel::tools
