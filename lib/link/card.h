// Card handles, the adapter table and the registry of open handles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "link/fifo_lock.h"
#include "link/frame.h"
#include "link/guard.h"
#include "link/health.h"
#include "link/process_lock.h"
#include "link/sequence.h"
#include "link/transport.h"
#include "qelnet.h"

namespace qel::link {

// One entry of the adapter table.  Its capture exists while open_count > 0.
// Handles keep their entry alive, so a handle never reaches a released lock.
struct Adapter {
  std::string device;
  std::int32_t open_count = 0;
  std::unique_ptr<Capture> capture;
  FifoLock lock;  // serialises every exchange on this adapter in the process, first come first served
  ProcessLock process_lock;  // and between processes; open with the capture
  // The cards' sequence counts when no other program shares the adapter
  // (link/sequence.h); emptied when the capture is opened.
  CardCount local_counts[kCardIds] = {};
  bool other_programs = false;   // other processes may use the device (a real capture)
  std::uint64_t line_marks = 0;  // MarkLine without a shared page: bit i for card ID i

  // The next sequence byte of card `card_id` for the handle `serial`, from
  // the count shared by every handle on the card.  Caller holds the lock.
  std::uint8_t TakeSequence(std::int32_t card_id, std::uint32_t serial, HandleSequence &handle);
};

}  // namespace qel::link

// The record behind the opaque QELHandle.
struct QELCard {
  std::int32_t card_id = 0;
  std::shared_ptr<qel::link::Adapter> adapter;
  std::int16_t axis_count = 16;
  qel::link::HandleSequence sequence;  // its counter, from the card's shared count
  std::uint32_t serial = 0;            // names the handle in its program (link/sequence.h)
  std::uint16_t requests = 0;          // requests built by this handle, modulo 65536
  std::uint8_t frame[qel::link::kFrameBufferBytes] = {};
  qel::link::Health health;  // counted by the exchange engine and WithCard

  // The capture of the adapter; valid while the adapter lock is held.
  qel::link::Capture &capture() { return *adapter->capture; }
  // Takes the card's next sequence byte into the frame (adapter lock held).
  void NextSequence() {
    ++requests;
    frame[qel::link::kSequenceAt] = adapter->TakeSequence(card_id, serial, sequence);
  }
};

namespace qel::link {

using CardRef = std::shared_ptr<QELCard>;

// Looks a handle up in the registry; null when it is not an open handle.
CardRef FindCard(QELHandle handle);

// The folder of a program path with its trailing '/', or the whole path when
// it has no '/'.  The library writes it to syslog when it is loaded.
std::string ProgramFolder(const std::string &program_path);

// QEL_Open and QEL_Close, for callers inside the library.
std::int32_t OpenHandle(QELHandle *handle, std::int32_t adapter, std::int32_t card_id);
std::int32_t CloseHandle(QELHandle handle);

// Closes every open handle and every capture (the library's unload).
void CloseAll();

// Runs body(adapter) with the capture of the adapter at this position open:
// it is opened for the call when no handle holds it, and closed again after.
// No lock is held while body runs.  QEL_EINVAL for a position out of range,
// QEL_EHANDLE when the capture cannot be opened, QEL_ELOCK when the card
// users' lock folder cannot be used.
std::int32_t WithAdapter(std::int32_t position, const std::function<std::int32_t(Adapter &)> &body);

}  // namespace qel::link

namespace qel::link {

// The one door of every export that talks to a card: runs body(card) for an
// open handle (QEL_EHANDLE for any other pointer), counts a failed status in
// the card's link health, and lets no exception out (kOutOfMemory).
template <class F>
std::int32_t WithCard(QELHandle handle, F &&body) noexcept {
  return GuardStatus([&]() -> std::int32_t {
    CardRef card = FindCard(handle);
    if (!card) return QEL_EHANDLE;
    const std::int32_t status = body(*card);
    card->health.Failed(status);
    return status;
  });
}

// Takes a card's adapter for a run of exchanges that must not be interleaved
// with anyone else's (a serial-memory transaction from select to release, a
// password check): the adapter lock and then the process lock, with the
// frames of other programs' exchanges dropped from the capture.  Every
// exchange of the same thread on the same adapter inside the hold runs in
// it (Locked below does not take the locks again).  A hold inside a hold of
// the same adapter is a no-op.
class AdapterHold {
 public:
  explicit AdapterHold(Adapter &adapter);
  explicit AdapterHold(QELCard &card) : AdapterHold(*card.adapter) {}
  ~AdapterHold();
  AdapterHold(const AdapterHold &) = delete;
  AdapterHold &operator=(const AdapterHold &) = delete;
  // QEL_OK, QEL_EHANDLE when the adapter's capture is gone, QEL_ESEND
  // (nothing sent) when another process held the adapter for
  // kProcessLockWaitMs, or QEL_ELOCK when its lock file was moved or replaced.
  std::int32_t status() const { return status_; }

 private:
  Adapter *adapter_;
  Adapter *previous_ = nullptr;  // held by this thread before (another adapter)
  bool outer_ = false;           // this hold took the locks
  bool process_held_ = false;
  std::int32_t status_ = QEL_OK;
};

// The serial-memory select line of a card as the holders of its adapter
// know it: marked before each select, cleared after a release the card
// answered.  Returns what the mark said before: clear; set, so that a
// command of someone else (a program that died holding the line, or a
// release that got no answer) may have left the line selected and a release
// must go first; or unknown.  The mark lives in the shared page of the
// process lock; without a page, programs that share the device cannot tell
// (unknown), and a device of this process alone keeps it here.  Inside an
// AdapterHold only.
enum class LineMark { kClear, kSet, kUnknown };
LineMark MarkLine(QELCard &card, bool selected);

// Runs body() with the adapter held (see AdapterHold), or returns why it
// could not be held.  One exchange per call; runs of exchanges that belong
// together take an AdapterHold around them.
template <class F>
std::int32_t LockedAdapter(Adapter &adapter, F &&body) {
  AdapterHold hold(adapter);
  if (hold.status() != QEL_OK) return hold.status();
  return body();
}

// Locked for the adapter of a card handle.
template <class F>
std::int32_t Locked(QELCard &card, F &&body) {
  return LockedAdapter(*card.adapter, std::forward<F>(body));
}

}  // namespace qel::link
