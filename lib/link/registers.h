// The card's parameters as the library uses them: one name per number, with
// the width (in 16-bit words) the library reads or writes it with.  Every
// layer takes its parameter numbers from here and from nowhere else; a number
// the card gives a meaning to gets the name of that meaning, one the library
// only writes as told gets the name of the role it plays there.
#pragma once

#include <array>
#include <cstdint>

#include "qelnet.h"

namespace qel::reg {

// A card parameter: its number (0..1023, the item header word's ten address
// bits) and its width in words: 1 for 16 bits, 2 for 32, 3 for 48.
struct Register {
  std::int16_t number;
  unsigned width;
};

// A word with every bit set: what flags, triggers and queue selectors are set to.
inline constexpr std::int64_t kAllOnes = 0xFFFF;

// ---- The card itself (read at open and by the interpreter) --------------------
inline constexpr Register kAxisCount{QEL_PARAM_AXIS_COUNT, 1};  // the number of axes of the card
inline constexpr Register kModel{QEL_PARAM_MODEL, 1};           // identifies the card (discovery)
inline constexpr Register kFirmware{QEL_PARAM_FIRMWARE, 1};
inline constexpr Register kDelayTimer{633, 1};  // a timed wait holds its FIFO on it

// ---- Capture (events) ---------------------------------------------------------
inline constexpr Register kCaptureValue{0, 2};  // read by the capture request, per axis

// ---- Point-to-point, velocity and homing (per axis) ---------------------------
inline constexpr Register kVelocity{6, 2};         // velocity command; target velocity of a profile
inline constexpr Register kTargetPosition{12, 2};  // target of an absolute move
inline constexpr Register kRelativeDistance{14, 2};
inline constexpr Register kMoveTrigger{23, 1};  // starts an absolute or relative move
inline constexpr Register kSuperimposedDistance{37, 2};
inline constexpr Register kSuperimposedTrigger{46, 1};
inline constexpr Register kHomeMode{151, 1};     // the home mode word
inline constexpr Register kHomeTrigger{152, 1};  // starts the homing procedure
inline constexpr Register kHomeDone{154, 1};     // 0xFFFF once homing has finished
// Where a homing procedure with the stop option stops.  The gearing commands
// clear its low word (a 16-bit write of 0).
inline constexpr Register kHomeStopPosition{163, 2};
inline constexpr Register kPhasingMode{174, 1};   // 0: superimposed move, 0xFFFF: phasing
inline constexpr Register kAbsoluteFlag{205, 1};  // 0xFFFF absolute, 0 incremental
inline constexpr Register kInPosition{218, 1};    // 0 once the axis has reached its target

// ---- Gearing and profiled moves (per slave axis) -------------------------------
inline constexpr Register kMasterAxis{169, 1};
inline constexpr Register kMasterSource{170, 1};  // master source code
inline constexpr Register kGearTrigger{171, 1};   // the last write of every gearing command
inline constexpr Register kGearRatio{175, 3};     // 48-bit fixed point
inline constexpr Register kProfileStart{188, 1};  // the first item of every profiled batch
inline constexpr Register kProfileMove{190, 1};   // 0xFFFF: move to a target, 0: velocity change or gear-in
inline constexpr Register kReferenceCode{191, 1};
inline constexpr Register kReferenceAxis{192, 1};
inline constexpr Register kSpan{193, 2};        // time or reference travel
inline constexpr Register kMoveTarget{197, 2};  // target of a profiled move

// ---- Path of card FIFO 2 (the interpreter's segments; axis 0) -----------------
inline constexpr Register kPathTrigger{352, 1};  // card FIFO 2's path
inline constexpr Register kPathAcc{366, 2};
inline constexpr Register kPathFeed{368, 2};   // feed ratio, 16.16 fixed point
inline constexpr Register kSlotCount{370, 1};  // axes of the next segment
inline constexpr Register kSlotAxis{371, 1};   // card axis of segment slot 0; slot i at 371 + i
constexpr Register SlotAxis(int slot) {
  return {static_cast<std::int16_t>(kSlotAxis.number + slot), kSlotAxis.width};
}
inline constexpr Register kPathTriggerFifo3{405, 1};  // card FIFO 3's path
inline constexpr Register kOutputs{560, 1};           // output bits (coolant)

// ---- The kinematic card: where the machine is (docs/protocol.md, "How the card moves")
inline constexpr Register kActualPosition{QEL_PARAM_ACTUAL_POSITION, 3};  // per axis: where it stands, counts
inline constexpr Register kPathState{QEL_PARAM_PATH_STATE, 1};  // FIFO 2's path: 0 idle, 1 running, 2 holding
inline constexpr Register kSegmentsDone{QEL_PARAM_SEGMENTS_DONE, 3};  // segments finished (axis 0)
inline constexpr Register kFeedOverride{QEL_PARAM_FEED_OVERRIDE, 1};  // percent, 0 (hold) .. 200 (axis 0)
inline constexpr Register kUnderruns{QEL_PARAM_UNDERRUNS, 3};         // underruns counted (axis 0)

// ---- Queues and waits (axis 0) ------------------------------------------------
// A FIFO's queue: writing 0 empties it; read, it gives the fill.
inline constexpr Register kQueueImmediate{513, 1};
inline constexpr Register kQueueFifo1{521, 1};
inline constexpr Register kQueueFifo2{QEL_PARAM_FIFO2_FILL, 1};        // the fill of card FIFO 2
inline constexpr std::int16_t kFifo2RoomBelow = QEL_FIFO2_ROOM_BELOW;  // a fill below this is room
inline constexpr Register kQueueFifo3{685, 1};
inline constexpr Register kQueueContour{519, 1};

// The wait registers of one card FIFO: a wait holds the FIFO until the
// watched parameter (number and axis), masked, equals the value or the
// time-out runs out.
struct WaitRegisters {
  Register value, mask, address, axis, timeout;
};
inline constexpr WaitRegisters kWaitFifo1{{480, 1}, {479, 1}, {490, 1}, {491, 1}, {492, 2}};
inline constexpr WaitRegisters kWaitFifo2{{359, 1}, {360, 1}, {398, 1}, {397, 1}, {399, 2}};
inline constexpr WaitRegisters kWaitFifo3{{412, 1}, {413, 1}, {451, 1}, {450, 1}, {452, 2}};
// Indexed by card FIFO - 1.
inline constexpr std::array<WaitRegisters, 3> kWaitRegisters = {kWaitFifo1, kWaitFifo2, kWaitFifo3};

// ---- Axis configuration (QEL_GInitCfg, per axis) ------------------------------
// Named after the configuration key whose value they take; those written with
// a fixed value after their place among the configuration writes.
inline constexpr Register kSetupFirst{494, 1};   // 0xFFFF
inline constexpr Register kSetupSecond{157, 1};  // 0xFFFF
inline constexpr Register kStepTime{619, 1};
inline constexpr Register kAccelLimit{160, 2};
inline constexpr Register kVelocityLimit{158, 2};
inline constexpr Register kFastVelocity{16, 2};
inline constexpr Register kMcsAccel1{18, 2};  // both take mcsaccel
inline constexpr Register kMcsAccel2{20, 2};
inline constexpr Register kEncoderControl{539, 1};  // encpctr
inline constexpr Register kSmoothing{132, 1};
inline constexpr Register kSetupCleared{134, 1};  // 0
inline constexpr Register kAioControl{680, 1};
inline constexpr Register kSetupThird{550, 1};  // 0xFFFF
inline constexpr Register kExitFilter{138, 1};
inline constexpr Register kStopFilter{136, 1};
inline constexpr Register kSetupLast{128, 1};  // 0xFFFF; its result decides the configuration

}  // namespace qel::reg
