// Event tables and capture reads.
#include "motion/events.h"

#include <algorithm>
#include <array>

#include "link/exchange.h"
#include "link/registers.h"
#include "link/request.h"
#include "params/params.h"

namespace qel::motion {
namespace {

using link::Payload;
using link::Request;

// Base of the event word for each event kind (bits 14-12, 10, 3 and 2).
constexpr std::array<std::uint16_t, 34> kKindBase = {
    0x0000, 0x0400, 0x0004, 0x0404, 0x1000, 0x1400, 0x1004, 0x1404, 0x2000, 0x2400, 0x2004, 0x2404,
    0x2008, 0x2408, 0x200C, 0x240C, 0x3000, 0x3004, 0x3008, 0x3400, 0x3404, 0x3408, 0x4000, 0x4400,
    0x4008, 0x4408, 0x6000, 0x6400, 0x6008, 0x6408, 0x7000, 0x7400, 0x7008, 0x7408,
};
// Mask of the event word for each condition (bits 15, 11-8, 1 and 0).
constexpr std::array<std::uint16_t, 15> kConditionMask = {
    0x8000, 0x0A02, 0x0A00, 0x0B00, 0x0900, 0x0B01, 0x0901, 0x0900,
    0x0202, 0x0200, 0x0300, 0x0100, 0x0301, 0x0101, 0x0100,
};
// Axes an event record may name.
constexpr std::int16_t kMaxEventAxis = 15;

bool EventAxis(std::int16_t axis) { return axis >= 0 && axis <= kMaxEventAxis; }

// A record's checks in their order: axis1, axis2, cond, kind.
bool ValidEvent(const EventRecord &e) {
  std::uint16_t word = 0;
  return EventAxis(e.axis1) && EventAxis(e.axis2) && EventWord(e.kind, e.cond, &word);
}

std::uint16_t Bits(std::int16_t v) { return static_cast<std::uint16_t>(v); }

// The capture request reads this parameter of the axis, 32 bits per value.
constexpr std::uint16_t kCaptureParameter = reg::kCaptureValue.number;
constexpr unsigned kCaptureWidth = reg::kCaptureValue.width;

}  // namespace

bool EventWord(std::int16_t kind, std::int16_t cond, std::uint16_t *word) {
  if (kind < 0 || static_cast<std::size_t>(kind) >= kKindBase.size()) return false;
  if (cond < 0 || static_cast<std::size_t>(cond) >= kConditionMask.size()) return false;
  *word = static_cast<std::uint16_t>(kKindBase[static_cast<std::size_t>(kind)] |
                                     kConditionMask[static_cast<std::size_t>(cond)]);
  return true;
}

std::int32_t InstallEvent(QELCard &card, const EventRecord *events, std::int32_t count, std::int32_t fifo) {
  std::uint8_t channel = 0;
  if (!link::ChannelOfFifo(fifo, &channel)) return QEL_EFIFO;
  const std::uint16_t n = params::Low16(count);
  if (n > kMaxEvents) return QEL_EINVAL;
  if (n > 0 && events == nullptr) return QEL_EINVAL;
  if (!std::all_of(events, events + n, ValidEvent)) return QEL_EINVAL;

  return link::Locked(card, [&] {
    Request rq(card, Payload::kParameter, static_cast<std::uint16_t>(link::kCommandEvent | n));
    for (std::uint16_t j = 0; j < n; ++j) {
      const EventRecord &e = events[j];
      std::uint16_t word = 0;
      EventWord(e.kind, e.cond, &word);
      rq.Put(word);
      rq.Put(Bits(e.param1));
      rq.Put(Bits(e.axis1));
      rq.Put48(static_cast<std::uint64_t>(e.value));
      rq.Put(Bits(e.param2));
      rq.Put(Bits(e.axis2));
    }
    // 32 records make 260 payload words: the length word then carries 0x0104
    // (payload words + 256 x reply words, modulo 65536), and the card takes
    // the table's size from payload word 0 and the frame length.
    return rq.Exchange(channel);
  });
}

std::int32_t GetCapData(QELCard &card, std::int32_t count, std::int32_t *data, std::int32_t *received,
                        std::int32_t *waiting, std::int32_t axis) {
  if (axis < 0 || axis >= card.axis_count) return QEL_EAXIS;
  if (count < 1 || data == nullptr || received == nullptr || waiting == nullptr) return QEL_EINVAL;
  const auto ax = static_cast<std::uint16_t>(axis);
  if (!params::ItemEncodable(kCaptureParameter, ax)) return QEL_EINVAL;
  const auto asked = static_cast<std::size_t>(std::min(count, kMaxCaptureValues));

  return link::Locked(card, [&] {
    Request rq(card, Payload::kParameter,
               static_cast<std::uint16_t>(link::kCommandCapture | (asked & link::kCommandCountMask)));
    rq.Put(params::ItemHeaderWord(kCaptureParameter, ax, kCaptureWidth));
    // The reply: M (the values the card holds), room for `asked` values of
    // two words each, and a checksum.
    const std::size_t reply_words = 2 * asked + 2;
    const std::size_t length = rq.Finish(link::kChannelImmediate, reply_words);
    std::size_t taken = 0, left = 0;
    const std::int32_t status =
        link::Exchange(card, length, link::kCaptureReadRules, [&](const std::uint8_t *p, std::size_t bytes) {
          // A reply shorter than asked for is refused, never read past its end.
          if (bytes < 2 * reply_words) return false;
          const std::uint16_t held = link::GetWord(p);
          const std::size_t n = std::min<std::size_t>(held, asked);
          // The checksum closes the value area that was asked for (word
          // 2N + 1) and sums M and the values taken.
          const std::size_t checksum_at = reply_words - 1;
          if (link::WordSum(p, 1 + 2 * n) != link::GetWord(p + 2 * checksum_at)) return false;
          for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t lo = link::GetWord(p + 2 * (1 + 2 * i));
            const std::uint32_t hi = link::GetWord(p + 2 * (2 + 2 * i));
            data[i] = static_cast<std::int32_t>(lo | (hi << 16));
          }
          taken = n;
          left = held - n;
          return true;
        });
    if (status == QEL_OK) {
      *received = static_cast<std::int32_t>(taken);
      *waiting = static_cast<std::int32_t>(left);
    }
    return status;
  });
}

}  // namespace qel::motion

// ---- Exports -------------------------------------------------------------------

extern "C" QEL_API int32_t QEL_InstallEvent(QELHandle handle, const EventRecord *events, int32_t count,
                                            int32_t fifo) {
  return qel::link::WithCard(
      handle, [&](QELCard &card) { return qel::motion::InstallEvent(card, events, count, fifo); });
}

extern "C" QEL_API int32_t QEL_GetCapData(QELHandle handle, int32_t count, int32_t *data, int32_t *received,
                                          int32_t *waiting, int32_t axis) {
  return qel::link::WithCard(handle, [&](QELCard &card) {
    return qel::motion::GetCapData(card, count, data, received, waiting, axis);
  });
}
