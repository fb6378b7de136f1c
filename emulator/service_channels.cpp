// Service channels: 2 register selection (and the interpolation start),
// 3 register data, 14 the serial memory's select line, 15 its byte transfer.
#include "path.h"
#include "requests/requests.h"

namespace qelemu {

bool is_service_channel(std::uint8_t c) { return c == 2 || c == 3 || c == 14 || c == 15; }

Outcome service_request(Card &c, const Request &rq, bool take) {
  // The interpolation start: channel 2, sending mode, the one word 0x0000.
  if (take && rq.channel == 2 && rq.words == 1 && rq.reply_words == 0 && rq.word(0) == 0x0000)
    start_interpolation(c);
  // Acknowledged with status 0; a fetch gets the asked number of zero words.
  return {0, std::vector<std::uint16_t>(rq.reply_words, 0), false};
}

}  // namespace qelemu
