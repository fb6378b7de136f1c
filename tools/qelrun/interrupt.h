// Ctrl-C and SIGTERM during a run.  The signal handlers only write one byte
// to a pipe; a watcher thread reads it and asks the interpreter to pause or
// stop (QEL_GPause, QEL_GStop), which take effect between blocks, so the card
// never sees a block cut short, let alone a frame.
//
// Interactive (standard input a terminal): the first Ctrl-C pauses the run
// and Enter lets it go on; a Ctrl-C while paused stops it.  Otherwise the
// first Ctrl-C stops.  SIGTERM always stops.
//
// Interactive, the terminal also gives single keys (no Enter needed, not
// echoed) that act on the card at once: space holds the path where it is and
// resumes it (QEL_PathHold, QEL_PathResume), s stops it there and clears what
// the card holds (QEL_PathStop), and the run ends.
//
// Its messages go through Say() (progress.h), around a progress line.
#pragma once

#include <termios.h>

#include <atomic>
#include <thread>

#include "qelnet.h"

namespace qel::tools {

class Interrupts {
 public:
  Interrupts(bool interactive, QELHandle card);
  ~Interrupts();  // restores the signal dispositions and ends the watcher
  Interrupts(const Interrupts &) = delete;
  Interrupts &operator=(const Interrupts &) = delete;

  bool Stopped() const { return stopped_.load(); }
  // True once the s key has stopped the path on the card.
  bool PathStopped() const { return path_stopped_.load(); }
  // Ctrl-C and SIGTERM that have come so far, whatever they did.
  int Signals() const { return signals_.load(); }
  // The whole program is queued: a Ctrl-C or SIGTERM from now on only ends
  // qelrun's wait for the card (the progress line), the card goes on.
  void RunEnded() { run_ended_ = true; }

 private:
  void Watch();
  void Key(char c);

  bool interactive_;
  QELHandle card_;
  bool raw_ = false;  // the terminal's modes changed for single keys
  termios saved_{};
  bool keys_open_ = true;
  bool held_ = false;
  int pipe_[2] = {-1, -1};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> path_stopped_{false};
  std::atomic<int> signals_{0};
  std::atomic<bool> run_ended_{false};
  bool paused_ = false;
  std::thread watcher_;
};

}  // namespace qel::tools
