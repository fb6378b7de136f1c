// Card emulator: a software model of QEL motion-control cards that answers
// request frames as the cards do. It shares no code with the PC library on
// purpose: the frame handling here is written independently from the wire
// protocol description, so that each side checks the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelemu {

using Frame = std::vector<std::uint8_t>;

// Faults injected into the replies. Each count is the number of upcoming
// replies affected; it is decremented as the fault fires.
struct Faults {
  std::uint16_t status_word = 0;
  int status_count = 0;    // next K replies carry status_word
  int drop = 0;            // next K replies are not sent (the request is still executed)
  int bad_checksum = 0;    // next K replies get a corrupted header checksum
  int wrong_sequence = 0;  // next K replies carry a wrong sequence byte
  int late_duplicate = 0;  // next K replies are sent once more later, right before the following reply
  int short_reply =
      0;  // next K read replies are cut short (last value word and checksum missing, not padded)
  int foreign_frames = 0;  // persistent: this many foreign broadcast frames go out before every reply
};

// The fault counts set by name: `--NAME K` on the command line, `NAME K` on
// the control socket. The status fault (a word and a count) is set apart.
struct FaultCount {
  std::string_view name;
  int Faults::*count;
  int max;           // largest count taken
  const char *what;  // the argument, for messages
};
inline constexpr FaultCount kFaultCounts[] = {
    {"drop", &Faults::drop, std::numeric_limits<int>::max(), "count"},
    {"bad-checksum", &Faults::bad_checksum, std::numeric_limits<int>::max(), "count"},
    {"wrong-seq", &Faults::wrong_sequence, std::numeric_limits<int>::max(), "count"},
    {"late-duplicate", &Faults::late_duplicate, std::numeric_limits<int>::max(), "count"},
    {"short-reply", &Faults::short_reply, std::numeric_limits<int>::max(), "count"},
    {"foreign", &Faults::foreign_frames, 64, "frame count"},
};
inline const FaultCount *find_fault_count(std::string_view name) {
  for (const auto &fc : kFaultCounts)
    if (fc.name == name) return &fc;
  return nullptr;
}

// A path segment as the card took it from FIFO 2 or 3.
enum class SegmentKind { kLine, kArcLine };
struct Segment {
  std::uint64_t seq = 0;  // 1, 2, ... per card, in arrival order (also past kRecordLimit)
  int fifo = 2;           // card FIFO 2 or 3
  SegmentKind kind = SegmentKind::kLine;
  bool with_velocities = false;
  std::vector<std::int32_t> pos;          // end value of slot 0, 1, ...
  std::int32_t vel = 0, end_vel = 0;      // with velocities only
  std::int32_t centre0 = 0, centre1 = 0;  // arc-line only
  bool dir = false;                       // arc-line only: direction word 0xFFFF
  bool operator==(const Segment &) const = default;
};

// Contour words as taken, in arrival order: `fifo` is 2 or 3 for card FIFO 2
// or 3, and 4 for the contour channel.
struct ContourData {
  int fifo = 4;
  std::vector<std::uint16_t> words;
  bool operator==(const ContourData &) const = default;
};

// One record of an event table; `kind` and `cond` are decoded from the event
// word (for the two masks that two conditions share, the lower number).
struct EventEntry {
  std::uint16_t word = 0;
  int kind = 0;
  int cond = 0;
  std::int16_t param1 = 0;
  int axis1 = 0;
  std::int64_t value = 0;  // 48 bits, sign-extended
  std::int16_t param2 = 0;
  int axis2 = 0;
  bool operator==(const EventEntry &) const = default;
};
struct EventTable {
  int fifo = 0;  // 0 at once, 1..3 card FIFO
  std::vector<EventEntry> records;
  bool operator==(const EventTable &) const = default;
};

// What a card keeps of what it was told (segments, contour blocks, event
// tables), per kind: the latest kRecordLimit, older ones are forgotten (the
// segments' numbers go on).  Capture values: at most kCaptureLimit wait per
// axis; values fed beyond that are dropped, as a full capture queue does.
inline constexpr std::size_t kRecordLimit = 4096;
inline constexpr std::size_t kCaptureLimit = 0xFFFF;

// How the path runs. Each segment, once at the front of its FIFO, runs for
// segment_ms of card time (0: it finishes at once). With by_velocity a
// segment with velocities runs for its length divided by its velocity
// instead (card counts over counts per ms, the velocity sent x 65536), the
// fractions of a ms carried over to the next segment so that a stream of
// short segments drains its FIFO at the true rate; segments without a
// velocity, or with one of 0 or less, keep segment_ms. With hold_until_start
// the segments wait at the front of their FIFO until the interpolation start.
//
// With kinematic the card moves as a machine does (see "How the card moves"
// in docs/protocol.md): FIFO items run in order in card time, a segment
// starts when everything queued before it has run and runs a trapezoidal
// path-velocity profile; a segment without a velocity runs for segment_ms.
// The path record line is then written when a segment starts.
struct PathTiming {
  std::uint32_t segment_ms = 0;
  bool by_velocity = false;
  bool hold_until_start = false;
  bool kinematic = false;
};

// Parameters of the kinematic card (all 48 bits wide; the path ones on axis 0).
inline constexpr int kParamActualPosition = 900;  // per axis: where it stands, counts (read-only)
inline constexpr int kParamPathState = 901;       // PathState of FIFO 2's path (read-only)
// Idle: no segment runs; holding: the feed override is 0 and the path stands;
// running: anything else (braking into a hold included).
inline constexpr int kParamSegmentsDone = 902;    // segments finished on both paths (read-only)
inline constexpr int kParamFeedOverride = 903;    // percent, 0 (hold) .. 200; 100 at power-on
inline constexpr int kParamUnderruns = 904;       // underruns counted (read-only)
enum class PathState { kIdle = 0, kRunning = 1, kHolding = 2 };

// What the kinematic card did: card time from the first segment's start to
// the end of the last (ms), underruns, the largest velocity change of any
// axis at a junction (counts per ms), FIFO 2's path state, segments finished.
struct MotionStatus {
  double time_ms = 0;
  std::uint64_t underruns = 0;
  double max_dv = 0;
  PathState state = PathState::kIdle;
  std::uint64_t done = 0;
};
const char *path_state_name(PathState s);
// The answer of the control command `motion ID`, after "ok ".
std::string format_motion_status(const MotionStatus &m);

// How long a card takes to answer. A card takes up one request at a time, in
// the order they arrived; it carries the request out at once and its reply
// (with whatever faults add to it) goes out delay_us later, plus a random
// 0..jitter_us. A request that arrives while the card is busy waits its turn;
// at most kWaitingLimit wait per card, later ones are lost as on a card whose
// receive buffer is full. Every card has its own turn: one card's delay never
// holds another's replies.
struct ReplyTiming {
  std::uint32_t delay_us = 0;
  std::uint32_t jitter_us = 0;
  bool operator==(const ReplyTiming &) const = default;
};
inline constexpr std::size_t kWaitingLimit = 256;
inline constexpr std::uint32_t kMaxReplyDelayUs = 10'000'000;

// The serial flash behind a card's service channels 14 and 15.
struct FlashConfig {
  int signature = 18;              // 16..21: a part of 128 KiB, 256 KiB, ... 4 MiB (18: 512 KiB)
  std::string file;                // image: loaded when configured (if it exists), written by save_flash()
  std::uint32_t byte_busy_us = 0;  // the transfer busy bit stays set this long per byte sent on channel 15
  std::uint32_t program_us = 800;  // write in progress after a page program
  std::uint32_t sector_erase_us = 100'000;  // ... after a 64 KiB sector erase
  std::uint32_t chip_erase_us = 1'000'000;  // ... after a chip erase
};

class Emulator {
 public:
  Emulator();
  ~Emulator();
  Emulator(const Emulator &) = delete;
  Emulator &operator=(const Emulator &) = delete;

  // Adds (or replaces, with power-on state) the card with this ID (0..63).
  // axes 1..16. Throws std::invalid_argument otherwise.
  void add_card(int id, int axes = 4, std::uint16_t model = 0x3412, std::uint16_t firmware = 0x1F2B);

  // One frame off the wire -> the frames to send, in order, at once (no reply
  // delay: a card that answers the moment it is asked).
  std::vector<Frame> receive(const std::uint8_t *data, std::size_t len);

  // ---- a card that takes its time (ReplyTiming) ----
  // Frames as a wire sees them, on a clock in microseconds (clock_us(), or
  // any clock that does not run backwards): arrive() hands over a frame that
  // came in at now_us (logged then); due() carries out every request whose
  // turn has come by now_us and returns the frames whose time has come, in
  // the order they go out (logged then); next_due_us() tells when due() next
  // has something to do, if anything waits.
  void arrive(const std::uint8_t *data, std::size_t len, std::uint64_t now_us);
  std::vector<Frame> due(std::uint64_t now_us);
  std::optional<std::uint64_t> next_due_us() const;
  std::uint64_t clock_us() const;  // microseconds since the model was made (monotonic)
  // The reply timing of every card (cards added later too), and a card's own
  // timing that takes its place for that card (std::out_of_range for an
  // unknown card); clear_card_reply_timing goes back to the shared one.
  // Both throw std::invalid_argument for a delay or jitter above kMaxReplyDelayUs.
  // A change counts from the next request a card takes up.
  void set_reply_timing(const ReplyTiming &t);
  ReplyTiming reply_timing() const;
  void set_card_reply_timing(int id, const ReplyTiming &t);
  void clear_card_reply_timing(int id);
  ReplyTiming card_reply_timing(int id) const;  // the timing in force for that card

  // Card time passes (FIFO waits and their time-outs, running segments); 1 time unit = 1 ms.
  void advance(std::uint32_t ms);

  // The faults shared by all cards.
  void set_faults(const Faults &f);
  Faults faults() const;
  // The faults of card id alone (std::out_of_range for an unknown card). A
  // reply of the card takes each fault from these first, then from the shared
  // ones; foreign frames of both add up; a duplicate held back by a card's own
  // late-duplicate fault goes out before that card's next reply only.
  void set_card_faults(int id, const Faults &f);
  Faults card_faults(int id) const;
  void clear_faults();  // shared and card-scoped faults back to none

  // Value as a read of width 3 would return it, sign-extended from 48 bits.
  // The accessors below take card IDs as the addresses do (ID & 0x3F) and
  // throw std::out_of_range for an unknown card, address or axis.
  std::int64_t param(int id, int address, int axis) const;
  // Stores the low 48 bits; also changes the read-only parameters (511, 634, 635).
  void set_param(int id, int address, int axis, std::int64_t value);
  std::size_t fifo_fill(int id, int fifo) const;  // fifo 1..3, entry holding at a wait included
  std::uint64_t requests(int id) const;           // requests addressed to that card with a valid header

  // Frame log: one line per frame (see format_log_line); called outside the lock.
  void set_log(std::function<void(const std::string &line)> sink);

  // Time until the earliest FIFO deadline (the time-out of a holding wait, the
  // end of a running segment), if any (0 when already due). Lets a driver sleep exactly.
  std::optional<std::uint32_t> ms_to_next_deadline() const;
  std::uint64_t now_ms() const;  // card time
  void reset_cards();            // every card back to its power-on state (faults kept; flash contents kept)

  // Service channels.  Every card starts with an erased flash of the default
  // FlashConfig.  configure_flash gives card id a new flash (and power-on
  // registers); it throws std::invalid_argument for a bad signature and
  // std::runtime_error for an existing file that is not an image of the size.
  void configure_flash(int id, const FlashConfig &cfg);
  // Writes every changed flash that has a file; the errors, one per line
  // (empty when all went well).
  std::string save_flash();
  std::vector<std::uint8_t> flash_contents(int id) const;
  // Stores bytes into the flash directly (no command, no timing), wrapping at its end.
  void write_flash(int id, std::size_t address, const std::vector<std::uint8_t> &bytes);
  std::uint16_t service_register(int id, int reg) const;  // reg: low 15 bits

  // ---- motion commands ----
  // Path timing of every card, also of cards added later.
  void set_path_timing(const PathTiming &t);
  // What the card was told, in arrival order (requests the card took), the
  // latest kRecordLimit of each kind.
  std::vector<Segment> segments(int id) const;
  std::vector<ContourData> contour_data(int id) const;
  std::vector<EventTable> event_tables(int id) const;
  std::uint64_t fifo_clears(int id, int selector) const;  // clears of FIFO selector 0..4
  bool interpolation_started(int id) const;
  // Capture values of an axis: appended to those waiting (up to kCaptureLimit);
  // read back by capture reads.
  void feed_capture(int id, int axis, const std::vector<std::int32_t> &values);
  std::vector<std::int32_t> capture_waiting(int id, int axis) const;
  // Path record: one line per segment as it arrives, or as it starts on the
  // kinematic card (see format_path_line); called outside the lock.
  void set_path_log(std::function<void(const std::string &line)> sink);
  // Motion log of the kinematic card: samples every card ms while a path
  // moves, and events (see docs/protocol.md); called outside the lock.
  void set_motion_log(std::function<void(const std::string &line)> sink);
  MotionStatus motion(int id) const;
  // Virtual clock: a read of parameter 565 that finds 64 or more entries in
  // FIFO 2 first lets card time run until fewer remain (as if the host had
  // waited for room), so a program runs as fast as its requests come.
  void set_virtual_clock(bool on);
  // Lets card time run until nothing more can happen by itself (every FIFO
  // empty or waiting without a time-out, no path moving), at most max_ms;
  // true when it came to rest.
  bool settle(std::uint64_t max_ms);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "12.345678 >card 03 21 43 ..." (to_card) or "12.345790 <card FF FF ...".
std::string format_log_line(double seconds, bool to_card, const std::uint8_t *data, std::size_t len);

// One path record line: "card=3 seq=1 fifo=2 kind=line slots=0,1 end=1000,-1",
// then "centre=C0,C1 dir=0|1" for an arc-line, then "vel=V endvel=E" for a
// segment with velocities, then "axes=A0,A1 abs=B0,B1" when `axes` is given.
struct SlotAxis {
  int axis = -1;         // the card axis slot k drives (parameter 371 + k); -1: none of the card's
  bool absolute = true;  // parameter 205 of that axis: the slot's value is where to go, not how far
};
std::string format_path_line(int card, const Segment &s, const std::vector<SlotAxis> &axes = {});

// Number in decimal or 0x hex, optionally negative; the whole text must be used.
bool parse_number(std::string_view text, std::int64_t &out);

// One text command of the control socket. Returns "ok", "ok VALUE" or "error: ...".
std::string run_control_command(Emulator &emu, std::string_view line);

// "V1,V2,..." as 32-bit signed values (decimal or 0x hex); false for bad text.
bool parse_value_list(std::string_view text, std::vector<std::int32_t> &out);

}  // namespace qelemu
