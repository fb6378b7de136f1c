// One emulated card: its parameter store, its three command FIFOs, its path,
// what it was told (segments, contour words, event tables, FIFO clears) and
// its capture queues. Shared by the files of the card model; not public.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qelemu/emulator.h"
#include "service.h"

namespace qelemu {

constexpr int kParamCount = 1024;
constexpr int kMaxAxes = 16;
constexpr int kFifoCount = 3;
constexpr std::size_t kFifoCapacity = 4096;
constexpr std::uint64_t kMask48 = 0xFFFF'FFFF'FFFFull;
// A 48-bit parameter value (the low 48 bits of v) as a signed number.
constexpr std::int64_t sign_extend48(std::uint64_t v) {
  v &= kMask48;
  if (v & 0x8000'0000'0000ull) v |= ~kMask48;
  return static_cast<std::int64_t>(v);
}
constexpr std::uint16_t kMarker = 0xFFA5;

// Status word bits.
constexpr std::uint16_t kStatusRetry = 0x0001;    // refused, may be sent again
constexpr std::uint16_t kStatusRefused = 0x0002;  // refused for good

// Channel bytes.
constexpr std::uint8_t kChanImmediate = 0;
constexpr std::uint8_t kChanFifo1 = 1;
constexpr std::uint8_t kChanFifo2 = 9;
constexpr std::uint8_t kChanFifo3 = 10;
constexpr std::uint8_t kChanContour = 4;

// FIFO 1..3 as an index 0..2 for channel 1, 9, 10; -1 for any other channel.
int fifo_index_of_channel(std::uint8_t channel);

struct Card;

// How a FIFO entry goes on after a step: it holds until a card time, or while
// a condition lasts, or both (whichever ends first). An entry whose step
// gives no hold has finished.
struct Hold {
  std::optional<std::uint64_t> until;
  std::function<bool(const Card &)> holds_while;
};

// What an entry is, as far as the path looks ahead through its FIFO: one
// that passes at once (a plain parameter write, a placeholder), a segment, or
// anything else (a wait).
enum class EntryKind { kOther, kPasses, kSegment };

// One FIFO entry. `step` is called when the entry reaches the front of its
// FIFO and again each time its hold ends, until it gives no hold.
struct Entry {
  std::function<std::optional<Hold>(Card &, std::uint64_t now)> step;
  EntryKind kind = EntryKind::kOther;
};

struct Fifo {
  std::deque<Entry> entries;  // the front one may be holding
  std::optional<Hold> hold;   // the front entry's hold
};

// Where a segment goes, as the card runs it: the card axis of each slot
// (-1: none of the card's), where each slot starts and ends (counts), and for
// an arc-line the arc of slots 0 and 1 about its centre (the other slots move
// in proportion). `length` is the path length in counts.
struct Geometry {
  std::size_t slots = 0;
  std::array<int, kMaxAxes> axes{};
  std::array<double, kMaxAxes> from{}, to{};
  bool arc = false;
  double cx = 0, cy = 0;  // centre
  double r0 = 0, r1 = 0;  // radius at the start and at the end
  double a0 = 0;          // angle of the start about the centre
  double turn = 0;        // angle swept, counter-clockwise positive
  double length = 0;
  // Slot positions (out[k]) and the unit tangent (d/ds) at distance s along.
  void point(double s, std::array<double, kMaxAxes> &out) const;
  void tangent(double s, std::array<double, kMaxAxes> &out) const;
};

// A segment as the kinematic path runs it (velocities in counts per ms after
// the feed ratio, acceleration in counts per ms squared; 0: no limit).
struct Move {
  std::uint64_t seq = 0;
  Geometry g;
  double vel = 0, end_vel = 0, acc = 0;
  double timed_ms = -1;  // >= 0: a segment without a velocity, run in this time
  double s = 0;          // distance done
  bool underrun = false;
};

// One FIFO's path (FIFO 2 and FIFO 3 each run one): the move it runs and the
// path velocity.
struct PathRun {
  std::optional<Move> move;
  double v = 0;
  bool moved = false;                       // a move has run since power-on
  std::array<double, kMaxAxes> exit_vel{};  // axis velocities at the end of the last move
};

// The path: segments of FIFOs 2 and 3 and the interpolation start.
struct Path {
  PathTiming timing;
  bool started = false;          // the interpolation start has been received
  std::uint64_t taken = 0;       // segments taken since power-on
  std::deque<Segment> segments;  // the latest kRecordLimit segments taken, in arrival order
  // Timing by velocity: where each card axis stands after the segments run so
  // far (counts), and the fraction of a ms the last one left over.
  std::array<std::int64_t, kMaxAxes> at{};
  double carry_ms = 0;
  // The actual position of each card axis (counts) and the kinematic runs.
  std::array<double, kMaxAxes> actual{};
  std::array<PathRun, 2> runs;
  double clock = 0;  // card time in ms, with the fraction the path has reached
  std::optional<double> first_start;
  double last_end = 0;
  std::uint64_t underruns = 0, done = 0;
  double max_dv = 0;
  bool held = false;  // the feed override stood at 0 at the last period
  // Lines for the path record and the motion log, written out by the
  // emulator outside its lock; only gathered while a log is set.
  bool recording = false, logging_motion = false;
  std::vector<std::string> record_lines, motion_lines;
};

// Appends a record, forgetting the oldest beyond kRecordLimit.
template <class T>
void keep_record(std::deque<T> &records, T record) {
  records.push_back(std::move(record));
  while (records.size() > kRecordLimit) records.pop_front();
}

struct Card {
  int id = 0;
  int axes = 4;
  std::uint16_t model = 0;
  std::uint16_t firmware = 0;
  std::vector<std::uint64_t> store;  // [axis * 1024 + address], 48 bits each
  std::array<Fifo, kFifoCount> fifos;
  std::uint64_t requests = 0;
  Path path;
  std::deque<ContourData> contour;  // the latest kRecordLimit of each
  std::deque<EventTable> event_tables;
  std::array<std::uint64_t, 5> clears{};                                   // per FIFO selector 0..4
  std::array<std::deque<std::int32_t>, kMaxAxes> captures;                 // values waiting, per axis
  std::shared_ptr<ServicePort> service = std::make_shared<ServicePort>();  // registers and serial flash

  std::uint64_t &at(int address, int axis) {
    return store[static_cast<std::size_t>(axis) * kParamCount + address];
  }
  std::uint64_t at(int address, int axis) const {
    return store[static_cast<std::size_t>(axis) * kParamCount + address];
  }
};

// The decoded fixed part of a request frame whose header has been checked.
struct Request {
  int card = 0;  // card ID from the destination address
  std::uint8_t seq = 0;
  std::uint8_t channel = 0;
  std::uint8_t words = 0;        // payload words in the request
  std::uint8_t reply_words = 0;  // payload words asked back
  std::size_t frame_words = 0;   // words the frame holds from the payload on (padding included)
  const std::uint8_t *payload = nullptr;
  std::uint16_t word(std::size_t i) const {
    return static_cast<std::uint16_t>(payload[2 * i] | (payload[2 * i + 1] << 8));
  }
  // A 32-bit value in two words, low word first.
  std::int32_t word32(std::size_t i) const {
    return static_cast<std::int32_t>(std::uint32_t{word(i)} | (std::uint32_t{word(i + 1)} << 16));
  }
};

// Outcome of decoding and carrying out one request.
struct Outcome {
  std::uint16_t status = 0;
  std::vector<std::uint16_t> payload;
  bool is_read = false;  // a parameter read reply (for the short-reply fault)
};
inline Outcome refusal(std::uint16_t status = kStatusRefused) { return {status, {}, false}; }

}  // namespace qelemu
