// Routes a request by channel byte, then by the request kind in the top three
// bits of the command word.  The wire reference: docs/protocol.md, sections
// 2-4; the kinds' own layouts in 6-9.
#include "../fifo.h"
#include "requests.h"

namespace qelemu {
namespace {

using Decoder = Outcome (*)(Card &, const Request &, const ParamPayload &, bool);
constexpr Decoder kDecoders[8] = {
    decode_read,     // 0x0000 parameter read
    decode_capture,  // 0x2000 capture data read
    decode_write,    // 0x4000 parameter write, bit write
    decode_event,    // 0x6000 event installation
    decode_segment,  // 0x8000 line
    decode_segment,  // 0xA000 arc-line
    decode_segment,  // 0xC000 line with velocities
    decode_segment,  // 0xE000 arc-line with velocities
};

// Word 0 N, word 1 the marker, word 2 the command word, data, and the sum of
// words 1..N. The length word is the payload word count plus 256 times the
// reply word count. A payload of more than 255 words (a table of 32 events
// has 260) does not fit the low byte: its length word is then the whole
// payload word count (0x0104 for 260 words), it asks nothing back, and the
// frame must hold that many words.
Outcome parameter_request(Card &c, const Request &request, bool take) {
  if (request.frame_words < 4) return refusal();
  ParamPayload p;
  p.n = request.word(0);
  Request rq = request;
  if (p.n + 2 > 0xFF) {
    const std::size_t length_word = rq.words | (std::size_t{rq.reply_words} << 8);
    if (p.n + 2 != length_word || p.n + 2 > rq.frame_words) return refusal();
    rq.reply_words = 0;
  } else if (rq.words < 4 || p.n + 2 != rq.words) {
    return refusal();
  }
  unsigned sum = 0;
  for (std::size_t i = 1; i <= p.n; ++i) sum += rq.word(i);
  if (static_cast<std::uint16_t>(sum) != rq.word(p.n + 1)) return refusal(kStatusRetry);
  if (rq.word(1) != kMarker) return refusal();
  p.command = rq.word(2);
  p.fifo = fifo_index_of_channel(rq.channel);
  return kDecoders[p.command >> 13](c, rq, p, take);
}

}  // namespace

int fifo_index_of_channel(std::uint8_t channel) {
  switch (channel) {
    case kChanFifo1:
      return 0;
    case kChanFifo2:
      return 1;
    case kChanFifo3:
      return 2;
    default:
      return -1;
  }
}

bool queue_placeholder(Card &c, int f) {
  if (f < 0) return true;
  return push_entry(
      c, f,
      Entry{[](Card &, std::uint64_t) -> std::optional<Hold> { return std::nullopt; }, EntryKind::kPasses});
}

Outcome dispatch(Card &c, const Request &rq, bool take) {
  const std::uint8_t ch = rq.channel;
  if (is_service_channel(ch)) return service_request(c, rq, take);
  if (ch == kChanContour) return decode_contour(c, rq, take);
  const int fifo = fifo_index_of_channel(ch);
  if (ch != kChanImmediate && fifo < 0) return refusal();  // unknown channel
  // FIFOs 2 and 3 also take contour words: a payload without the marker.
  if (fifo >= 1 && !(rq.words >= 2 && rq.word(1) == kMarker)) return decode_contour(c, rq, take);
  return parameter_request(c, rq, take);
}

}  // namespace qelemu
