/*
 * qelnet.h - public interface of libQELnet, the PC side of the QEL family of
 * Ethernet motion-control cards.
 *
 * Every function returns a status (QEL_OK on success, one of the QEL_E*
 * codes otherwise) unless its comment says it returns a value.  No function
 * throws, and every function checks its arguments before it sends anything.
 *
 * Threads: exchanges may be made from any thread; all exchanges of the cards
 * behind one network adapter are serialised by that adapter's lock.  Listing
 * adapters, opening and closing cards are to be done from one thread at a time.
 *
 * Processes: exchanges on one adapter are serialised between programs too, by
 * an advisory lock on a file per adapter (in /run/lock/qelnet, else
 * /tmp/qelnet-lock), held for one exchange.  An exchange that waits 2 s for
 * another program's exchange ends with QEL_ESEND and nothing sent.  Where no
 * lock file can be opened, exchanges are serialised inside the program only.
 */
#ifndef QELNET_H
#define QELNET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QELNET_BUILDING)
#define QEL_API __attribute__((visibility("default")))
#else
#define QEL_API
#endif

/* ---- Status codes ------------------------------------------------------ */
#define QEL_OK 0              /* success */
#define QEL_ESEND 1           /* request not sent (or another program held the adapter 2 s) */
#define QEL_ENOREPLY 3        /* no usable reply (time-out or refused replies) */
#define QEL_ELIST 5           /* the network adapters could not be listed */
#define QEL_EHANDLE 6         /* unknown card handle, adapter not opened, or adapters in use */
#define QEL_EINVAL 7          /* invalid argument */
#define QEL_EAXIS 8           /* axis number out of range */
#define QEL_EFIFO 9           /* FIFO selector out of range */
#define QEL_ECARDREFUSED 10   /* the card answered with status bit 1 */
#define QEL_ERANGE 13         /* request too long, or value out of range */
#define QEL_ECHECKSUM 14      /* checksum of the values in a reply is wrong */
#define QEL_ECARDRETRY 16     /* the card answered with status bit 0 */
#define QEL_EPASSWORD 17      /* password does not match, or bad length */
#define QEL_ECARDREADRETRY 18 /* a read reply carried status bit 2 */

/* Size of one adapter-name slot filled by QEL_FindNetCard. */
#define QEL_ADAPTER_NAME_SLOT 256

/* ---- Types --------------------------------------------------------------- */

/* Opaque card handle; created by QEL_Open, freed by QEL_Close. */
typedef struct QELCard *QELHandle;

/* Parameter item: seven 16-bit fields, no padding, 14-byte stride.
 * value holds the parameter as a 64-bit signed integer, low word first;
 * a write sends its low `width` words, a read fills them (and sign-extends
 * width 3 into the fourth word). */
#pragma pack(push, 1)
typedef struct ParamItem {
  int16_t address; /* parameter number 0..1023 */
  uint16_t axis;   /* axis 0..axis count - 1 */
  uint16_t width;  /* value size in 16-bit words: 1, 2 or 3 */
  int64_t value;
} ParamItem;
#pragma pack(pop)

/* Path segment records: all fields signed 32-bit, no padding; only the first
 * `count` slots of pos[] are read.  Slot k is bound to an axis by the card's
 * interpolation axis map (card parameters 370 and 371 onward); the values are
 * sent unchanged.  vel and endVel: the segment's velocity values.  centre0
 * and centre1: the arc centre for slots 0 and 1; slots from 2 on are the
 * linear part of an arc-line segment.  dir: 0 for one arc direction, any
 * other value for the other (sent as 0x0000 or 0xFFFF). */
typedef struct LineNRecord {
  int32_t count;
  int32_t pos[16];
} LineNRecord;

typedef struct LineNWithVelRecord {
  int32_t vel;
  int32_t endVel;
  int32_t count;
  int32_t pos[16];
} LineNWithVelRecord;

typedef struct ArcLineRecord {
  int32_t count;
  int32_t pos[16];
  int32_t centre0;
  int32_t centre1;
  int32_t dir;
} ArcLineRecord;

typedef struct ArcLineWithVelRecord {
  int32_t vel;
  int32_t endVel;
  int32_t count;
  int32_t pos[16];
  int32_t centre0;
  int32_t centre1;
  int32_t dir;
} ArcLineWithVelRecord;

/* Event record, naturally aligned: 24 bytes, value at offset 8.  The event
 * word sent for it is the base of its kind OR the mask of its condition. */
typedef struct EventRecord {
  int16_t kind;   /* 0..33 */
  int16_t cond;   /* 0..14 */
  int16_t param1; /* parameter number */
  int16_t axis1;  /* 0..15 */
  int64_t value;  /* low 48 bits are sent */
  int16_t param2; /* parameter number */
  int16_t axis2;  /* 0..15 */
} EventRecord;

/* ---- Adapters and card handles ------------------------------------------ */

/* Lists the network adapters.  names must hold QEL_ADAPTER_NAME_SLOT bytes per
 * adapter; slot i receives the description of adapter i (its device name when
 * the system gives no description), cut to 255 bytes and zero-terminated.
 * count (may be null) receives the number of adapters.
 * While any card is open a new listing is refused with QEL_EHANDLE and
 * nothing changes: the open handles keep using their adapters. */
QEL_API int32_t QEL_FindNetCard(char *names, int32_t *count);

/* Opens card cardID (0..63; higher IDs alias the low six bits) on adapter
 * position adapter, and reads its axis count.  *handle receives the handle,
 * or null on failure (except for QEL_EHANDLE/QEL_EINVAL before a handle
 * exists, which leave it untouched). */
QEL_API int32_t QEL_Open(QELHandle *handle, int32_t adapter, int32_t cardID);
QEL_API int32_t QEL_Close(QELHandle handle);
/* Returns the 17-byte identification text of the library (16 bytes + zero). */
QEL_API const char *QEL_ReserveGInfo(QELHandle handle);

/* ---- Parameters ----------------------------------------------------------- */
/* address, axis, bit and level: only the low 16 bits count.  An address above
 * 1023, or an axis above 15 on a card that reports more axes, does not fit a
 * parameter item: QEL_EINVAL, nothing sent (also for the commands below that
 * write parameters).
 * fifo: 0 executes at once, 1..3 queue into card FIFO 1..3. */
QEL_API int32_t QEL_SetMulParam(QELHandle handle, const ParamItem *items, int32_t count, int32_t fifo);
QEL_API int32_t QEL_SetParam16(QELHandle handle, int32_t address, uint16_t value, int32_t axis, int32_t fifo);
QEL_API int32_t QEL_SetParam32(QELHandle handle, int32_t address, int32_t value, int32_t axis, int32_t fifo);
QEL_API int32_t QEL_SetParam48(QELHandle handle, int32_t address, int64_t value, int32_t axis, int32_t fifo);
QEL_API int32_t QEL_ORXORParam(QELHandle handle, int32_t address, uint16_t orWord, uint16_t xorWord,
                               int32_t axis, int32_t fifo);
QEL_API int32_t QEL_SetParamBit(QELHandle handle, int32_t address, int32_t bit, int32_t level, int32_t axis,
                                int32_t fifo);
QEL_API int32_t QEL_TurnParamBit(QELHandle handle, int32_t address, int32_t bit, int32_t axis, int32_t fifo);
/* Reads count items (low 16 bits; at most 242, widths adding up to at most
 * 254) in one exchange.  The items' values change only when the read succeeds. */
QEL_API int32_t QEL_GetMulParam(QELHandle handle, ParamItem *items, int32_t count);
QEL_API int32_t QEL_GetParam16(QELHandle handle, int32_t address, uint16_t *value, int32_t axis);
QEL_API int32_t QEL_GetParam32(QELHandle handle, int32_t address, int32_t *value, int32_t axis);
QEL_API int32_t QEL_GetParam48(QELHandle handle, int32_t address, int64_t *value, int32_t axis);
QEL_API int32_t QEL_GetParamBit(QELHandle handle, int32_t address, uint16_t *value, int32_t bit,
                                int32_t axis);
/* Wait commands: fifo must be 1..3; a timeout of 0 waits for ever. */
QEL_API int32_t QEL_WaitParamMask(QELHandle handle, int32_t address, uint16_t mask, uint16_t value,
                                  uint32_t timeout, int32_t axis, int32_t fifo);
QEL_API int32_t QEL_WaitParam(QELHandle handle, int32_t address, uint16_t value, uint32_t timeout,
                              int32_t axis, int32_t fifo);
QEL_API int32_t QEL_WaitTime(QELHandle handle, uint32_t time, int32_t fifo);
QEL_API int32_t QEL_WaitParamBit(QELHandle handle, int32_t address, int32_t bit, int32_t level,
                                 uint32_t timeout, int32_t axis, int32_t fifo);

/* ---- Single-axis motion ---------------------------------------------------- */
/* Each command loads its operands into parameters of one axis with single
 * parameter writes, one exchange each, and (except QEL_MoveVelocity) ends
 * with a write of 0xFFFF to its trigger parameter.  All writes of a call carry
 * fifo: 0 executes at once, 1..3 queue into card FIFO 1..3.
 * axis: 0..axis count - 1 as a full 32-bit number.
 * Checks, in this order, before anything is sent: unknown handle QEL_EHANDLE;
 * axis QEL_EAXIS; the command's own check (below); fifo outside 0..3
 * QEL_EFIFO.  Then the writes: the first one that fails ends the call with its
 * status (QEL_ESEND, QEL_ENOREPLY, QEL_ECARDREFUSED, or QEL_ECARDRETRY when a
 * resend after a reply with status bit 0 could not be sent); writes already
 * acknowledged stay in effect and the trigger is not written.  Another
 * thread's frames may come between the writes of one call. */

/* Absolute move to position: parameter 12 (32-bit) = position, trigger 23. */
QEL_API int32_t QEL_MoveAbsolute(QELHandle handle, int32_t position, int32_t axis, int32_t fifo);
/* Relative move by distance: parameter 14 (32-bit) = distance, trigger 23.
 * A distance of 0 returns QEL_OK at once (after the handle and axis checks)
 * and sends nothing, whatever fifo is. */
QEL_API int32_t QEL_MoveRelative(QELHandle handle, int32_t distance, int32_t axis, int32_t fifo);
/* Superimposed move by distance: parameter 174 = 0, 37 (32-bit) = distance,
 * trigger 46.  A distance of 0 is sent like any other. */
QEL_API int32_t QEL_MoveSuperimposed(QELHandle handle, int32_t distance, int32_t axis, int32_t fifo);
/* Phasing move by distance: as QEL_MoveSuperimposed with 0xFFFF in 174. */
QEL_API int32_t QEL_Phasing(QELHandle handle, int32_t distance, int32_t axis, int32_t fifo);
/* Velocity command: parameter 6 (32-bit) = velocity; one write, no trigger. */
QEL_API int32_t QEL_MoveVelocity(QELHandle handle, int32_t velocity, int32_t axis, int32_t fifo);

/* Homing procedures: parameter 151 = home mode word, trigger 152.
 * The word is the procedure number (HomeSwitch1 0x005, HomeSwitch2 0x014,
 * HomeSwitch3 0x104, HomeSwitchIndex1 0x006, HomeSwitchIndex2 0x024,
 * HomeSwitchIndex3 0x204, HomeIndex 0x007), OR 0x8000 for direction 1,
 * OR 0x4000 for a nonzero edge (not QEL_HomeIndex), OR 0x1000 for a nonzero
 * stop.  direction is taken as unsigned 16-bit: only 0 and 1 are accepted,
 * others give QEL_ERANGE (after the axis check, before the fifo check).
 * edge and stop count as zero or nonzero. */
QEL_API int32_t QEL_HomeSwitch1(QELHandle handle, int16_t direction, int16_t edge, int16_t stop, int32_t axis,
                                int32_t fifo);
QEL_API int32_t QEL_HomeSwitch2(QELHandle handle, int16_t direction, int16_t edge, int16_t stop, int32_t axis,
                                int32_t fifo);
QEL_API int32_t QEL_HomeSwitch3(QELHandle handle, int16_t direction, int16_t edge, int16_t stop, int32_t axis,
                                int32_t fifo);
QEL_API int32_t QEL_HomeSwitchIndex1(QELHandle handle, int16_t direction, int16_t edge, int16_t stop,
                                     int32_t axis, int32_t fifo);
QEL_API int32_t QEL_HomeSwitchIndex2(QELHandle handle, int16_t direction, int16_t edge, int16_t stop,
                                     int32_t axis, int32_t fifo);
QEL_API int32_t QEL_HomeSwitchIndex3(QELHandle handle, int16_t direction, int16_t edge, int16_t stop,
                                     int32_t axis, int32_t fifo);
QEL_API int32_t QEL_HomeIndex(QELHandle handle, int16_t direction, int16_t stop, int32_t axis, int32_t fifo);

/* ---- Gearing, hand wheel and profiled moves -------------------------------- */
/* These write parameters of the slave axis `axis` (0..axis count - 1).
 * master and refAxis are refused with QEL_EAXIS only above axis count - 1; a
 * negative one is sent as its low 16 bits.
 * ratio: -32768 <= ratio <= 32767.9999999998, else (NaN and infinities
 * included) QEL_ERANGE with nothing sent.  It is sent to parameter 175 as
 * ratio x 2^32 truncated toward zero, 48 bits (16 integer, 32 fraction bits).
 * source (master quantity, parameter 170): 0..4 send 227, 75, 4, 27, 83;
 * refKind (reference quantity, parameter 191): 0..4 send 225, 78, 10, 33, 86;
 * any other selector gives QEL_EINVAL.
 * fifo: 0..3 as for the single-axis commands; others give QEL_EFIFO from the
 * first write, before anything is sent.
 * Transaction failures: QEL_ESEND, QEL_ENOREPLY, QEL_ECARDREFUSED (and
 * QEL_ECARDRETRY as for the single-axis commands). */

/* Gearing to master with ratio.  Checks: handle, axis, master, ratio; then
 * single writes 175 = ratio, 169 = master; then source is mapped (an unknown
 * source gives QEL_EINVAL with 175 and 169 already written); then 170 =
 * source code, 163 = 0 and the trigger 171 = 0xFFFF.  The first failing write
 * ends the call; what was written stays, the trigger comes last. */
QEL_API int32_t QEL_GearFree(QELHandle handle, double ratio, int32_t master, int32_t source, int32_t axis,
                             int32_t fifo);
/* Gearing engaged over span of reference travel.  Checks: handle, axis,
 * master, ratio; then a single write of 175 = ratio (which stays written if
 * anything after it fails); then source and refKind (QEL_EINVAL); then one
 * batch of nine items in one frame: 188 = 0xFFFF, 175 = ratio, 169 = master,
 * 170 = source code, 192 = refAxis (not range-tested), 191 = refKind code,
 * 193 (32-bit) = span, 190 = 0, 171 = 0xFFFF. */
QEL_API int32_t QEL_GearInDist(QELHandle handle, double ratio, int32_t master, int32_t source,
                               int32_t refAxis, int32_t refKind, int32_t span, int32_t axis, int32_t fifo);
/* Gearing engaged over time span.  Checks: handle, axis, master, ratio,
 * source; then one batch of eight items: 188 = 0xFFFF, 175 = ratio,
 * 169 = master, 170 = source code, 191 = 502, 193 (32-bit) = span, 190 = 0,
 * 171 = 0xFFFF. */
QEL_API int32_t QEL_GearInTime(QELHandle handle, double ratio, int32_t master, int32_t source, int32_t span,
                               int32_t axis, int32_t fifo);
/* Hand wheel: QEL_GearFree with source 4 (code 83). */
QEL_API int32_t QEL_HandWheel(QELHandle handle, double ratio, int32_t master, int32_t axis, int32_t fifo);

/* Profiled moves: checks handle, axis and (distance forms) refAxis, then one
 * batch in one frame, all of it or nothing:
 *   MoveInTime  188 = 0xFFFF, 190 = 0xFFFF, 191 = 502, 193 = span, 197 = target
 *   MoveInDist  188 = 0xFFFF, 190 = 0xFFFF, 191 = 225, 192 = refAxis,
 *               193 = span, 197 = target
 *   TgvelInTime 188 = 0xFFFF, 190 = 0, 191 = 502, 193 = span, 6 = velocity
 *   TgvelInDist 188 = 0xFFFF, 190 = 0, 191 = 225, 192 = refAxis,
 *               193 = span, 6 = velocity
 * span, target and velocity are 32-bit, in the card's units, sent unchanged. */
QEL_API int32_t QEL_MoveInTime(QELHandle handle, int32_t span, int32_t target, int32_t axis, int32_t fifo);
QEL_API int32_t QEL_MoveInDist(QELHandle handle, int32_t span, int32_t refAxis, int32_t target, int32_t axis,
                               int32_t fifo);
QEL_API int32_t QEL_TgvelInTime(QELHandle handle, int32_t span, int32_t velocity, int32_t axis, int32_t fifo);
QEL_API int32_t QEL_TgvelInDist(QELHandle handle, int32_t span, int32_t refAxis, int32_t velocity,
                                int32_t axis, int32_t fifo);

/* ---- Path segments, contour data and FIFO control -------------------------- */
/* Segment commands: one request frame per segment, queued into card FIFO 2
 * (fifo 2) or card FIFO 3 (fifo 3).  record->count is the number of slots N,
 * 0..axis count - 1 and at most 16.
 *
 * Status: QEL_OK; QEL_EHANDLE unknown handle; QEL_EFIFO fifo other than 2 or
 * 3; QEL_EINVAL record missing or count out of range; these three are
 * checked in that order and send nothing.  Otherwise the exchange's status:
 * QEL_ESEND, QEL_ENOREPLY (also when every attempt was refused with status
 * bit 0), QEL_ECARDREFUSED, QEL_ECARDRETRY (a resend after a reply with
 * status bit 0 could not be sent).  A segment whose exchange failed may or may not
 * be in the card's FIFO.
 *
 * Payload words (command word 0x8000, 0xA000, 0xC000, 0xE000 OR N):
 *   AddLineN:              2+2N, 0xFFA5, 0x8000|N, pos[0..N-1], sum
 *   AddLineNWithVel:       6+2N, 0xFFA5, 0xC000|N, vel, endVel, pos[], sum
 *   AddArcLine:            7+2N, 0xFFA5, 0xA000|N, pos[], centre0, centre1, dir word, sum
 *   AddArcLineWithVel:    11+2N, 0xFFA5, 0xE000|N, vel, endVel, pos[], centre0, centre1,
 *                          dir word, sum
 * 32-bit values go as two words, low word first; sum is the 16-bit sum of
 * the words between the first and itself.
 * Example: AddLineN with count 2, pos {1000, -1} on fifo 2 sends a 64-byte
 * frame on channel 9 with 0x0006 0xFFA5 0x8002 0x03E8 0x0000 0xFFFF 0xFFFF 0x838D. */
QEL_API int32_t QEL_AddLineN(QELHandle handle, const LineNRecord *record, int32_t fifo);
QEL_API int32_t QEL_AddLineNWithVel(QELHandle handle, const LineNWithVelRecord *record, int32_t fifo);
QEL_API int32_t QEL_AddArcLine(QELHandle handle, const ArcLineRecord *record, int32_t fifo);
QEL_API int32_t QEL_AddArcLineWithVel(QELHandle handle, const ArcLineWithVelRecord *record, int32_t fifo);
/* Convenience forms: build the record from the arguments (count 2 for an arc
 * in slots 0 and 1; count 3 for a spiral, pos2 the linear slot 2) and queue
 * it as QEL_AddArcLine or QEL_AddArcLineWithVel do, with their statuses. */
QEL_API int32_t QEL_AddArc(QELHandle handle, int32_t pos0, int32_t pos1, int32_t centre0, int32_t centre1,
                           int32_t dir, int32_t fifo);
QEL_API int32_t QEL_AddArcWithVel(QELHandle handle, int32_t vel, int32_t endVel, int32_t pos0, int32_t pos1,
                                  int32_t centre0, int32_t centre1, int32_t dir, int32_t fifo);
QEL_API int32_t QEL_AddSpiral(QELHandle handle, int32_t pos0, int32_t pos1, int32_t pos2, int32_t centre0,
                              int32_t centre1, int32_t dir, int32_t fifo);
QEL_API int32_t QEL_AddSpiralWithVel(QELHandle handle, int32_t vel, int32_t endVel, int32_t pos0,
                                     int32_t pos1, int32_t pos2, int32_t centre0, int32_t centre1,
                                     int32_t dir, int32_t fifo);
/* Sends count caller-built words as one contour frame: payload N, the words
 * unchanged, their 16-bit sum (no marker, no command word).  fifo: 4 the
 * contour channel (channel byte 4), 2 or 3 card FIFO 2 or 3.  count is taken
 * as its low 16 bits, at most 244 (a 512-byte frame).
 * count 0 sends the empty contour frame: a 64-byte frame whose length word is
 * 0 (no payload words), acknowledged like any other; words is not read and
 * may be null.
 * Status: QEL_OK; QEL_EHANDLE; QEL_EFIFO fifo not 2, 3 or 4; QEL_ERANGE
 * count above 244; QEL_EINVAL words null with count above 0 (checked in that
 * order, nothing sent); else the exchange's status as for segments. */
QEL_API int32_t QEL_PutContourData(QELHandle handle, const uint16_t *words, int32_t count, int32_t fifo);
/* Resets the queue of one FIFO selector with immediate 16-bit writes of 0 on
 * axis 0: fifo 0 parameter 513; 1 parameters 492 then 521; 2 parameters 399
 * then 565; 3 parameters 452 then 685; 4 parameter 519.
 * Status: QEL_EINVAL for fifo outside 0..4, checked before the handle (so an
 * unknown handle with a bad fifo gives QEL_EINVAL); otherwise the statuses of
 * the writes (QEL_EHANDLE for an unknown handle).  Both writes of a pair are
 * always made, each under its own lock; the first failing write's status is
 * returned, else QEL_OK. */
QEL_API int32_t QEL_ClearFIFO(QELHandle handle, int32_t fifo);
/* Starts the card's interpolation FIFO: one service request on channel 2
 * with the single word 0x0000, sent once.  Status: QEL_OK; QEL_EHANDLE;
 * QEL_ESEND; QEL_ENOREPLY (no reply).  The reply's status word is not examined. */
QEL_API int32_t QEL_StartIFIFO(QELHandle handle);

/* ---- Events and capture ---------------------------------------------------- */
/* Installs a table of count event records (low 16 bits, 0..32) in one frame:
 * at once (fifo 0) or queued into card FIFO 1..3 (fifo 1..3).  Each record
 * becomes eight words: event word, param1, axis1, value bits 0-15, 16-31,
 * 32-47, param2, axis2; the payload is 2+8C, 0xFFA5, 0x6000|C, the records,
 * sum.  count 0 sends an empty table (0x0002 0xFFA5 0x6000 0x5FA5); events
 * is then not read.
 * Length word: payload words + 256 x reply words, modulo 65536.  Up to 31
 * records that is the payload word count (4 + 8C); a full table of 32 records
 * has 260 payload words, which do not fit a byte, so its length word is
 * 0x0104 (low byte 4, reply-length byte 1).  The frame is still 540 bytes
 * and the card takes the table's size from payload word 0.
 * Status: QEL_OK; QEL_EHANDLE; QEL_EFIFO fifo outside 0..3; QEL_EINVAL count
 * above 32, events null with count above 0, or a record with axis1, axis2
 * outside 0..15, cond outside 0..14 or kind outside 0..33 (checked in that
 * order, every record before anything is sent); else the exchange's status
 * as for segments. */
QEL_API int32_t QEL_InstallEvent(QELHandle handle, const EventRecord *events, int32_t count, int32_t fifo);
/* Reads captured 32-bit values of one axis: at most min(count, 120) values
 * into data (which must hold that many), the number taken into *received and
 * the number the card still holds into *waiting.
 * The request (64 bytes, channel 0) is 0x0003 0xFFA5 0x2000|N
 * 0x4000|axis<<10 sum, asking for 2N + 2 reply words: M (values the card
 * holds), N two-word values (low word first), checksum.  n = min(M, N) values
 * are taken; the checksum is the last word of the area asked for (word
 * 2N + 1, also when the card holds fewer values) and holds the sum of words
 * 0..2n.  A reply shorter than 2N + 2 words is refused
 * as a failed attempt and never read past its end.
 * Exchange: status bit 1 ends the call with QEL_ECARDREFUSED; status bit 0,
 * bit 2, a short reply or a wrong checksum are resent (same frame, same
 * sequence byte), and after three such replies the result is QEL_ENOREPLY; a
 * time-out gives QEL_ENOREPLY without a resend; a failed send gives QEL_ESEND
 * before any reply was decoded, else the last reply's outcome
 * (QEL_ECARDRETRY, QEL_ECARDREADRETRY or QEL_ECHECKSUM).
 * Status: QEL_OK; QEL_EHANDLE; QEL_EAXIS axis outside 0..axis count - 1;
 * QEL_EINVAL count below 1 or data, received or waiting null (checked in that
 * order, nothing sent); else the exchange's status.  On any status but QEL_OK
 * data, *received and *waiting are left as they were. */
QEL_API int32_t QEL_GetCapData(QELHandle handle, int32_t count, int32_t *data, int32_t *received,
                               int32_t *waiting, int32_t axis);

/* ---- Serial memory and registers -------------------------------------------- */
/* The card's serial flash is driven byte by byte over service channels 14 and
 * 15; every byte sent costs one exchange plus at least one poll of the card's
 * transfer busy bit, every byte read one exchange.  A memory operation is many
 * exchanges with the memory selected between them: two memory operations on
 * one card must not run at the same time (callers serialise them); other
 * requests may run in between.  Memory addresses are 24-bit.
 *
 * Bounded waits.  The card never has to answer "ready"; the library gives up
 * with QEL_ENOREPLY when
 *  - the transfer busy bit stays set for QEL_MEM_BYTE_WAIT_MS after a byte or
 *    a data frame was sent (shifting a byte takes microseconds), or
 *  - QEL_ReserveWFWE (also the end of QEL_ReserveEP and QEL_ReserveEC) sees
 *    the memory's write-in-progress bit set for QEL_MEM_WRITE_WAIT_MS (a chip
 *    erase of a large part takes tens of seconds; a page program or a sector
 *    erase ends well inside), or its status read fails
 *    QEL_MEM_WRITE_WAIT_FAILURES times in a row (it then returns that
 *    failure's status).
 * A limit counts only after at least QEL_MEM_MIN_POLLS polls, so a thread
 * that was not scheduled for a while is not taken for a busy card. */
#define QEL_MEM_BYTE_WAIT_MS 100
#define QEL_MEM_WRITE_WAIT_MS 60000
#define QEL_MEM_WRITE_WAIT_FAILURES 3
#define QEL_MEM_MIN_POLLS 3

/* Returns the memory's signature byte, or 0xFF when a step failed (and 6 for
 * an unknown handle, leaving *status untouched).  *status (may be null)
 * receives the status of the last step. */
QEL_API uint8_t QEL_ReserveRID(QELHandle handle, int32_t *status);
/* Reads length bytes from address (0..0xFFFFFF; the memory wraps at its end).
 * When byte i cannot be read, bytes 0..i-1 are valid, byte i is 0xFF and the
 * rest is untouched.  QEL_EINVAL for an address outside 24 bits or a null
 * buffer with a nonzero length, before anything is sent. */
QEL_API int32_t QEL_ReserveREB(QELHandle handle, int32_t address, uint8_t *buffer, uint32_t length);
/* Programs length bytes at address under one page-program command.  The
 * memory wraps a program inside its 256-byte page, so one call must stay
 * inside one page (address / 256 == (address + length - 1) / 256); split
 * longer writes by page.  Programming only clears bits: erase first.  The data
 * go out in frames of 128 bytes.  QEL_EINVAL for a negative length, a null
 * data pointer with a nonzero length, or an address outside 24 bits, before
 * anything is sent.  Returns after the last byte was shifted, not after the
 * program: QEL_ReserveWFWE waits for that. */
QEL_API int32_t QEL_ReserveWEB(QELHandle handle, int32_t address, int32_t length, const uint8_t *data);
/* Erases the 64 KiB sector that holds address page * 256 + 8 (page 0..65535,
 * else QEL_EINVAL) and waits for the end of the erase. */
QEL_API int32_t QEL_ReserveEP(QELHandle handle, int32_t page);
/* Erases the whole memory and waits for the end of the erase. */
QEL_API int32_t QEL_ReserveEC(QELHandle handle);
/* Waits until the memory reports no write in progress (limits above). */
QEL_API int32_t QEL_ReserveWFWE(QELHandle handle);
/* Returns the register's 16-bit value zero-extended (0xFFFFFFFF for an
 * unknown handle); *status (may be null) receives the status. */
QEL_API uint32_t QEL_ReserveGR(QELHandle handle, int32_t reg, int32_t *status);
QEL_API int32_t QEL_ReserveWR(QELHandle handle, int32_t reg, int32_t value);
/* The memory addresses of the password's length byte and of its bytes, from
 * the signature (read afresh on every call): 16 -> 128000, 17 -> 256000,
 * 19 -> 1024000, 20 -> 2048000, 21 -> 4096000, anything else (also a failed
 * read) -> 512000; the password bytes lie 8 bytes further. */
QEL_API uint32_t QEL_GetLenOffset(QELHandle handle);
QEL_API uint32_t QEL_GetPWOffset(QELHandle handle);
/* Returns the low 8 bits of value with their order reversed. */
QEL_API uint8_t QEL_Reverse(int32_t value);

/* ---- Password ----------------------------------------------------------------- */
/* A password is a zero-terminated byte string of 4 to 100 bytes, compared
 * exactly.  In the memory: its length as one byte at QEL_GetLenOffset, its
 * bytes (no terminating zero) at QEL_GetPWOffset.  The library never keeps,
 * logs or shows a password; it clears the buffers that held one before
 * returning and compares in time independent of where the bytes differ.
 * (The bytes still cross the network in the clear, as all card traffic does.)
 *
 * QEL_SetPassword writes the length byte and the bytes, waits for the end of
 * each program and reads both back.  It does not erase: over an older
 * password, erase the sector first (QEL_ReserveEP(handle,
 * QEL_GetLenOffset(handle) / 256), which erases all 64 KiB of that sector).
 * A null password writes nothing and returns QEL_OK (before the handle is
 * looked up).  Returns QEL_EPASSWORD for a length outside
 * 4..100 (nothing written) or when the read-back differs (the memory was not
 * erased), else the status of the memory operations. */
QEL_API int32_t QEL_SetPassword(QELHandle handle, const char *password);
/* Opens the card as QEL_Open does, then compares password with the stored
 * one.  On a mismatch (QEL_EPASSWORD; also for a null password, a length
 * outside 4..100, and a never-written memory) or a failed memory read, the
 * card is closed again, *handle receives null and that status is returned.
 * Open failures are returned as by QEL_Open. */
QEL_API int32_t QEL_OpenUsePassword(QELHandle *handle, int32_t adapter, int32_t cardID, const char *password);

/* ---- G-code interpreter ------------------------------------------------------- */
/* One interpreter per process.  QEL_GInitCfg, QEL_GFun and QEL_GFunFile return
 * 1 on success and 0 on failure and leave the reason in the interpreter's error
 * code (QEL_GGetError):
 *   0 no error; 1 null card handle; 2 null program text or result-index pointer;
 *   5 a block was refused (unknown or duplicate word, malformed number or line
 *     number, missing or unsuitable words, an arc of more than two axes, a G25
 *     to its own line, a G26 target not before it, an M word other than 7, 8, 9);
 *   6 a line number not greater than the one before it;
 *   7 a configuration or program file cannot be opened (or its path is null);
 *   8 the interpreter is not configured.
 * Numbers in configuration and program text always use the point as decimal
 * separator, whatever the process locale.  Conversions to integers truncate
 * toward zero; NaN and infinities (as from a zero timeScale) give 0, and
 * values beyond the 32-bit range saturate. */

/* Reads the configuration file at path (key = value entries, ';' comments,
 * keys without regard to case, at most 128 entries: a longer file is refused
 * as a whole), resets the interpreter, reads the card's axis count and writes
 * the start values and the sixteen per-axis settings immediately.  A file that
 * cannot be opened leaves the previous configuration (error 7); any later
 * failure (a Coolant1 or Coolant2 above 15, a failed axis-count read, a failed
 * last write of an axis) leaves the interpreter unconfigured with error 0. */
QEL_API uint8_t QEL_GInitCfg(QELHandle handle, const char *path);
/* Checks the whole program, then queues it block by block into card FIFO 2,
 * waiting while parameter 565 reports 64 or more queued entries.  Returns once
 * the last block is queued.  *resultIndex: 0 on an argument failure; the
 * number of blocks accepted when the checking pass refuses one (return 0,
 * error 5; 0 for error 6); the index of the first G25 whose target is missing
 * (nothing queued); else the block-table index where execution ended (the
 * entry count after a complete run, the refused block, or the next block after
 * a stop).  Must not run on two threads at once, nor beside QEL_GInitCfg. */
QEL_API uint8_t QEL_GFun(QELHandle handle, const char *text, int32_t *resultIndex);
/* QEL_GFun on the text of a file (read in binary mode; a zero byte ends the
 * program).  Error 7 and result index 0 when it cannot be opened. */
QEL_API uint8_t QEL_GFunFile(QELHandle handle, const char *path, int32_t *resultIndex);
/* Asks a running program to stop before its next block (a FIFO room wait ends
 * at once).  Any thread, any time; each run clears the request at its start. */
QEL_API void QEL_GStop(void);
/* Low 8 bits nonzero: hold the run between blocks; zero: let it go on.  Any
 * thread, any time; the runner never clears it. */
QEL_API void QEL_GPause(int32_t pause);
/* The interpreter's error code (see above).  Any thread, any time. */
QEL_API int32_t QEL_GGetError(void);

#ifdef __cplusplus
} /* extern "C" */
#define QEL_LAYOUT_ASSERT static_assert
#else
#define QEL_LAYOUT_ASSERT _Static_assert
#endif

/* The records that cross the boundary keep these layouts. */
QEL_LAYOUT_ASSERT(sizeof(ParamItem) == 14, "parameter items have a 14-byte stride");
QEL_LAYOUT_ASSERT(sizeof(LineNRecord) == 68, "LineNRecord: count, pos[16]");
QEL_LAYOUT_ASSERT(sizeof(LineNWithVelRecord) == 76, "LineNWithVelRecord: vel, endVel, count, pos[16]");
QEL_LAYOUT_ASSERT(sizeof(ArcLineRecord) == 80, "ArcLineRecord: count, pos[16], centre0, centre1, dir");
QEL_LAYOUT_ASSERT(sizeof(ArcLineWithVelRecord) == 88, "ArcLineWithVelRecord: 22 fields");
QEL_LAYOUT_ASSERT(offsetof(LineNWithVelRecord, pos) == 12, "LineNWithVelRecord: pos after three fields");
QEL_LAYOUT_ASSERT(offsetof(ArcLineRecord, centre0) == 68, "ArcLineRecord: arc after pos[16]");
QEL_LAYOUT_ASSERT(offsetof(ArcLineWithVelRecord, centre0) == 76, "ArcLineWithVelRecord: arc after pos[16]");
QEL_LAYOUT_ASSERT(sizeof(EventRecord) == 24, "event records are 24 bytes");
QEL_LAYOUT_ASSERT(offsetof(EventRecord, value) == 8, "EventRecord: value at offset 8");
QEL_LAYOUT_ASSERT(offsetof(EventRecord, param2) == 16 && offsetof(EventRecord, axis2) == 18,
                  "EventRecord: param2, axis2 after value");
#undef QEL_LAYOUT_ASSERT

#endif /* QELNET_H */
