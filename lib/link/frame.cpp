/*
 * Builds the fixed parts of a request header and checks a received frame against the request it
 * should answer. A caller writes the addresses and places the sequence byte itself. FinishHeader
 * then adds channel, length and the checksum over the first nine words. CheckReply tests
 * EtherType, sequence, addresses and checksum in that order and returns the code of the first test
 * that fails.
 */
#include "link/frame.h"

namespace qel::link {

std::uint16_t WordSum(const std::uint8_t *p, std::size_t words) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < words; ++i) sum += GetWord(p + 2 * i);
  // Carries past 16 bits are dropped: words 0xFFFF and 0x0002 sum to 0x0001.
  return static_cast<std::uint16_t>(sum);
}

void WriteRequestAddresses(std::uint8_t *frame, std::int32_t card_id) {
  frame[kDestinationAt] = static_cast<std::uint8_t>(card_id & kCardIdMask);
  for (int i = 0; i < 5; ++i) frame[kDestinationAt + 1 + i] = kCardAddressTail[i];
  for (int i = 0; i < 6; ++i) frame[kSourceAt + i] = 0xFF;
  frame[kEtherTypeAt] = kRequestEtherType[0];
  frame[kEtherTypeAt + 1] = kRequestEtherType[1];
}

bool ChannelOfFifo(std::int32_t fifo, std::uint8_t *channel) {
  static constexpr std::uint8_t kChannels[4] = {0, 1, 9, 10};
  if (fifo < 0 || fifo > 3) return false;
  *channel = kChannels[fifo];
  return true;
}

void FinishHeader(std::uint8_t *frame, std::uint8_t channel, std::size_t reply_words,
                  std::size_t payload_words) {
  frame[kChannelAt] = channel;
  // Example: 6 payload words and 2 reply words give 6 + 512 = 0x0206, stored as 0x06 then 0x02.
  PutWord(frame + kLengthAt, static_cast<std::uint16_t>((payload_words + 256 * reply_words) & 0xFFFF));
  PutWord(frame + kHeaderSumAt, WordSum(frame, kHeaderSumWords));
}

int CheckReply(const std::uint8_t *frame, std::size_t len, std::int32_t card_id, std::uint8_t sequence) {
  if (len < kEtherTypeAt + 2 || frame[kEtherTypeAt] != kReplyEtherType[0] ||
      frame[kEtherTypeAt + 1] != kReplyEtherType[1])
    return 3;
  if (len < kSequenceAt + 1 || frame[kSequenceAt] != sequence) return 2;
  for (int i = 0; i < 6; ++i) {
    if (frame[kDestinationAt + i] != 0xFF) return 1;
  }
  if (frame[kSourceAt] != static_cast<std::uint8_t>(card_id & kCardIdMask)) return 1;
  for (int i = 0; i < 5; ++i) {
    if (frame[kSourceAt + 1 + i] != kCardAddressTail[i]) return 1;
  }
  if (len < kHeaderBytes || WordSum(frame, kHeaderSumWords) != GetWord(frame + kHeaderSumAt)) return 0;
  return -1;
}

}  // namespace qel::link
