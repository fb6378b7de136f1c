// The raised rights of the programs that open cards (qelflash, qelrun,
// qelnet-doctor, Probix): effective only while a capture is being opened.
//
// A program given CAP_NET_RAW as a file capability (or run as root) starts
// with its rights in its effective set.  LowerRights() takes every capability
// out of the effective set at once and keeps them permitted; RaisedForOpen
// makes the permitted ones effective again around the calls that list
// adapters and open a capture (for a program given cap_net_raw that is
// CAP_NET_RAW alone; root keeps what it needs to take a lock file that a card
// user made); DropRights() gives up every capability for good once the
// captures the program needs are open, before it reads any file of its user.
// Capabilities belong to a thread: call these from the main thread before any
// other thread starts, or from the thread that opens the card.
#pragma once

#include <cstdint>
#include <string>

namespace qel::rights {

// Capability numbers of the kernel (linux/capability.h).
inline constexpr int kCapNetAdmin = 12;
inline constexpr int kCapNetRaw = 13;

// Takes every capability out of the effective set, keeping the permitted set;
// true when nothing is left effective.
bool LowerRights();

// Makes the permitted capabilities effective when CAP_NET_RAW is among them;
// true when it is effective then.
bool RaiseForOpen();

// RaiseForOpen() while it lives, LowerRights() when it goes.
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
