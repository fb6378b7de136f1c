#include "interrupt.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "progress.h"
#include "qelnet.h"

namespace qel::tools {

namespace {

// The signal handler reads this descriptor. It is set before the handlers are installed and reset
// to -1 only after the destructor has restored the default dispositions.
int g_signal_pipe = -1;  // written by the handler only
constexpr char kQuit = 'q';

// The handler only writes one byte ('i' for SIGINT, 't' otherwise), which is async-signal-safe.
// errno is saved and restored so the interrupted code never sees it changed.
extern "C" void OnSignal(int sig) {
  const int saved = errno;
  const char c = sig == SIGINT ? 'i' : 't';
  if (g_signal_pipe >= 0) [[maybe_unused]]
    auto n = write(g_signal_pipe, &c, 1);
  errno = saved;
}

}  // namespace

Interrupts::Interrupts(bool interactive, QELHandle card) : interactive_(interactive), card_(card) {
  // If the pipe cannot be made, no handler and no watcher are installed. The destructor then
  // returns at once because pipe_[1] is negative.
  if (pipe(pipe_) != 0) {
    pipe_[0] = pipe_[1] = -1;
    return;  // no handlers: Ctrl-C ends the program as usual
  }
  g_signal_pipe = pipe_[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART makes system calls interrupted on the main thread resume rather than fail with
  // EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  if (interactive_ && tcgetattr(STDIN_FILENO, &saved_) == 0) {
    termios keys = saved_;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));  // Ctrl-C stays a signal
    // VMIN 1 and VTIME 0 make each read return as soon as one key arrives.
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    // raw_ is set only when the terminal took the new modes, so the destructor restores the saved
    // modes only then.
    raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
  }
  // The watcher starts last, after every member it reads has been set.
  watcher_ = std::thread([this] { Watch(); });
}

Interrupts::~Interrupts() {
  if (pipe_[1] < 0) return;
  // The default dispositions come back first, so no late signal writes into a pipe that is about
  // to close.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  const char c = kQuit;
  [[maybe_unused]] auto n = write(pipe_[1], &c, 1);
  watcher_.join();
  if (raw_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  g_signal_pipe = -1;
  close(pipe_[0]);
  close(pipe_[1]);
  // A pause still in force at the end is lifted.
  if (paused_) QEL_GPause(0);
}

void Interrupts::Watch() {
  while (true) {
    pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // Enter counts while paused; keys whenever the terminal gives them.
    const nfds_t n = (paused_ || raw_) && keys_open_ ? 2 : 1;
    if (poll(fds, n, -1) < 0) continue;
    if (n == 2 && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buf[256];
      const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
      if (got <= 0) {
        // At end of input, keys stop being polled so the hang-up cannot wake poll again and again.
        // A pause then lasts until a Ctrl-C stops the run.
        fds[1].revents = 0;  // end of input: stay paused
        keys_open_ = false;
      }
      for (ssize_t i = 0; i < got && raw_; ++i) Key(buf[i]);
      // Without single-key mode the terminal delivers whole lines, so any input counts as Enter;
      // in single-key mode the last byte must be a newline or a carriage return.
      const bool enter = got > 0 && (!raw_ || buf[got - 1] == '\n' || buf[got - 1] == '\r');
      if (enter && paused_ && !stopped_) {
        paused_ = false;
        QEL_GPause(0);
        Say("qelrun: going on");
      }
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    char c = 0;
    if (read(pipe_[0], &c, 1) != 1) continue;
    if (c == kQuit) return;
    // Every signal is counted, even one that changes nothing, because Signals() ends the wait in
    // main.
    ++signals_;
    if (stopped_) continue;
    if (run_ended_) {
      Say("qelrun: no longer following the card; it goes on with what it holds");
      continue;
    }
    // Only a SIGINT, on a terminal and not already paused, pauses the run. A SIGTERM, a SIGINT
    // without a terminal, or a second Ctrl-C while paused falls through to the stop.
    if (c == 'i' && interactive_ && !paused_) {
      paused_ = true;
      QEL_GPause(1);
      Say("qelrun: paused before the next block (the card finishes what is queued); "
          "Enter goes on, Ctrl-C stops");
      continue;
    }
    stopped_ = true;
    QEL_GStop();  // a stop also ends a pause: the waiting block runs, then the run ends
    Say("qelrun: stopping before the next block");
  }
}

// Called only from the watcher thread, so held_ and paused_ are never touched concurrently. After
// a stop every key is ignored.
void Interrupts::Key(char c) {
  if (stopped_) return;
  if (c == ' ') {
    held_ = !held_;
    const std::int32_t status = held_ ? QEL_PathHold(card_) : QEL_PathResume(card_);
    Say(std::string(held_ ? "qelrun: holding on the path; space resumes, s stops" : "qelrun: resumed") +
        " (status " + std::to_string(status) + ")");
  } else if (c == 's') {
    // stopped_ is set so that later signals in Watch are only counted. A pause in force is lifted
    // as well.
    stopped_ = true;
    const std::int32_t status = QEL_PathStop(card_);  // also stops the run between blocks
    path_stopped_ = true;
    if (paused_) QEL_GPause(0);
    paused_ = false;
    Say("qelrun: stopped where the path stood; the card's FIFO cleared (status " + std::to_string(status) +
        ")");
  }
}

}  // namespace qel::tools
