// Reading a password for qelflash: from the terminal with echo off, or from a
// file or standard input.  Never from the command line, where other users
// can read it (ps, /proc/PID/cmdline).
#pragma once

#include <cstddef>
#include <string>

namespace qelflash {

// A buffer that is cleared when it goes.
class Secret {
 public:
  Secret() = default;
  Secret(const Secret &) = delete;
  Secret &operator=(const Secret &) = delete;
  ~Secret();
  char *data() { return buf_; }
  const char *c_str() const { return buf_; }
  static constexpr std::size_t kCapacity = 256;

 private:
  char buf_[kCapacity] = {};
};

// Reads the first line of path ("-": standard input) into out, without its
// line end.  Empty string on success, else the reason.
std::string ReadPasswordFile(const std::string &path, Secret &out);
// Asks twice on the terminal with echo off; the two must match.
std::string PromptPassword(Secret &out);

}  // namespace qelflash
