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
#include "link/health.h"
#include "link/process_lock.h"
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
};

}  // namespace qel::link

// The record behind the opaque QELHandle.
struct QELCard {
  std::int32_t card_id = 0;
  std::shared_ptr<qel::link::Adapter> adapter;
  std::int16_t axis_count = 16;
  std::uint16_t sequence = 0;
  std::uint8_t frame[qel::link::kFrameBufferBytes] = {};
  qel::link::Health health;  // counted by the exchange engine and WithCard

  // The capture of the adapter; valid while the adapter lock is held.
  qel::link::Capture &capture() { return *adapter->capture; }
  // Steps the sequence counter and stores its low byte in the frame.
  void NextSequence() {
    ++sequence;
    frame[qel::link::kSequenceAt] = static_cast<std::uint8_t>(sequence & 0xFF);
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
// QEL_EHANDLE when the capture cannot be opened.
std::int32_t WithAdapter(std::int32_t position, const std::function<std::int32_t(Adapter &)> &body);

}  // namespace qel::link

namespace qel::link {

// Runs body(card) for an open handle, QEL_EHANDLE for any other pointer; no
// exception leaves it.  Every export that takes a handle starts here.
template <class F>
std::int32_t WithCard(QELHandle handle, F &&body) noexcept {
  try {
    CardRef card = FindCard(handle);
    if (!card) return QEL_EHANDLE;
    const std::int32_t status = body(*card);
    card->health.Failed(status);
    return status;
  } catch (...) {
    return QEL_EINVAL;  // in practice only memory exhaustion
  }
}

// Runs body() under the adapter lock and then its process lock, with
// the replies to earlier exchanges of other programs dropped from the capture;
// QEL_EHANDLE when the adapter's capture is gone, QEL_ESEND with nothing sent
// when another process held the adapter for kProcessLockWaitMs.  One exchange
// per call: commands of several exchanges lock per exchange.
template <class F>
std::int32_t LockedAdapter(Adapter &adapter, F &&body) {
  std::lock_guard<FifoLock> lock(adapter.lock);
  if (!adapter.capture) return QEL_EHANDLE;
  if (!adapter.process_lock.Acquire()) return QEL_ESEND;
  struct Release {
    ProcessLock &held;
    ~Release() { held.Release(); }
  } release{adapter.process_lock};
  adapter.capture->DiscardReceived();
  return body();
}

// Locked for the adapter of a card handle.
template <class F>
std::int32_t Locked(QELCard &card, F &&body) {
  return LockedAdapter(*card.adapter, std::forward<F>(body));
}

}  // namespace qel::link
