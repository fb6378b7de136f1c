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
QEL_API int32_t QEL_MoveAbsolute(QELHandle handle, int32_t position, int32_t axis, int32_t fifo);
QEL_API int32_t QEL_MoveRelative(QELHandle handle, int32_t distance, int32_t axis, int32_t fifo);
QEL_API int32_t QEL_MoveSuperimposed(QELHandle handle, int32_t distance, int32_t axis, int32_t fifo);
QEL_API int32_t QEL_Phasing(QELHandle handle, int32_t distance, int32_t axis, int32_t fifo);
QEL_API int32_t QEL_MoveVelocity(QELHandle handle, int32_t velocity, int32_t axis, int32_t fifo);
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
QEL_API int32_t QEL_GearFree(QELHandle handle, double ratio, int32_t master, int32_t source, int32_t axis,
                             int32_t fifo);
QEL_API int32_t QEL_GearInDist(QELHandle handle, double ratio, int32_t master, int32_t source,
                               int32_t refAxis, int32_t refKind, int32_t span, int32_t axis, int32_t fifo);
QEL_API int32_t QEL_GearInTime(QELHandle handle, double ratio, int32_t master, int32_t source, int32_t span,
                               int32_t axis, int32_t fifo);
QEL_API int32_t QEL_HandWheel(QELHandle handle, double ratio, int32_t master, int32_t axis, int32_t fifo);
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
 * Returns QEL_EINVAL for a null password, QEL_EPASSWORD for a length outside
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
