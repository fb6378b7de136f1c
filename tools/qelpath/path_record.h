// The path record that qelemu --path writes: one line per segment a card took,
//   card=3 seq=2 fifo=2 kind=arc-line slots=0,1 end=100,200 centre=50,0 dir=1 vel=5 endvel=0 axes=1,0 abs=1,0
//     t=12.5 v=0.25 vend=0 acc=0.01
// key=value fields in this order (centre and dir for arc-lines only, vel and
// endvel for segments with velocities only, axes and abs in records that
// carry them, t, v, vend and acc in the records of a card that moves); keys
// after those are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::tools {

enum class SegmentKind { kLine, kArcLine };

struct Segment {
  int card = 0;
  std::int64_t seq = 0;
  int fifo = 2;
  SegmentKind kind = SegmentKind::kLine;
  std::vector<std::int32_t> end;  // pos[0 .. slots-1] as sent
  std::int32_t centre0 = 0, centre1 = 0;
  bool ccw = false;  // dir=1: the interpreter's G03
  std::optional<std::int32_t> vel, end_vel;
  // The card axis each slot drives (-1: none of the card's) and whether its
  // value is absolute.  Records without them: slot k drives axis k, absolute.
  std::vector<std::int32_t> axes;
  std::vector<bool> absolute;
  // What a card that moves ran it at: card time of its start (ms), cruise and
  // end velocity after the feed ratio (counts per ms), path acceleration
  // (counts per ms², 0: no limit).
  struct Run {
    double t = 0, v = 0, vend = 0, acc = 0;
  };
  std::optional<Run> run;
};

// The card axis slot k of s drives (-1: none), and whether it is absolute;
// beyond the record's own: axis k, absolute.
int SlotAxisOf(const Segment &s, std::size_t k);
bool SlotAbsolute(const Segment &s, std::size_t k);

// A finite decimal number of at least `min` (no leading '+', no locale): the
// decimals of the records and logs of a card that moves.
bool ReadReal(std::string_view text, double min, double *out);

// Bounds on what a record may hold.
inline constexpr std::size_t kMaxLineLength = 1024;
inline constexpr std::size_t kMaxSegments = 1000000;
inline constexpr std::size_t kMaxSlots = 16;

// One record line; on failure no value and *reason says what is wrong.
std::optional<Segment> ParsePathLine(std::string_view line, std::string *reason);

struct RecordError {
  std::size_t line = 0;  // 1-based
  std::string reason;
};

// The next line of a record file or motion log that is not blank, taken off
// the front of *text: LF ends a line and a CR before it is dropped (qelemu
// writes LF).  *number counts every line taken, blank ones too; false at the
// end of the text.
bool NextRecordLine(std::string_view *text, std::string_view *line, std::size_t *number);

// The readers' refusal of a line: sets *reason, gives false.
inline bool Refused(std::string *reason, std::string text) {
  *reason = std::move(text);
  return false;
}

// Every line of a record (blank lines are skipped).  False at the first bad
// line, with its number and reason in *error.
bool ParsePathRecord(std::string_view text, std::vector<Segment> *segments, RecordError *error);

}  // namespace qel::tools
