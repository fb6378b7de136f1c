// Contour data on the contour channel and on FIFOs 2 and 3: word count N, the
// N contour words, their sum (no marker, no command word). An empty payload
// (no words at all) is an empty contour block. In a FIFO the block takes its
// place like any entry.
#include "requests.h"

namespace qelemu {

Outcome decode_contour(Card &c, const Request &rq, bool take) {
  ContourData block;
  block.fifo = rq.channel == kChanContour ? 4 : fifo_index_of_channel(rq.channel) + 1;
  if (rq.reply_words != 0) return refusal();
  if (rq.words > 0) {
    const std::size_t n = rq.word(0);
    if (n + 2 != rq.words) return refusal();
    unsigned sum = 0;
    for (std::size_t i = 1; i <= n; ++i) {
      block.words.push_back(rq.word(i));
      sum += rq.word(i);
    }
    if (static_cast<std::uint16_t>(sum) != rq.word(n + 1)) return refusal(kStatusRetry);
  }
  if (!take) return {};
  if (block.fifo != 4 && !queue_placeholder(c, block.fifo - 1)) return refusal(kStatusRetry);
  keep_record(c.contour, std::move(block));
  return {};
}

}  // namespace qelemu
