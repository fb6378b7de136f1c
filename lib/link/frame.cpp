#include "link/frame.h"

namespace qel::link {

std::uint16_t WordSum(const std::uint8_t *p, std::size_t words) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < words; ++i) sum += GetWord(p + 2 * i);
  return static_cast<std::uint16_t>(sum);
}

void WriteRequestAddresses(std::uint8_t *frame, std::int32_t card_id) {
  frame[0] = static_cast<std::uint8_t>(card_id & 0x3F);
  for (int i = 0; i < 5; ++i) frame[1 + i] = kCardAddressTail[i];
  for (int i = 6; i < 12; ++i) frame[i] = 0xFF;
  frame[12] = 0xBA;
  frame[13] = 0xDC;
}

bool ChannelOfFifo(std::int32_t fifo, std::uint8_t *channel) {
  static constexpr std::uint8_t kChannels[4] = {0, 1, 9, 10};
  if (fifo < 0 || fifo > 3) return false;
  *channel = kChannels[fifo];
  return true;
}

void FinishHeader(std::uint8_t *frame, std::uint8_t channel, std::uint8_t reply_words,
                  std::uint8_t payload_words) {
  frame[15] = channel;
  frame[16] = payload_words;
  frame[17] = reply_words;
  PutWord(frame + 18, WordSum(frame, 9));
}

int CheckReply(const std::uint8_t *frame, std::size_t len, std::int32_t card_id, std::uint8_t sequence) {
  if (len < 14 || frame[12] != 0xA5 || frame[13] != 0x5A) return 3;
  if (len < 15 || frame[14] != sequence) return 2;
  for (int i = 0; i < 6; ++i) {
    if (frame[i] != 0xFF) return 1;
  }
  if (frame[6] != static_cast<std::uint8_t>(card_id & 0x3F)) return 1;
  for (int i = 0; i < 5; ++i) {
    if (frame[7 + i] != kCardAddressTail[i]) return 1;
  }
  if (len < kHeaderBytes || WordSum(frame, 9) != GetWord(frame + 18)) return 0;
  return -1;
}

}  // namespace qel::link
