/*
 * Reads and writes the calling thread's capability sets through raw capget/capset calls, joining
 * each set's two 32-bit words into one 64-bit mask. LowerRights empties only the effective set and
 * keeps permitted, so RaiseForOpen can later copy permitted back into effective when it holds the
 * kCapNetRaw bit. DropRights clears the ambient, effective, permitted and inheritable sets, after
 * which RaiseForOpen fails because permitted no longer holds that bit.
 */
#include "rights.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qel::rights {
namespace {

// The capability sets of the calling thread.
struct Sets {
  std::uint64_t effective = 0, permitted = 0, inheritable = 0;
};

// capget/capset in the 64-bit form (two words per set).
bool Get(Sets *sets) {
  // Pid 0 in the header names the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // Word 0 holds capabilities 0..31 and word 1 holds 32..63, so capability 40 is bit 8 of data[1]
  // and bit 40 of the joined mask.
  auto join = [&](std::uint32_t __user_cap_data_struct::*field) {
    return static_cast<std::uint64_t>(data[0].*field) | (static_cast<std::uint64_t>(data[1].*field) << 32);
  };
  sets->effective = join(&__user_cap_data_struct::effective);
  sets->permitted = join(&__user_cap_data_struct::permitted);
  sets->inheritable = join(&__user_cap_data_struct::inheritable);
  return true;
}

bool Set(const Sets &sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  for (int i = 0; i < 2; ++i) {
    data[i].effective = static_cast<std::uint32_t>(sets.effective >> (32 * i));
    data[i].permitted = static_cast<std::uint32_t>(sets.permitted >> (32 * i));
    data[i].inheritable = static_cast<std::uint32_t>(sets.inheritable >> (32 * i));
  }
  return syscall(SYS_capset, &header, data) == 0;
}

constexpr std::uint64_t Bit(int cap) { return std::uint64_t{1} << cap; }

}  // namespace

bool LowerRights() {
  Sets s;
  if (!Get(&s)) return false;
  // Nothing is raised, so no capset call is made.
  if (s.effective == 0) return true;
  s.effective = 0;
  return Set(s);
}

bool RaiseForOpen() {
  Sets s;
  // Without the kCapNetRaw bit in permitted, nothing is raised and the result is false.
  if (!Get(&s) || (s.permitted & Bit(kCapNetRaw)) == 0) return false;
  if (s.effective == s.permitted) return true;
  s.effective = s.permitted;
  return Set(s);
}

bool DropRights(std::string *why) {
  // Ambient capabilities would come back on an exec: clear them first (a
  // kernel without them answers EINVAL, and then there are none).
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    if (why != nullptr) *why = std::string("cannot clear the ambient capabilities: ") + std::strerror(errno);
    return false;
  }
  Sets s;
  if (!Get(&s)) {
    if (why != nullptr) *why = std::string("cannot read the capabilities: ") + std::strerror(errno);
    return false;
  }
  // Everything is already empty, so the capset call is skipped.
  if (s.effective == 0 && s.permitted == 0 && s.inheritable == 0) return true;
  if (!Set(Sets{})) {
    if (why != nullptr) *why = std::string("cannot drop the capabilities: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace qel::rights
