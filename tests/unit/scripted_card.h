// A card whose replies the test writes: the emulated card still opens the
// handle, then falls silent, and the frames queued here are the only replies
// the library reads.  For replies the card model does not make (capture data,
// broken replies) and for frames it does not take yet.
#pragma once

#include <algorithm>
#include <vector>

#include "fixture.h"

namespace qeltest {

class ScriptedCardTest : public CardTest {
 protected:
  // Opens card 0 and silences the card model.
  QELHandle OpenScripted() {
    QELHandle h = Open();
    SetFaults({.drop = 1 << 30});
    return h;
  }

  // The sequence byte of the next request (resends keep it).
  std::uint8_t NextSequence() {
    const Bytes last = LastSent();
    return static_cast<std::uint8_t>(last.empty() ? 1 : last[14] + 1);
  }

  // A reply from card 0 with this sequence byte, status word and payload,
  // padded to 64 bytes.
  // pad false: exactly as long as the payload (a reply cut short).
  static Bytes Reply(std::uint8_t sequence, std::uint16_t status, const std::vector<std::uint16_t> &payload,
                     bool pad = true) {
    Bytes f = qelwire::Reply(0, sequence, status, payload);
    if (!pad) f.resize(qelwire::kHeaderBytes + 2 * payload.size());
    return f;
  }

  void Queue(const Bytes &frame) {
    net.With(kDev, [&](EmuTransport::Wire &w) { w.queue.push_back(frame); });
  }
  // Queues replies to the next request, all with its sequence byte.
  void QueueReplies(const std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>> &replies) {
    const std::uint8_t seq = NextSequence();
    for (const auto &[status, payload] : replies) Queue(Reply(seq, status, payload));
  }
  void QueueAck(std::uint16_t status = 0) { QueueReplies({{status, {}}}); }

  // Every payload word of a request, from byte 20 to the end of the frame.
  static std::vector<std::uint16_t> AllWords(const Bytes &frame) {
    std::vector<std::uint16_t> w;
    for (std::size_t i = 20; i + 1 < frame.size(); i += 2)
      w.push_back(static_cast<std::uint16_t>(frame[i] | (frame[i + 1] << 8)));
    return w;
  }
};

}  // namespace qeltest
