// Helpers for the network tests: they run inside the private namespace made by
// scripts/netns-run, talk to qelemu through the public library only, read the
// emulator's frame log and steer it through its control socket.
#pragma once

#include <qelnet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frames.h"

namespace qeltest {

// Card IDs that netns-run serves for these tests (see tests/net/CMakeLists.txt).
inline constexpr int kCard0 = 0;
inline constexpr int kCard3 = 3;
inline constexpr int kSilentCard = 7;  // nobody answers for it
inline constexpr int kAxes = 4;

// Checks that the process runs where the tests may run: QEL_TEST_ADAPTER set,
// only lo and qel0 visible, emulator log and control socket given.
// Returns false with the reason in why otherwise.
bool CheckEnvironment(std::string &why);

// Lists the adapters once (before any card is open) and returns the position
// of the adapter named by QEL_TEST_ADAPTER, or -1.
int TestAdapter();
// The slot texts of that one listing.
const std::vector<std::string> &AdapterNames();

// One frame of the emulator's log.
struct LoggedFrame {
  bool to_card = false;
  std::vector<std::uint8_t> bytes;
};

bool IsRequestTo(const LoggedFrame &f, int card_id);
bool IsReplyFrom(const LoggedFrame &f, int card_id);

// Sends one text command to the emulator and returns its answer ("ok ...",
// "error: ..."), or "no answer: ..." when none came.
std::string Emu(const std::string &command);
// The value a read of width 3 would return, as the emulator holds it.
std::int64_t EmuParam(int card_id, int address, int axis);
void EmuSetParam(int card_id, int address, int axis, std::int64_t value);
std::uint64_t EmuRequests(int card_id);

// A window on the frame log: what the emulator logged for one card from the
// moment the window was made.
class LogWindow {
 public:
  // counted: the emulator serves the card and counts its requests (a silent
  // card ID has no counter; its requests are read as the log holds them).
  explicit LogWindow(int card_id, bool counted = true);
  // The requests to the card and the replies from it since the window opened,
  // in log order.  Waits (bounded) until the log holds every request that the
  // emulator has counted for the card, and their replies when expect_replies.
  std::vector<LoggedFrame> Frames(bool expect_replies = true) const;
  std::vector<LoggedFrame> Requests() const;
  std::size_t RequestCount() const { return Requests().size(); }

 private:
  int card_id_;
  bool counted_;
  std::uint64_t offset_;
  std::uint64_t requests_at_start_;
};

// Payload words of a logged request (from byte 20), as many as its length word says.
inline qelwire::Words PayloadWords(const LoggedFrame &f) { return qelwire::PayloadWords(f.bytes); }

// The payload words of a request up to its checksum (a 64-byte frame carries
// padding after it).
inline qelwire::Words Payload(const LoggedFrame &f) {
  qelwire::Words w = PayloadWords(f);
  if (!w.empty()) w.resize(std::min<std::size_t>(w.size(), w[0] + 2u));
  return w;
}

// The first n bytes of a logged frame (fewer when it is shorter).
inline std::vector<std::uint8_t> Prefix(const LoggedFrame &f, std::size_t n) {
  return {f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, f.bytes.size()))};
}

// A card handle that is closed when it goes out of scope.
class Card {
 public:
  explicit Card(int card_id);
  ~Card();
  Card(const Card &) = delete;
  Card &operator=(const Card &) = delete;
  QELHandle get() const { return handle_; }
  int open_status() const { return status_; }
  // Closes now; returns the status of QEL_Close.
  std::int32_t Close();

 private:
  QELHandle handle_ = nullptr;
  std::int32_t status_ = -1;
};

}  // namespace qeltest
