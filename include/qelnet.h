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
 */
#ifndef QELNET_H
#define QELNET_H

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
#define QEL_ESEND 1           /* the request frame could not be sent */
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

/* Path segment records: all fields signed 32-bit; only the first `count`
 * slots of pos[] are read. */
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

/* Event record, naturally aligned: 24 bytes. */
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
/* address, axis, bit and level: only the low 16 bits count.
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
 * status (QEL_ESEND, QEL_ENOREPLY, QEL_ECARDREFUSED); writes already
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
 * Transaction failures: QEL_ESEND, QEL_ENOREPLY, QEL_ECARDREFUSED. */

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
QEL_API int32_t QEL_AddLineN(QELHandle handle, const LineNRecord *record, int32_t fifo);
QEL_API int32_t QEL_AddLineNWithVel(QELHandle handle, const LineNWithVelRecord *record, int32_t fifo);
QEL_API int32_t QEL_AddArcLine(QELHandle handle, const ArcLineRecord *record, int32_t fifo);
QEL_API int32_t QEL_AddArcLineWithVel(QELHandle handle, const ArcLineWithVelRecord *record, int32_t fifo);
QEL_API int32_t QEL_AddArc(QELHandle handle, int32_t pos0, int32_t pos1, int32_t centre0, int32_t centre1,
                           int32_t dir, int32_t fifo);
QEL_API int32_t QEL_AddArcWithVel(QELHandle handle, int32_t vel, int32_t endVel, int32_t pos0, int32_t pos1,
                                  int32_t centre0, int32_t centre1, int32_t dir, int32_t fifo);
QEL_API int32_t QEL_AddSpiral(QELHandle handle, int32_t pos0, int32_t pos1, int32_t pos2, int32_t centre0,
                              int32_t centre1, int32_t dir, int32_t fifo);
QEL_API int32_t QEL_AddSpiralWithVel(QELHandle handle, int32_t vel, int32_t endVel, int32_t pos0,
                                     int32_t pos1, int32_t pos2, int32_t centre0, int32_t centre1,
                                     int32_t dir, int32_t fifo);
QEL_API int32_t QEL_PutContourData(QELHandle handle, const uint16_t *words, int32_t count, int32_t fifo);
QEL_API int32_t QEL_ClearFIFO(QELHandle handle, int32_t fifo);
QEL_API int32_t QEL_StartIFIFO(QELHandle handle);

/* ---- Events and capture ---------------------------------------------------- */
QEL_API int32_t QEL_InstallEvent(QELHandle handle, const EventRecord *events, int32_t count, int32_t fifo);
QEL_API int32_t QEL_GetCapData(QELHandle handle, int32_t count, int32_t *data, int32_t *received,
                               int32_t *waiting, int32_t axis);

/* ---- Serial memory and registers -------------------------------------------- */
/* Returns the signature byte; *status receives the status. */
QEL_API uint8_t QEL_ReserveRID(QELHandle handle, int32_t *status);
QEL_API int32_t QEL_ReserveREB(QELHandle handle, int32_t address, uint8_t *buffer, uint32_t length);
QEL_API int32_t QEL_ReserveWEB(QELHandle handle, int32_t address, int32_t length, const uint8_t *data);
QEL_API int32_t QEL_ReserveEP(QELHandle handle, int32_t page);
QEL_API int32_t QEL_ReserveEC(QELHandle handle);
QEL_API int32_t QEL_ReserveWFWE(QELHandle handle);
/* Returns the register's 16-bit value zero-extended; *status receives the status. */
QEL_API uint32_t QEL_ReserveGR(QELHandle handle, int32_t reg, int32_t *status);
QEL_API int32_t QEL_ReserveWR(QELHandle handle, int32_t reg, int32_t value);
/* Return memory addresses. */
QEL_API uint32_t QEL_GetLenOffset(QELHandle handle);
QEL_API uint32_t QEL_GetPWOffset(QELHandle handle);
/* Returns the low 8 bits of value with their order reversed. */
QEL_API uint8_t QEL_Reverse(int32_t value);

/* ---- Password ----------------------------------------------------------------- */
QEL_API int32_t QEL_SetPassword(QELHandle handle, const char *password);
QEL_API int32_t QEL_OpenUsePassword(QELHandle *handle, int32_t adapter, int32_t cardID, const char *password);

/* ---- G-code interpreter ------------------------------------------------------- */
/* The G functions return 1 on success and 0 on failure; QEL_GGetError tells why. */
QEL_API uint8_t QEL_GInitCfg(QELHandle handle, const char *path);
QEL_API uint8_t QEL_GFun(QELHandle handle, const char *text, int32_t *resultIndex);
QEL_API uint8_t QEL_GFunFile(QELHandle handle, const char *path, int32_t *resultIndex);
QEL_API void QEL_GStop(void);
QEL_API void QEL_GPause(int32_t pause);
QEL_API int32_t QEL_GGetError(void);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(ParamItem) == 14, "parameter items have a 14-byte stride");
static_assert(sizeof(EventRecord) == 24, "event records are 24 bytes");
#else
_Static_assert(sizeof(ParamItem) == 14, "parameter items have a 14-byte stride");
_Static_assert(sizeof(EventRecord) == 24, "event records are 24 bytes");
#endif

#endif /* QELNET_H */
