// Service channels: 2 register selection (and the interpolation start),
// 3 register data, 14 the serial memory's select line, 15 its byte transfer.
// The wire reference: docs/protocol.md, sections 10 and 11.
#include <chrono>

#include "path.h"
#include "requests/requests.h"
#include "service.h"

namespace qelemu {

namespace {

// Microseconds of steady time: the flash's busy times run in real time.
std::uint64_t micros() {
  static const auto t0 = std::chrono::steady_clock::now();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace

bool is_service_channel(std::uint8_t c) { return c == 2 || c == 3 || c == 14 || c == 15; }

Outcome service_request(Card &c, const Request &rq, bool take) {
  // The interpolation start: channel 2, sending mode, the one word 0x0000.
  if (take && rq.channel == 2 && rq.words == 1 && rq.reply_words == 0 && rq.word(0) == 0x0000)
    start_interpolation(c);
  // Registers and the serial flash; a request that is not carried out (a
  // held-back duplicate's twin) is acknowledged with zero words.
  if (take) return {0, c.service->request(rq.channel, rq.payload, rq.words, rq.reply_words, micros()), false};
  return {0, std::vector<std::uint16_t>(rq.reply_words, 0), false};
}

}  // namespace qelemu
