// The request decoders, one per request kind, and the dispatcher that routes
// a request to them by channel byte and command word. Each decoder checks the
// whole request before it changes anything: a refused request changes nothing.
// `take` is false when the card is made to refuse the request (a fault): the
// decoder then only builds its reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../card.h"

namespace qelemu {

// A parameter payload whose count, checksum and marker have been checked.
struct ParamPayload {
  std::size_t n = 0;          // words after word 0, before the checksum
  std::uint16_t command = 0;  // word 2
  int fifo = -1;              // FIFO 0..2 of the channel; -1 immediate
};

Outcome dispatch(Card &c, const Request &rq, bool take);

Outcome decode_read(Card &c, const Request &rq, const ParamPayload &p, bool take);
Outcome decode_write(Card &c, const Request &rq, const ParamPayload &p, bool take);
Outcome decode_capture(Card &c, const Request &rq, const ParamPayload &p, bool take);
Outcome decode_event(Card &c, const Request &rq, const ParamPayload &p, bool take);
Outcome decode_segment(Card &c, const Request &rq, const ParamPayload &p, bool take);
Outcome decode_contour(Card &c, const Request &rq, bool take);
// Service channels 2, 3, 14 and 15 (service_channels.cpp).
bool is_service_channel(std::uint8_t channel);
Outcome service_request(Card &c, const Request &rq, bool take);

// Puts an entry that only keeps its place (finishes at once) into FIFO f, or
// does nothing for f = -1; false when the FIFO is full.
bool queue_placeholder(Card &c, int f);

}  // namespace qelemu
