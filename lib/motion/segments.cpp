// Path segments, contour data and FIFO control.
#include "motion/segments.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "link/exchange.h"
#include "link/guard.h"
#include "link/registers.h"
#include "link/request.h"
#include "params/params.h"

namespace qel::motion {
namespace {

using link::Payload;
using link::Request;

// What a segment carries besides its slots.
struct Velocities {
  std::int32_t vel, end_vel;
};
struct ArcTail {
  std::int32_t centre0, centre1, dir;
};

// The slot count's field in a segment command word.
constexpr std::uint16_t kSlotCountMask = 0x1F;
// The arc direction word: any nonzero dir is sent as all ones.
constexpr std::uint16_t kDirWord[2] = {0x0000, 0xFFFF};

std::uint32_t Bits(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// One segment request: command word (kind | slot count), then the velocities
// if any, the slots, and the arc tail if any; one frame into FIFO 2 or 3.
std::int32_t QueueSegment(QELCard &card, std::uint16_t kind, const Velocities *vel, std::int32_t count,
                          const std::int32_t *pos, const ArcTail *arc, std::int32_t fifo) {
  std::uint8_t channel = 0;
  if (!SegmentFifo(fifo) || !link::ChannelOfFifo(fifo, &channel)) return QEL_EFIFO;
  if (count < 0 || count > card.axis_count - 1 || count > kMaxSlots) return QEL_EINVAL;

  return link::Locked(card, [&] {
    Request rq(card, Payload::kParameter,
               static_cast<std::uint16_t>(kind | (static_cast<std::uint16_t>(count) & kSlotCountMask)));
    if (vel != nullptr) {
      rq.Put32(Bits(vel->vel));
      rq.Put32(Bits(vel->end_vel));
    }
    for (std::int32_t k = 0; k < count; ++k) rq.Put32(Bits(pos[k]));
    if (arc != nullptr) {
      rq.Put32(Bits(arc->centre0));
      rq.Put32(Bits(arc->centre1));
      rq.Put(kDirWord[arc->dir != 0]);
    }
    return rq.Exchange(channel);
  });
}

// Channel of a contour frame: the contour channel, or card FIFO 2 or 3.
bool ContourChannel(std::int32_t fifo, std::uint8_t *channel) {
  if (fifo == kContourFifo) {
    *channel = link::kChannelContour;
    return true;
  }
  return SegmentFifo(fifo) && link::ChannelOfFifo(fifo, channel);
}

// The immediate 16-bit writes of 0 (axis 0) that reset the queue of a FIFO
// selector, in order; 0 ends a list.  For card FIFO 1..3 the first write
// clears the low word of that FIFO's wait time-out.
constexpr std::array<std::array<std::int16_t, 2>, 5> kClearWrites = {{
    {reg::kQueueImmediate.number, 0},                           // 0: immediate
    {reg::kWaitFifo1.timeout.number, reg::kQueueFifo1.number},  // 1: card FIFO 1
    {reg::kWaitFifo2.timeout.number, reg::kQueueFifo2.number},  // 2: card FIFO 2
    {reg::kWaitFifo3.timeout.number, reg::kQueueFifo3.number},  // 3: card FIFO 3
    {reg::kQueueContour.number, 0},                             // 4: contour channel
}};

}  // namespace

bool SegmentFifo(std::int32_t fifo) { return fifo == 2 || fifo == 3; }

std::int32_t AddLineN(QELCard &card, const LineNRecord &r, std::int32_t fifo) {
  return QueueSegment(card, link::kCommandLine, nullptr, r.count, r.pos, nullptr, fifo);
}

std::int32_t AddLineNWithVel(QELCard &card, const LineNWithVelRecord &r, std::int32_t fifo) {
  const Velocities v{r.vel, r.endVel};
  return QueueSegment(card, link::kCommandLineWithVel, &v, r.count, r.pos, nullptr, fifo);
}

std::int32_t AddArcLine(QELCard &card, const ArcLineRecord &r, std::int32_t fifo) {
  const ArcTail arc{r.centre0, r.centre1, r.dir};
  return QueueSegment(card, link::kCommandArcLine, nullptr, r.count, r.pos, &arc, fifo);
}

std::int32_t AddArcLineWithVel(QELCard &card, const ArcLineWithVelRecord &r, std::int32_t fifo) {
  const Velocities v{r.vel, r.endVel};
  const ArcTail arc{r.centre0, r.centre1, r.dir};
  return QueueSegment(card, link::kCommandArcLineWithVel, &v, r.count, r.pos, &arc, fifo);
}

std::int32_t PutContourData(QELCard &card, const std::uint16_t *words, std::int32_t count,
                            std::int32_t fifo) {
  std::uint8_t channel = 0;
  if (!ContourChannel(fifo, &channel)) return QEL_EFIFO;
  const std::uint16_t n = params::Low16(count);
  if (n > kMaxContourWords) return QEL_ERANGE;
  if (n > 0 && words == nullptr) return QEL_EINVAL;

  return link::Locked(card, [&] {
    // No words: the empty contour frame, whose header announces no payload.
    Request rq(card, n == 0 ? Payload::kRaw : Payload::kContour);
    for (std::uint16_t i = 0; i < n; ++i) rq.Put(words[i]);
    return rq.Exchange(channel);
  });
}

bool ClearableFifo(std::int32_t fifo) {
  return fifo >= 0 && fifo < static_cast<std::int32_t>(kClearWrites.size());
}

std::int32_t ClearFIFO(QELCard &card, std::int32_t fifo) {
  if (!ClearableFifo(fifo)) return QEL_EINVAL;
  // Every write is made (each locks by itself); a failed one is not hidden
  // by a later success.
  std::int32_t status = QEL_OK;
  for (const std::int16_t address : kClearWrites[static_cast<std::size_t>(fifo)]) {
    if (address == 0) break;
    const std::int32_t s = params::WriteSingle(card, address, 0, 1, 0, 0);
    if (status == QEL_OK) status = s;
  }
  return status;
}

}  // namespace qel::motion

// ---- Exports -------------------------------------------------------------------

namespace {

using namespace qel::motion;
using qel::link::WithCard;

// A segment export: handle (QEL_EHANDLE), FIFO selector (QEL_EFIFO), then the
// record (QEL_EINVAL when missing), then the internal form.
template <class Record, class Add>
int32_t Segment(QELHandle handle, const Record *record, int32_t fifo, Add add) {
  return WithCard(handle, [&](QELCard &card) -> int32_t {
    if (!SegmentFifo(fifo)) return QEL_EFIFO;
    if (record == nullptr) return QEL_EINVAL;
    return add(card, *record, fifo);
  });
}

}  // namespace

extern "C" QEL_API int32_t QEL_AddLineN(QELHandle handle, const LineNRecord *record, int32_t fifo) {
  return Segment(handle, record, fifo, AddLineN);
}

extern "C" QEL_API int32_t QEL_AddLineNWithVel(QELHandle handle, const LineNWithVelRecord *record,
                                               int32_t fifo) {
  return Segment(handle, record, fifo, AddLineNWithVel);
}

extern "C" QEL_API int32_t QEL_AddArcLine(QELHandle handle, const ArcLineRecord *record, int32_t fifo) {
  return Segment(handle, record, fifo, AddArcLine);
}

extern "C" QEL_API int32_t QEL_AddArcLineWithVel(QELHandle handle, const ArcLineWithVelRecord *record,
                                                 int32_t fifo) {
  return Segment(handle, record, fifo, AddArcLineWithVel);
}

namespace {

// The record of a convenience form: an arc on slots 0 and 1, with the linear
// slot 2 of a spiral when pos has three values.
template <class Record>
Record ArcRecord(std::initializer_list<int32_t> pos, int32_t centre0, int32_t centre1, int32_t dir) {
  Record r{};
  r.count = static_cast<int32_t>(pos.size());
  std::copy(pos.begin(), pos.end(), r.pos);
  r.centre0 = centre0;
  r.centre1 = centre1;
  r.dir = dir;
  return r;
}

ArcLineWithVelRecord WithVel(ArcLineWithVelRecord r, int32_t vel, int32_t end_vel) {
  r.vel = vel;
  r.endVel = end_vel;
  return r;
}

}  // namespace

extern "C" QEL_API int32_t QEL_AddArc(QELHandle handle, int32_t pos0, int32_t pos1, int32_t centre0,
                                      int32_t centre1, int32_t dir, int32_t fifo) {
  const auto r = ArcRecord<ArcLineRecord>({pos0, pos1}, centre0, centre1, dir);
  return Segment(handle, &r, fifo, AddArcLine);
}

extern "C" QEL_API int32_t QEL_AddArcWithVel(QELHandle handle, int32_t vel, int32_t endVel, int32_t pos0,
                                             int32_t pos1, int32_t centre0, int32_t centre1, int32_t dir,
                                             int32_t fifo) {
  const auto r = WithVel(ArcRecord<ArcLineWithVelRecord>({pos0, pos1}, centre0, centre1, dir), vel, endVel);
  return Segment(handle, &r, fifo, AddArcLineWithVel);
}

extern "C" QEL_API int32_t QEL_AddSpiral(QELHandle handle, int32_t pos0, int32_t pos1, int32_t pos2,
                                         int32_t centre0, int32_t centre1, int32_t dir, int32_t fifo) {
  const auto r = ArcRecord<ArcLineRecord>({pos0, pos1, pos2}, centre0, centre1, dir);
  return Segment(handle, &r, fifo, AddArcLine);
}

extern "C" QEL_API int32_t QEL_AddSpiralWithVel(QELHandle handle, int32_t vel, int32_t endVel, int32_t pos0,
                                                int32_t pos1, int32_t pos2, int32_t centre0, int32_t centre1,
                                                int32_t dir, int32_t fifo) {
  const auto r =
      WithVel(ArcRecord<ArcLineWithVelRecord>({pos0, pos1, pos2}, centre0, centre1, dir), vel, endVel);
  return Segment(handle, &r, fifo, AddArcLineWithVel);
}

extern "C" QEL_API int32_t QEL_PutContourData(QELHandle handle, const uint16_t *words, int32_t count,
                                              int32_t fifo) {
  return WithCard(handle, [&](QELCard &card) { return PutContourData(card, words, count, fifo); });
}

extern "C" QEL_API int32_t QEL_ClearFIFO(QELHandle handle, int32_t fifo) {
  if (!ClearableFifo(fifo)) return QEL_EINVAL;  // checked before the handle
  return WithCard(handle, [&](QELCard &card) { return ClearFIFO(card, fifo); });
}

extern "C" QEL_API int32_t QEL_StartIFIFO(QELHandle handle) {
  // The interpolation start: one word 0 on the register-selection channel.
  return WithCard(handle, [&](QELCard &card) {
    std::uint16_t word = 0;
    return qel::link::ServiceTransaction(card, qel::link::kChannelRegisterSelect, &word, 1,
                                         qel::link::ServiceMode::kSend);
  });
}
