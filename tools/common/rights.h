// The raised rights of the programs that open cards (qelflash, qelrun,
// qelnet-doctor, Probix): held only while a capture is being opened.
//
// A program given CAP_NET_RAW as a file capability (or run as root) starts
// with it in its effective set.  LowerRights() takes every capability out of
// the effective set at once and keeps them permitted; RaisedForOpen raises
// CAP_NET_RAW alone around the call that opens a capture; DropRights() gives
// up every capability for good once the captures the program needs are open,
// before it reads any file of its user.  Capabilities belong to a thread:
// call these from the main thread before any other thread starts, or from the
// thread that opens the card.
#pragma once

#include <cstdint>
#include <string>

namespace qel::rights {

// Capability numbers of the kernel (linux/capability.h).
inline constexpr int kCapNetAdmin = 12;
inline constexpr int kCapNetRaw = 13;

// The capability sets of the calling thread.
struct Sets {
  std::uint64_t effective = 0, permitted = 0, inheritable = 0;
};

// The calling thread's sets; false when the kernel does not tell.
bool Current(Sets *sets);

// Takes every capability out of the effective set, keeping the permitted set;
// true when nothing is left effective.
bool LowerRights();

// Raises CAP_NET_RAW alone into the effective set when it is permitted; true
// when it is effective then.
bool RaiseForOpen();

// Raises CAP_NET_RAW into the effective set while it lives (when it is
// permitted), and lowers the effective set again when it goes.
class RaisedForOpen {
 public:
  RaisedForOpen() { RaiseForOpen(); }
  ~RaisedForOpen() { LowerRights(); }
  RaisedForOpen(const RaisedForOpen &) = delete;
  RaisedForOpen &operator=(const RaisedForOpen &) = delete;
};

// Gives up every capability of the calling thread: effective, permitted,
// inheritable and ambient, so nothing can raise one again (an exec included).
// true when none is left; on failure, why tells the reason.
bool DropRights(std::string *why = nullptr);

}  // namespace qel::rights
