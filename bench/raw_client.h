// A minimal card client on a raw AF_PACKET socket: it builds the request
// frames with the tests' frame builders (tests/common/frames.h) and waits for
// the reply with poll() and recv().  It is the floor that the library's round
// trip is measured against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frames.h"

namespace qelbench {

class RawClient {
 public:
  // Opens a packet socket on the interface for the card ID; ok() tells whether it worked.
  RawClient(const std::string &interface, int card_id);
  ~RawClient();
  RawClient(const RawClient &) = delete;
  RawClient &operator=(const RawClient &) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string &error() const { return error_; }

  // One immediate 16-bit write, and one 16-bit read; true when the card
  // answered with a clean status (and, for the read, a correct value sum).
  bool Write16(int address, int axis, std::uint16_t value);
  bool Read16(int address, int axis, std::uint16_t *value);
  // One line segment with velocities and three slots, queued into card FIFO 2
  // (channel 9); true when the card took it.
  bool LineWithVel3(std::int32_t vel, std::int32_t end_vel, const std::int32_t pos[3]);

 private:
  // Sends the request with this payload on this channel under the next
  // sequence byte and waits (40 ms per poll, at most six polls) for the reply with that
  // sequence byte; the reply goes to reply_.
  bool Exchange(const qelwire::Words &payload, std::uint8_t reply_words, std::size_t *reply_len,
                std::uint8_t channel = qelwire::kChannelImmediate);

  int fd_ = -1;
  int card_id_;
  std::uint8_t seq_ = 0;
  std::uint8_t reply_[1514] = {};
  std::string error_;
};

}  // namespace qelbench
