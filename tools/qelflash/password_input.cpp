/*
 * Reads a password into a Secret from a named file, from standard input, or from the terminal.
 * Reading takes one byte per read call, so nothing after the line is consumed from the descriptor.
 * PromptPassword opens /dev/tty itself, so it works with standard input and output redirected. It
 * turns echo off with NoEcho for both prompts and compares the two answers. Secret's destructor
 * wipes its buffer with explicit_bzero.
 */
#include "password_input.h"

#include <fcntl.h>
#include <string.h>  // explicit_bzero
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qelflash {
namespace {

// Reads one line from fd into out (at most kCapacity - 1 bytes); false when
// the line is longer or reading fails.
bool ReadLine(int fd, Secret &out, std::string &why) {
  std::size_t n = 0;
  for (;;) {
    char c = 0;
    const ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = std::string("cannot read the password: ") + std::strerror(errno);
      return false;
    }
    // End of input ends the line like a newline, so an empty file gives an empty password, which
    // Run rejects as too short.
    if (got == 0 || c == '\n') break;
    // n + 1 leaves room for the terminating NUL: at most 255 password bytes.
    if (n + 1 >= Secret::kCapacity) {
      why = "the password is too long";
      return false;
    }
    out.data()[n++] = c;
  }
  // Drops the carriage return of a CRLF line end.
  if (n > 0 && out.data()[n - 1] == '\r') --n;
  out.data()[n] = '\0';
  return true;
}

// Turns the terminal's echo off for the life of the object.
class NoEcho {
 public:
  explicit NoEcho(int fd) : fd_(fd) {
    // If the terminal's settings cannot be read, active_ stays false and the caller refuses to
    // ask.
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // ECHONL still echoes the newline, so the cursor moves on after each answer; TCSAFLUSH
    // discards input typed before the prompt.
    quiet.c_lflag |= ECHONL;
    active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() {
    // Restores the saved settings only if the change was applied.
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  bool active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

Secret::~Secret() { explicit_bzero(buf_, sizeof buf_); }

std::string ReadPasswordFile(const std::string &path, Secret &out) {
  const int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open the password file " + path + ": " + std::strerror(errno);
  std::string why;
  const bool ok = ReadLine(fd, out, why);
  if (fd != STDIN_FILENO) close(fd);
  return ok ? std::string() : why;
}

std::string PromptPassword(Secret &out) {
  const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return "no terminal to ask for the password on (use --password-file)";
  std::string why;
  Secret again;
  {
    NoEcho quiet(fd);
    if (!quiet.active()) why = "cannot turn off the terminal's echo";
    const char ask1[] = "New card password: ";
    const char ask2[] = "Again: ";
    // The chain stops at the first failing step; ReadLine sets why itself, and the other failures
    // get the general reason.
    if (why.empty() && write(fd, ask1, sizeof ask1 - 1) >= 0 && ReadLine(fd, out, why) &&
        write(fd, ask2, sizeof ask2 - 1) >= 0 && ReadLine(fd, again, why)) {
      if (std::strcmp(out.c_str(), again.c_str()) != 0) why = "the two passwords differ";
    } else if (why.empty()) {
      why = "cannot ask for the password";
    }
  }
  // Closed after the inner block, so echo is restored through the descriptor before it goes.
  close(fd);
  return why;
}

}  // namespace qelflash
