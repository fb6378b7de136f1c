// The seam between the card link and the network: listing devices, opening a
// device's capture, sending a frame and reading the next frame with the read
// time-out.  Production code uses libpcap; tests install their own transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel::link {

// Read time-out of one capture read, in milliseconds.
inline constexpr int kReadTimeoutMs = 40;

struct DeviceInfo {
  std::string name;         // the name the capture is opened with (e.g. "qel0")
  std::string description;  // what the adapter list shows; empty when the system gives none
};

enum class ReadResult { kFrame, kEmpty, kError };

// One open capture on one device.  Only frames sent to the Ethernet broadcast
// address are delivered.  Not thread-safe: the adapter lock serialises use.
class Capture {
 public:
  virtual ~Capture() = default;
  // Sends len bytes as one frame; false when the frame could not be sent.
  virtual bool Send(const std::uint8_t *data, std::size_t len) = 0;
  // Returns the next frame (kFrame; *data/*len stay valid until the next call),
  // kEmpty when none arrived within kReadTimeoutMs, or kError.
  virtual ReadResult Read(const std::uint8_t **data, std::size_t *len) = 0;
  // Drops the frames already received, without waiting: taken before a
  // request is sent, none of them can answer it (they answer other programs'
  // exchanges on the same adapter).  At most kMaxDiscardedFrames per call.
  virtual void DiscardReceived() {}
};

inline constexpr int kMaxDiscardedFrames = 4096;

class Transport {
 public:
  virtual ~Transport() = default;
  // Fills out with the devices in the system's order; false when they cannot be listed.
  virtual bool List(std::vector<DeviceInfo> &out) = 0;
  // Opens a capture on the device; null when it cannot be opened.
  virtual std::unique_ptr<Capture> Open(const std::string &device) = 0;
  // True when other processes reach the same devices, so that exchanges on
  // them take the cross-process lock too.  In-process transports (tests) do not.
  virtual bool SharedWithOtherProcesses() const { return false; }
};

// The transport in use: libpcap unless a test installed another.
Transport &CurrentTransport();
// Installs t (not owned) for all later listings and opens; null restores libpcap.
void SetTransport(Transport *t);

// The libpcap transport.
Transport &PcapTransport();

}  // namespace qel::link
