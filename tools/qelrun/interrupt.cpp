#include "interrupt.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "qelnet.h"

namespace qel::tools {

namespace {

int g_signal_pipe = -1;  // written by the handler only
constexpr char kQuit = 'q';

extern "C" void OnSignal(int sig) {
  const int saved = errno;
  const char c = sig == SIGINT ? 'i' : 't';
  if (g_signal_pipe >= 0) [[maybe_unused]]
    auto n = write(g_signal_pipe, &c, 1);
  errno = saved;
}

}  // namespace

Interrupts::Interrupts(bool interactive) : interactive_(interactive) {
  if (pipe(pipe_) != 0) {
    pipe_[0] = pipe_[1] = -1;
    return;  // no handlers: Ctrl-C ends the program as usual
  }
  g_signal_pipe = pipe_[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  watcher_ = std::thread([this] { Watch(); });
}

Interrupts::~Interrupts() {
  if (pipe_[1] < 0) return;
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  const char c = kQuit;
  [[maybe_unused]] auto n = write(pipe_[1], &c, 1);
  watcher_.join();
  g_signal_pipe = -1;
  close(pipe_[0]);
  close(pipe_[1]);
  if (paused_) QEL_GPause(0);
}

void Interrupts::Watch() {
  while (true) {
    pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t n = paused_ ? 2 : 1;  // Enter counts only while paused
    if (poll(fds, n, -1) < 0) continue;
    if (n == 2 && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buf[256];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0) fds[1].revents = 0;  // end of input: stay paused
      if (fds[1].revents != 0 && paused_ && !stopped_) {
        paused_ = false;
        QEL_GPause(0);
        std::fputs("qelrun: going on\n", stderr);
      }
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    char c = 0;
    if (read(pipe_[0], &c, 1) != 1) continue;
    if (c == kQuit) return;
    if (stopped_) continue;
    if (c == 'i' && interactive_ && !paused_) {
      paused_ = true;
      QEL_GPause(1);
      std::fputs(
          "qelrun: paused before the next block (the card finishes what is queued); "
          "Enter goes on, Ctrl-C stops\n",
          stderr);
      continue;
    }
    stopped_ = true;
    QEL_GStop();  // a stop also ends a pause: the waiting block runs, then the run ends
    std::fputs("qelrun: stopping before the next block\n", stderr);
  }
}

}  // namespace qel::tools
