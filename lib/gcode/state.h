// The interpreter's records: configuration, words, blocks, the program record
// of one run and the process-wide interpreter state.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qelnet.h"

namespace qel::gcode {

// Logical axes: the five that programs name and the spindle.  Positions in the
// axis-map and distance-scale tables.
enum LogicalAxis : int { kAxisX, kAxisY, kAxisZ, kAxisA, kAxisB, kAxisMain, kLogicalAxes };
inline constexpr int kProgramAxes = 5;

// A coolant byte of 16 or more disables its output.
inline constexpr unsigned kCoolantBits = 16;

// The values of the configuration file; every key absent from the file keeps 0.
struct Config {
  double fast_vel = 0, work_vel = 0, fast_acc = 0, work_acc = 0;
  std::int16_t home_type = 0, home_dir = 0, home_stop = 0, home_edge = 0;
  std::int32_t home_stop_pos = 0;
  std::array<std::int16_t, kLogicalAxes> axis_map = {};
  double time_scale = 0;
  std::array<double, kLogicalAxes> dist_scale = {};
  std::int16_t encpctr = 0, aioctr = 0, steptime = 0, smooth = 0, exitfilt = 0, stopfilt = 0;
  double accellim = 0, vellim = 0, mcsaccel = 0;
  std::uint16_t coolant = 0;      // Coolant1 bit number in the low byte, Coolant2 in the high byte
  std::int16_t batch_stream = 0;  // nonzero: a run queues its blocks as the batched stream (stream.h)
  double room_wait = 0;           // seconds the FIFO room wait may go without the fill dropping (stream.h)

  unsigned Coolant1() const { return coolant & 0xFFu; }
  unsigned Coolant2() const { return coolant >> 8; }
};

// Word kinds, one per letter of the letter table.
enum class WordKind : std::uint16_t {
  kAxis,
  kArcI,
  kArcJ,
  kFeed,
  kR,
  kDwell,
  kL,
  kAux,
  kLineRef,
  kRepeat,
  kSpindle
};

struct Word {
  double value = 0;
  std::int16_t axis = -1;  // 0..4 for axis words
  WordKind kind = WordKind::kAxis;
  char letter = 0;      // upper case; tells the axis letters apart
  std::size_t pos = 0;  // text position of the word (its letter)
};

// Why a block, or a word of it, is refused, and where: the text position of
// the word or code at fault.  Empty `why`: nothing refused.
struct Refusal {
  std::size_t pos = 0;
  std::string why;
};

// A block has at most 15 words (one per letter); room for 16.
struct WordList {
  std::array<Word, 16> words;
  int count = 0;
  Refusal fault;  // the word the reader could not accept (count 0); its code decides what that means
};

enum class Mode { kCheck, kExecute };

// What a handler makes of its block.  kRefused sets error code 5 and is
// given by Refuse (refuse.h) with its reason; kFailed (a card call whose
// result counts failed) leaves the error code alone.
enum class Outcome { kAccepted, kRefused, kFailed };

struct Run;
using CodeHandler = Outcome (*)(Run &run, std::size_t &pos, Mode mode);

struct CodeEntry {
  char name[8];
  CodeHandler handler;
  bool modal;
};

inline constexpr std::size_t kNoWords = static_cast<std::size_t>(-1);

struct Block {
  std::int32_t line = -1;           // -1: the line has no number
  std::size_t pos = kNoWords;       // where the words start; kNoWords: a line-number-only entry
  const CodeEntry *code = nullptr;  // unused for a line-number-only entry
  std::int32_t next = 0;            // index of the block to run after this one
  std::int32_t repeat_count = 0;    // G26
  std::int32_t repeat_counter = 0;  // G26
};

// The record of one run: the block table, the jump list of G25 and an index of
// the first entry of each line number (line numbers rise, so it is unique).
// The tables grow geometrically, so a program of a million blocks is checked
// in linear time and memory, and every jump target is found in constant time.
struct Program {
  std::string_view text;  // zero byte or end of view ends it
  std::vector<Block> blocks;
  std::size_t current = 0;
  std::vector<std::int32_t> jump_from;  // index of each G25 block
  std::vector<std::int32_t> jump_to;    // the line number it jumps to
  std::unordered_map<std::int32_t, std::int32_t> line_index;
  Refusal refusal;      // the last refusal of the run, where it happened (refuse.h)
  std::size_t end = 0;  // where the checking pass stopped reading: the text's size when it read it all

  // Index of the entry with line number `line`, or -1.
  std::int32_t Find(std::int32_t line) const {
    auto it = line_index.find(line);
    return it == line_index.end() ? -1 : it->second;
  }
};

enum class PathMode { kExactStop, kContinuous };

// What the batched stream knows of card FIFO 2 (stream.h).
struct FifoCount {
  bool batched = false;
  std::int32_t fill = -1;  // entries the card may hold at most; -1: not known, read parameter 565
  std::uint16_t mark = 0;  // the handle's request counter when `fill` was last brought up to date
  bool no_room = false;    // the room wait ran out (roomWait) and ended the run
};

// The fields a run works on (everything of the interpreter state except the
// flags that other threads touch).
struct Machine {
  bool configured = false;
  QELHandle card = nullptr;
  std::int16_t absolute = 0;
  PathMode path_mode = PathMode::kExactStop;
  std::int32_t spindle_velocity = 0;
  double feed_ratio = 0;
  Config config;
  std::int16_t axis_count = 0;
  LineNWithVelRecord rapid = {}, line = {};        // G00, G01
  ArcLineWithVelRecord arc_cw = {}, arc_ccw = {};  // G02, G03
  FifoCount fifo;                                  // of the run in progress
  // The planned velocities of the run in progress (QEL_GFunPlanned), one per
  // block-table entry; null: the dialect's own.
  const QELPlannedBlock *plan = nullptr;
  std::size_t plan_count = 0;
};

// One interpreter per process.  The flags and the error code are atomic: the
// stop and pause requests and QEL_GGetError are for any thread at any time.
struct Interpreter {
  Machine machine;
  std::atomic<std::int32_t> error{0};
  std::atomic<std::uint8_t> stop{0};
  std::atomic<std::uint8_t> pause{0};
  std::atomic<std::uint8_t> batch{0};  // the stream of the next runs: 1 batched, 0 exact (stream.h)
  // Looks at the pause flag that found it set: another thread (a test) can
  // tell by it that a run is held, without guessing how long that takes.
  std::atomic<std::uint32_t> held_polls{0};
  std::atomic<std::uint32_t> runs{0};  // QEL_GFun and QEL_GFunFile calls in progress
};

Interpreter &TheInterpreter();

// What a handler works with: the program, the machine and the stop request.
struct Run {
  Program &program;
  Machine &machine;
  const std::atomic<std::uint8_t> *stop = nullptr;  // null: never stopped

  bool Stopped() const { return stop != nullptr && stop->load() != 0; }
};

}  // namespace qel::gcode
