/**
 * @file qelnet.h
 * @brief Public interface of libQELnet, the PC side of the QEL family of
 * Ethernet motion-control cards.
 *
 * Every function returns a status (#QEL_OK on success, one of the QEL_E*
 * codes otherwise) unless its documentation says it returns a value.  No
 * function throws, and every function checks its arguments before it sends
 * anything.  The overview (handles, exchanges, statuses, threads) is on the
 * main page of the reference; each function lists the statuses that can reach
 * its caller.
 *
 * The functions by area (each has a manual page of its own, "man QEL_Open",
 * and "man qelnet" lists them all).  Installed with libqelnet-dev in
 * /usr/share/doc/libqelnet-dev (docs/ in the source tree): protocol.md, the
 * wire and the card's parameters with their units; compatibility.md, what
 * the version numbers promise; html/index.html, this reference in HTML.
 * - Adapters and handles (@ref qel_handles): QEL_FindNetCard, QEL_Open,
 *   QEL_Close, QEL_ReserveGInfo.
 * - Parameters (@ref qel_params): QEL_SetMulParam, QEL_SetParam16,
 *   QEL_SetParam32, QEL_SetParam48, QEL_ORXORParam, QEL_SetParamBit,
 *   QEL_TurnParamBit; QEL_GetMulParam, QEL_GetParam16, QEL_GetParam32,
 *   QEL_GetParam48, QEL_GetParamBit; waits QEL_WaitParamMask, QEL_WaitParam,
 *   QEL_WaitTime, QEL_WaitParamBit.
 * - Motion (@ref qel_motion): QEL_MoveAbsolute, QEL_MoveRelative,
 *   QEL_MoveSuperimposed, QEL_Phasing, QEL_MoveVelocity; homing
 *   QEL_HomeSwitch1, QEL_HomeSwitch2, QEL_HomeSwitch3, QEL_HomeSwitchIndex1,
 *   QEL_HomeSwitchIndex2, QEL_HomeSwitchIndex3, QEL_HomeIndex; gearing
 *   QEL_GearFree, QEL_GearInDist, QEL_GearInTime, QEL_HandWheel; profiles
 *   QEL_MoveInTime, QEL_MoveInDist, QEL_TgvelInTime, QEL_TgvelInDist.
 * - Segments and FIFOs (@ref qel_segments): QEL_AddLineN, QEL_AddLineNWithVel,
 *   QEL_AddArcLine, QEL_AddArcLineWithVel, QEL_AddArc, QEL_AddArcWithVel,
 *   QEL_AddSpiral, QEL_AddSpiralWithVel, QEL_PutContourData, QEL_ClearFIFO,
 *   QEL_StartIFIFO.
 * - Events and capture (@ref qel_events): QEL_InstallEvent, QEL_GetCapData.
 * - Card memory and password (@ref qel_memory): QEL_ReserveRID, QEL_ReserveREB,
 *   QEL_ReserveWEB, QEL_ReserveEP, QEL_ReserveEC, QEL_ReserveWFWE,
 *   QEL_ReserveGR, QEL_ReserveWR, QEL_GetLenOffset, QEL_GetPWOffset,
 *   QEL_Reverse; QEL_SetPassword, QEL_OpenUsePassword.
 * - G-code (@ref qel_gcode): QEL_GInitCfg, QEL_GFun, QEL_GFunFile, QEL_GStop,
 *   QEL_GPause, QEL_GGetError.
 * - Extensions: at the end of this header, by area.
 *
 * Threads: exchanges may be made from any thread; all exchanges of the cards
 * behind one network adapter are serialised by that adapter's lock, in the
 * order the calls asked for it.  Listing adapters, opening and closing cards
 * are serialised among themselves by the library; a handle must not be closed
 * while another thread may still pass it to the library.
 *
 * Processes: exchanges on one adapter are serialised between programs too, by
 * a lock in a file per adapter (in /run/qelnet, root's and the group
 * qelnet's, else in a folder of the user's own), served in the order asked
 * and held for one exchange, or for a whole memory, register or password
 * operation.  An exchange that waits 2 s for another program's exchange ends
 * with #QEL_ESEND and nothing sent.  Where no trusted lock file can be had,
 * exchanges are serialised inside the program only.
 */
#ifndef QELNET_H
#define QELNET_H

#include <stddef.h>
#include <stdint.h>

/**
 * @name Version of this header
 * The release of libQELnet this header belongs to, major.minor.patch; the
 * build takes its version from these three lines (the soname, the package
 * versions and the identification text of #QEL_ReserveGInfo follow them).
 * The major version is the soname's number (libQELnet.so.3): it changes only
 * when a core export, a record's layout or an export's wire traffic
 * changes incompatibly.  Every release raises the patch number, also one that
 * adds extensions; the minor stays 0 in the 3 line (the card tools read a
 * minor of 2 or more as a library that cannot open older cards).
 * compatibility.md tells the whole promise.
 * @{
 */
/** Major version: the soname's number. */
#define QEL_VERSION_MAJOR 3
/** Minor version: 0 throughout the 3 line. */
#define QEL_VERSION_MINOR 0
/** Patch version: raised by every release, also one that adds extensions. */
#define QEL_VERSION_PATCH 14
/** @} */

#ifdef __cplusplus
extern "C" {
#endif

/** @cond QEL_INTERNAL */
#if defined(QELNET_BUILDING)
#define QEL_API __attribute__((visibility("default")))
#else
#define QEL_API
#endif
/** @endcond */

/**
 * @defgroup qel_status Status codes
 * @brief What every status-returning function gives back, and exactly when
 * each status reaches a caller.
 *
 * The exchange rules behind 1, 3, 10, 14, 16 and 18 (three sends, what a
 * time-out gives, which replies are resent) are on the main page, "Exchanges".
 * In short: an attempt that fails with a reply carrying status bit 0 (or, for
 * reads, bit 2 or bad values) is resent, and after three failed attempts the
 * result is #QEL_ENOREPLY.  Statuses 14, 16 and 18 are the outcomes of single
 * attempts; a caller sees one only when the resend that should follow it
 * cannot be sent.
 * @{
 */

/** Success. */
#define QEL_OK 0
/**
 * The request was not sent.  Reaches a caller when the first send of an
 * exchange fails (libpcap refused the frame: interface down, no buffer space),
 * when any send of a parameter read or of a service request (memory,
 * registers, #QEL_StartIFIFO) fails, or when another program held the
 * adapter's lock file for 2 s (then nothing was sent at all).
 */
#define QEL_ESEND 1
/**
 * No usable reply.  Reaches a caller when a read got no reply within its wait
 * (six empty capture reads of 40 ms, about 240 ms; a read is never resent
 * after a time-out); when a write was sent three times and no attempt was
 * acknowledged (each timed out or was answered with status bit 0; about
 * 320 ms against a silent card); when a read was sent three times and every
 * reply carried status bit 0 or 2, a wrong value checksum or too few words;
 * when a write's resend could not be sent after a time-out; when the capture
 * failed more than 16 times in a row; when a service reply was shorter than
 * asked for; and when a card-memory busy wait passed its bound
 * (#QEL_MEM_BYTE_WAIT_MS, #QEL_MEM_WRITE_WAIT_MS).  More than 1024 foreign or
 * refused frames within one wait count as a time-out.  A write that ends with 3 may still have been
 * executed by the card.
 */
#define QEL_ENOREPLY 3
/** The network adapters could not be listed (#QEL_FindNetCard only). */
#define QEL_ELIST 5
/**
 * Unknown card handle (null, never opened or already closed); or
 * #QEL_Open / #QEL_OpenUsePassword could not open the adapter's capture (no
 * raw-socket rights, the device is gone); or #QEL_FindNetCard was called
 * while a card handle is open; or another thread closed the adapter's last
 * handle while this call was under way.
 */
#define QEL_EHANDLE 6
/**
 * An argument is invalid (each function lists its cases: missing pointer,
 * zero count, width outside 1..3, bit above 15, adapter position out of
 * range, a selector or kind outside its set, a parameter number above 1023).
 * Every function that returns a status also returns it when the library runs
 * out of memory (functions that return a value give their failure value).
 */
#define QEL_EINVAL 7
/** An axis number is outside 0 .. axis count - 1 (the axis count is read at open). */
#define QEL_EAXIS 8
/** The FIFO selector is outside the values the function accepts. */
#define QEL_EFIFO 9
/**
 * The card refused the request for good: a reply to a write, bit write,
 * segment, contour frame, event table, parameter read or capture read carried
 * status bit 1.  Not resent.  Service requests (card memory, registers,
 * #QEL_StartIFIFO) never give it: their reply status is not examined.
 */
#define QEL_ECARDREFUSED 10
/**
 * Too long or out of range: a parameter batch longer than a 512-byte frame,
 * a contour frame of more than 244 words, a homing direction other than 0
 * or 1, a gear ratio outside -32768 .. 32767.9999999998.
 */
#define QEL_ERANGE 13
/**
 * The checksum of the values in a reply was wrong, or the reply was too short
 * for the values asked for.  Reaches a caller only from #QEL_GetCapData, when
 * the resend that follows such a reply cannot be sent.  Parameter reads
 * resend such replies and end with #QEL_ENOREPLY after three, or with
 * #QEL_ESEND when a resend cannot be sent.
 */
#define QEL_ECHECKSUM 14
/**
 * The card answered with status bit 0 (send the request again).  Reaches a
 * caller only when the resend that follows such a reply cannot be sent: from
 * the write-type exchanges (parameter writes, bit writes, wait commands,
 * motion commands, segments, contour frames, #QEL_ClearFIFO, event tables)
 * and from #QEL_GetCapData.  Three such replies in a row give #QEL_ENOREPLY;
 * parameter reads give #QEL_ESEND for a failed resend.
 */
#define QEL_ECARDRETRY 16
/** The password does not match the stored one, or its length is outside 4..100 bytes. */
#define QEL_EPASSWORD 17
/**
 * A read reply carried status bit 2 (its values are not to be trusted).
 * Reaches a caller only from #QEL_GetCapData, when the resend that follows
 * such a reply cannot be sent.  Parameter reads resend it and end with
 * #QEL_ENOREPLY after three such replies.
 */
#define QEL_ECARDREADRETRY 18
/**
 * The adapter's lock cannot be used (an extension of this library): the
 * system lock folder /run/qelnet that the packages make exists, but this
 * program may not use it (its user is not in group qelnet: join it, log in
 * again), or the folder or the adapter's lock file in it is not as the
 * packages make it (another owner, mode or link count), or was moved or
 * replaced while in use.  Nothing is sent.  Reaches a caller from
 * #QEL_Open, #QEL_OpenUsePassword, #QEL_ScanCards and, when the lock file
 * is replaced, from any exchange.  The private per-user lock is used only
 * where /run/qelnet does not exist (a machine without the packages).
 */
#define QEL_ELOCK 19

/** @} */

/**
 * @defgroup qel_handles Adapters and card handles
 * @brief Listing the network adapters, opening and closing cards.
 *
 * A card is reached through a network adapter (by its position in the
 * listing) and a card ID 0..63.  Opening yields a handle that every other
 * function takes first.  All handles on one adapter share one capture, one
 * adapter lock and one lock file; the capture is opened with the first handle
 * and closed with the last.
 *
 * Listing, opening and closing take one library-wide lock, so they never run
 * beside each other; exchanges do not take it.  Closing waits for an exchange
 * in progress on the same adapter.  A handle must not be closed while another
 * thread may still pass it to the library (a later handle can reuse its
 * address).
 * @{
 */

/** Size in bytes of one adapter-name slot filled by #QEL_FindNetCard. */
#define QEL_ADAPTER_NAME_SLOT 256

/** Opaque card handle; created by #QEL_Open, freed by #QEL_Close. */
typedef struct QELCard *QELHandle;

/**
 * Lists the network adapters and rebuilds the adapter table.
 *
 * Slot i (bytes i * #QEL_ADAPTER_NAME_SLOT on) receives the description of
 * adapter i, or its device name when the system gives no description, cut to
 * 255 bytes (never inside a UTF-8 sequence) and zero-terminated.  Adapter
 * positions for #QEL_Open are positions in this list.
 *
 * @param names buffer of #QEL_ADAPTER_NAME_SLOT bytes for every adapter the
 *        system has (the library cannot know the buffer's size; where the
 *        number of adapters is not known beforehand use #QEL_FindNetCardN,
 *        which takes the number of slots).
 * @param count receives the number of adapters; may be null.
 * @retval QEL_OK      listed; names and *count filled.
 * @retval QEL_EINVAL  names is null.
 * @retval QEL_EHANDLE a card handle is open: a new listing would release the
 *                     adapters in use, so nothing changes.
 * @retval QEL_ELIST   libpcap could not list the devices (the adapter table
 *                     is then empty), or memory ran out.
 * @par Threads
 * Serialised with #QEL_Open and #QEL_Close by the library.
 * @par Example
 * @code
 * static char names[1024 * QEL_ADAPTER_NAME_SLOT];
 * int32_t count = 0;
 * if (QEL_FindNetCard(names, &count) == QEL_OK)
 *   for (int32_t i = 0; i < count && i < 1024; ++i)
 *     printf("%d %s\n", i, names + i * QEL_ADAPTER_NAME_SLOT);
 * @endcode
 */
QEL_API int32_t QEL_FindNetCard(char *names, int32_t *count);

/**
 * Opens a card and reads its axis count (card parameter 634).
 *
 * Lists the adapters first when no listing was made yet.  The axis count read
 * here bounds every later axis check of the handle.
 *
 * @param handle receives the handle on success, null when the axis-count read
 *        failed; left untouched by #QEL_EINVAL and #QEL_EHANDLE.
 * @param adapter adapter position in the listing, 0 .. count - 1.
 * @param cardID card ID 0..63; higher IDs alias their low six bits.
 * @retval QEL_OK           opened; *handle is valid.
 * @retval QEL_EINVAL       handle is null, or adapter is outside the listing
 *                          (also when the listing failed or found none).
 * @retval QEL_EHANDLE      the adapter's capture could not be opened (no
 *                          raw-socket rights, device gone), or memory ran out.
 * @retval QEL_ESEND        the axis-count read could not be sent (or another
 *                          program held the adapter 2 s).
 * @retval QEL_ENOREPLY     no usable reply to the axis-count read (no card
 *                          with that ID: about 240 ms).
 * @retval QEL_ECARDREFUSED the card refused the read.
 * @retval QEL_ELOCK        /run/qelnet exists but cannot be used (join group
 *                          qelnet), or its lock file is not as the packages
 *                          make it; nothing sent.
 * @par Threads
 * Serialised with #QEL_FindNetCard and #QEL_Close by the library; its read
 * takes the adapter lock and lock file like any exchange.
 * @par Sequence bytes
 * A handle alone on its card counts its sequence bytes from 1.  Handles on
 * one card (in this or other programs on the adapter) share the card's count:
 * each exchange takes the card's next byte, so a late or repeated reply of
 * one handle's exchange is never taken by another's (docs/protocol.md,
 * "Sharing a card").
 * @par Example
 * @code
 * QELHandle card = NULL;
 * int32_t status = QEL_Open(&card, 0, 3);  // adapter position 0, card ID 3
 * if (status != QEL_OK) {
 *   fprintf(stderr, "cannot open card 3: status %d\n", status);
 *   return 1;
 * }
 * // ... exchanges with card ...
 * QEL_Close(card);
 * @endcode
 */
QEL_API int32_t QEL_Open(QELHandle *handle, int32_t adapter, int32_t cardID);

/**
 * Closes a card handle; the adapter's capture and lock file go with its last
 * handle.
 *
 * @param handle an open handle.
 * @retval QEL_OK      closed; the handle is invalid from now on.
 * @retval QEL_EHANDLE the handle is not open (null, unknown, closed before).
 * @par Threads
 * Serialised with #QEL_FindNetCard and #QEL_Open; waits for an exchange in
 * progress on the same adapter.  No other thread may use the handle after.
 */
QEL_API int32_t QEL_Close(QELHandle handle);

/**
 * Returns the library's identification text: "QELnet" and the version,
 * padded with blanks to 16 bytes, then a zero byte (17 bytes, static).
 *
 * @param handle not examined; any value, null included.
 * @return the address of the text; never null.
 * @par Threads
 * Any thread, any time.
 */
QEL_API const char *QEL_ReserveGInfo(QELHandle handle);

/** @} */

/**
 * @defgroup qel_params Parameters
 * @brief Reading and writing card parameters, bit writes and wait commands.
 *
 * A parameter is addressed by its number 0..1023 and an axis; its value is 1,
 * 2 or 3 words wide (16, 32 or 48 bits).  Of 32-bit address, axis, bit and
 * level arguments only the low 16 bits count.  An axis is refused with
 * #QEL_EAXIS when its low 16 bits, unsigned, reach the axis count; a parameter
 * number above 1023 or an axis above 15 cannot be encoded and is refused with
 * #QEL_EINVAL after all other checks.
 *
 * FIFO selector of writes: 0 executes at once, 1..3 queue into card FIFO
 * 1..3; anything else gives #QEL_EFIFO.  Reads always execute at once.
 *
 * Every write is one write exchange (sent up to three times), every read one
 * read exchange (resent after a bad reply, never after a time-out).  Both run
 * under the adapter lock and the adapter's lock file: any thread may call
 * them at any time.
 * @{
 */

/**
 * Parameter item: seven 16-bit fields, no padding, 14-byte stride.
 *
 * value holds the parameter as a 64-bit signed integer, low word first; a
 * write sends its low `width` words, a read fills them (and sign-extends
 * width 3 into the fourth word).
 */
#pragma pack(push, 1)
typedef struct ParamItem {
  int16_t address; /**< parameter number 0..1023 */
  uint16_t axis;   /**< axis 0 .. axis count - 1 (and at most 15) */
  uint16_t width;  /**< value size in 16-bit words: 1, 2 or 3 */
  int64_t value;   /**< the value; its low `width` words are sent or read */
} ParamItem;
#pragma pack(pop)

/**
 * Writes count items in one frame.
 *
 * Checks in this order, nothing sent on a refusal: handle; items and count;
 * each item's axis (#QEL_EAXIS) then width (#QEL_EINVAL), the first failing
 * item deciding; fifo; the frame size (4 + count + the widths at most 246
 * words); parameter numbers and axes that cannot be encoded.
 *
 * @param handle an open handle.
 * @param items count items; read only.
 * @param count number of items, 1 or more (the frame size bounds it).
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @retval QEL_OK           acknowledged.
 * @retval QEL_EHANDLE      unknown handle.
 * @retval QEL_EINVAL       items null, count below 1, a width outside 1..3,
 *                          an address above 1023 or an axis above 15.
 * @retval QEL_EAXIS        an item's axis is not below the axis count.
 * @retval QEL_EFIFO        fifo outside 0..3.
 * @retval QEL_ERANGE       the items do not fit a 512-byte frame.
 * @qel_write_statuses
 * @qel_threads_exchange
 * @par Example
 * @code
 * ParamItem items[2] = {
 *     {307, 0, 1, 0x1234},  // 16 bits into parameter 307 of axis 0
 *     {307, 1, 2, 100000},  // 32 bits into parameter 307 of axis 1
 * };
 * int32_t status = QEL_SetMulParam(card, items, 2, 0);  // at once, one frame
 * @endcode
 */
QEL_API int32_t QEL_SetMulParam(QELHandle handle, const ParamItem *items, int32_t count, int32_t fifo);
/**
 * Writes one 16-bit parameter (one item of width 1).
 *
 * @param handle an open handle.
 * @param address parameter number 0..1023 (low 16 bits).
 * @param value the value.
 * @param axis axis 0 .. axis count - 1 (low 16 bits).
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_SetMulParam: #QEL_OK; #QEL_EHANDLE; #QEL_EAXIS;
 *         #QEL_EFIFO; #QEL_EINVAL (address above 1023, axis above 15);
 *         #QEL_ESEND, #QEL_ENOREPLY, #QEL_ECARDREFUSED, #QEL_ECARDRETRY from
 *         the exchange.
 * @qel_threads_exchange
 * @par Example
 * @code
 * QEL_SetParam16(card, 307, 0x1234, 0, 0);  // axis 0, at once
 * QEL_SetParam16(card, 307, 0x0000, 0, 1);  // axis 0, queued in card FIFO 1
 * @endcode
 */
QEL_API int32_t QEL_SetParam16(QELHandle handle, int32_t address, uint16_t value, int32_t axis, int32_t fifo);
/**
 * Writes one 32-bit parameter (one item of width 2).
 *
 * @param handle an open handle.
 * @param address parameter number 0..1023 (low 16 bits).
 * @param value the value.
 * @param axis axis 0 .. axis count - 1 (low 16 bits).
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_SetParam16.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_SetParam32(QELHandle handle, int32_t address, int32_t value, int32_t axis, int32_t fifo);
/**
 * Writes one 48-bit parameter (one item of width 3): the low 48 bits of value.
 *
 * @param handle an open handle.
 * @param address parameter number 0..1023 (low 16 bits).
 * @param value the value; bits 48-63 are not sent.
 * @param axis axis 0 .. axis count - 1 (low 16 bits).
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_SetParam16.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_SetParam48(QELHandle handle, int32_t address, int64_t value, int32_t axis, int32_t fifo);
/**
 * Bit write: the card sets the 16-bit parameter to (old OR orWord) XOR
 * xorWord in one step.
 *
 * @param handle an open handle.
 * @param address parameter number 0..1023 (low 16 bits).
 * @param orWord bits to set first.
 * @param xorWord bits to invert then.
 * @param axis axis 0 .. axis count - 1 (low 16 bits).
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @retval QEL_OK       acknowledged.
 * @retval QEL_EHANDLE  unknown handle.
 * @retval QEL_EAXIS    axis not below the axis count (checked first).
 * @retval QEL_EFIFO    fifo outside 0..3.
 * @retval QEL_EINVAL   address above 1023 or axis above 15.
 * @qel_write_statuses
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_ORXORParam(QELHandle handle, int32_t address, uint16_t orWord, uint16_t xorWord,
                               int32_t axis, int32_t fifo);
/**
 * Sets or clears one bit of a 16-bit parameter (a bit write).
 *
 * @param handle an open handle.
 * @param address parameter number 0..1023 (low 16 bits).
 * @param bit bit number 0..15 (low 16 bits).
 * @param level nonzero low 16 bits set the bit, zero clears it.
 * @param axis axis 0 .. axis count - 1 (low 16 bits).
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return #QEL_EINVAL for a bit above 15, checked before the handle; else as
 *         #QEL_ORXORParam.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_SetParamBit(QELHandle handle, int32_t address, int32_t bit, int32_t level, int32_t axis,
                                int32_t fifo);
/**
 * Inverts one bit of a 16-bit parameter (a bit write).
 *
 * @param handle an open handle.
 * @param address parameter number 0..1023 (low 16 bits).
 * @param bit bit number 0..15 (low 16 bits).
 * @param axis axis 0 .. axis count - 1 (low 16 bits).
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_SetParamBit.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_TurnParamBit(QELHandle handle, int32_t address, int32_t bit, int32_t axis, int32_t fifo);
/**
 * Reads count items in one exchange.  The items' values change only when the
 * read succeeds; a width-3 value is sign-extended to 64 bits, narrower ones
 * keep their upper words.
 *
 * Checks in this order, nothing sent on a refusal: handle; items and count;
 * each item's axis then width; the item count (at most 242); the widths (at
 * most 254 words in all) and the encoding.
 *
 * @param handle an open handle.
 * @param items count items: address, axis and width are read, value filled.
 * @param count number of items, 1..242 (low 16 bits).
 * @retval QEL_OK           read; the values are stored.
 * @retval QEL_EHANDLE      unknown handle.
 * @retval QEL_EINVAL       items null, count 0, a width outside 1..3, widths
 *                          adding up to more than 254, an address above 1023
 *                          or an axis above 15.
 * @retval QEL_EAXIS        an item's axis is not below the axis count.
 * @retval QEL_ERANGE       more than 242 items.
 * @retval QEL_ESEND        a send failed (first or resend), or another program
 *                          held the adapter 2 s.
 * @retval QEL_ENOREPLY     no reply within about 240 ms, or three replies with
 *                          status bit 0 or 2, a wrong checksum or too few words.
 * @retval QEL_ECARDREFUSED the card refused the read (status bit 1).
 * @qel_threads_exchange
 * @par Example
 * @code
 * ParamItem items[2] = {
 *     {635, 0, 1, 0},  // the model word
 *     {511, 0, 1, 0},  // the firmware word
 * };
 * if (QEL_GetMulParam(card, items, 2) == QEL_OK)
 *   printf("model 0x%04X, firmware 0x%04X\n", (unsigned)items[0].value, (unsigned)items[1].value);
 * @endcode
 */
QEL_API int32_t QEL_GetMulParam(QELHandle handle, ParamItem *items, int32_t count);
/**
 * Reads one 16-bit parameter.
 *
 * @param handle an open handle.
 * @param address parameter number 0..1023 (low 16 bits).
 * @param value receives the value; untouched on failure.
 * @param axis axis 0 .. axis count - 1 (low 16 bits).
 * @return #QEL_EINVAL for a null value, checked before the handle; else as
 *         #QEL_GetMulParam for one item: #QEL_OK, #QEL_EHANDLE, #QEL_EAXIS,
 *         #QEL_EINVAL, #QEL_ESEND, #QEL_ENOREPLY, #QEL_ECARDREFUSED.
 * @qel_threads_exchange
 * @par Example
 * @code
 * uint16_t axes = 0;
 * if (QEL_GetParam16(card, 634, &axes, 0) == QEL_OK)
 *   printf("%u axes\n", axes);
 * @endcode
 */
QEL_API int32_t QEL_GetParam16(QELHandle handle, int32_t address, uint16_t *value, int32_t axis);
/**
 * Reads one 32-bit parameter.
 *
 * @param handle an open handle.
 * @param address parameter number 0..1023 (low 16 bits).
 * @param value receives the value; untouched on failure.
 * @param axis axis 0 .. axis count - 1 (low 16 bits).
 * @return as #QEL_GetParam16.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_GetParam32(QELHandle handle, int32_t address, int32_t *value, int32_t axis);
/**
 * Reads one 48-bit parameter, sign-extended to 64 bits.
 *
 * @param handle an open handle.
 * @param address parameter number 0..1023 (low 16 bits).
 * @param value receives the value; untouched on failure.
 * @param axis axis 0 .. axis count - 1 (low 16 bits).
 * @return as #QEL_GetParam16.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_GetParam48(QELHandle handle, int32_t address, int64_t *value, int32_t axis);
/**
 * Reads one bit of a 16-bit parameter.
 *
 * @param handle an open handle.
 * @param address parameter number 0..1023 (low 16 bits).
 * @param value receives 1 when the bit is set, 0 when it is clear and also
 *        when the read failed (untouched for an unknown handle).
 * @param bit bit number 0..15 (low 16 bits).
 * @param axis axis 0 .. axis count - 1 (low 16 bits).
 * @return #QEL_EINVAL for a bit above 15 or a null value, checked before the
 *         handle; else as #QEL_GetParam16.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_GetParamBit(QELHandle handle, int32_t address, uint16_t *value, int32_t bit,
                                int32_t axis);
/**
 * Queues a wait command: the card FIFO holds at this entry until the watched
 * parameter ANDed with mask equals value, or until the time-out has run out.
 * Written as one batch of five items into the FIFO's wait registers.
 *
 * @param handle an open handle.
 * @param address watched parameter number (low 16 bits, sent as a value).
 * @param mask bits of the parameter that are compared.
 * @param value the value the masked bits must reach.
 * @param timeout longest wait in the card's time unit; 0 waits for ever
 *        (sent as 0xFFFFFFFF).
 * @param axis axis of the watched parameter; refused only above the axis
 *        count (its low 16 bits are sent).
 * @param fifo card FIFO 1..3 (a wait cannot execute at once).
 * @retval QEL_OK       queued.
 * @retval QEL_EFIFO    fifo outside 1..3 (checked before the handle).
 * @retval QEL_EHANDLE  unknown handle.
 * @retval QEL_EAXIS    axis above the axis count.
 * @qel_write_statuses
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_WaitParamMask(QELHandle handle, int32_t address, uint16_t mask, uint16_t value,
                                  uint32_t timeout, int32_t axis, int32_t fifo);
/**
 * Queues a wait for a parameter value: #QEL_WaitParamMask with mask 0xFFFF.
 *
 * @param handle an open handle.
 * @param address watched parameter number (low 16 bits).
 * @param value the value to wait for.
 * @param timeout longest wait in the card's time unit; 0 waits for ever.
 * @param axis axis of the watched parameter.
 * @param fifo card FIFO 1..3.
 * @return as #QEL_WaitParamMask.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_WaitParam(QELHandle handle, int32_t address, uint16_t value, uint32_t timeout,
                              int32_t axis, int32_t fifo);
/**
 * Queues a pause of the FIFO: #QEL_WaitParamMask on parameter 633 of axis 0,
 * mask 0xFFFF, value 0, with time as the time-out.
 *
 * @param handle an open handle.
 * @param time the pause in the card's time unit; 0 waits for ever.
 * @param fifo card FIFO 1..3.
 * @return as #QEL_WaitParamMask.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_WaitTime(QELHandle handle, uint32_t time, int32_t fifo);
/**
 * Queues a wait for one bit of a parameter: #QEL_WaitParamMask with the bit's
 * mask, and value = mask for a nonzero level, 0 otherwise.
 *
 * @param handle an open handle.
 * @param address watched parameter number (low 16 bits).
 * @param bit bit number 0..15 (low 16 bits).
 * @param level nonzero low 16 bits: wait for the bit set; zero: for it clear.
 * @param timeout longest wait in the card's time unit; 0 waits for ever.
 * @param axis axis of the watched parameter.
 * @param fifo card FIFO 1..3.
 * @return #QEL_EINVAL for a bit above 15, then #QEL_EFIFO, both before the
 *         handle; else as #QEL_WaitParamMask.
 * @qel_threads_exchange
 * @par Example
 * @code
 * // Card FIFO 1: hold until bit 3 of parameter 307 (axis 0) is set, at most
 * // 5000 time units, then move axis 0.
 * int32_t status = QEL_WaitParamBit(card, 307, 3, 1, 5000, 0, 1);
 * if (status == QEL_OK)
 *   status = QEL_MoveAbsolute(card, 10000, 0, 1);
 * @endcode
 */
QEL_API int32_t QEL_WaitParamBit(QELHandle handle, int32_t address, int32_t bit, int32_t level,
                                 uint32_t timeout, int32_t axis, int32_t fifo);

/** @} */

/**
 * @defgroup qel_motion Motion
 * @brief Single-axis moves, homing, gearing, hand wheel and profiled moves.
 *
 * Each command writes card parameters of one axis and the card's motion
 * control does the rest; the library keeps no motion state.  Positions,
 * distances, velocities, spans and targets are 32-bit values in the card's
 * units, sent unchanged.
 *
 * axis: the axis that moves (the slave of a gearing), 0 .. axis count - 1
 * as a full 32-bit number, else #QEL_EAXIS.  fifo: 0 executes at once,
 * 1..3 queue into card FIFO 1..3; another selector gives #QEL_EFIFO from the
 * first write, before anything is sent.  Every write of a call carries the
 * same fifo.
 *
 * Chains: the single-axis, homing and free gearing commands make one write
 * exchange per parameter and end with a write of 0xFFFF to a trigger
 * parameter.  The first write that fails ends the call with its status;
 * writes already acknowledged stay in effect and the trigger is not written.
 * Another thread's frames may come between the writes of one call.
 * Batches: the gear-in and profiled moves send all their parameters in one
 * frame, all of it or nothing.
 *
 * Statuses of the writes: #QEL_ESEND, #QEL_ENOREPLY, #QEL_ECARDREFUSED, and
 * #QEL_ECARDRETRY when a resend after a reply with status bit 0 could not be
 * sent.  An axis above 15 on a card that reports more than 16 axes cannot
 * be encoded (#QEL_EINVAL).
 *
 * Threads: any thread; each write is one exchange under the adapter lock and
 * lock file, but a chain is not atomic against other threads or programs.
 * @{
 */

/**
 * Absolute move: parameter 12 (32-bit) = position, trigger 23.
 *
 * @param handle an open handle.
 * @param position target position in the card's units.
 * @param axis axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @retval QEL_OK       both writes acknowledged.
 * @retval QEL_EHANDLE  unknown handle.
 * @retval QEL_EAXIS    axis out of range.
 * @retval QEL_EFIFO    fifo outside 0..3 (nothing sent).
 * @qel_chain_statuses
 * @qel_threads_chain
 * @par Example
 * @code
 * int32_t status = QEL_MoveAbsolute(card, 10000, 2, 0);  // axis 2 to 10000, at once
 * if (status != QEL_OK)
 *   fprintf(stderr, "move: status %d\n", status);
 * @endcode
 */
QEL_API int32_t QEL_MoveAbsolute(QELHandle handle, int32_t position, int32_t axis, int32_t fifo);
/**
 * Relative move: parameter 14 (32-bit) = distance, trigger 23.  A distance of
 * 0 returns #QEL_OK after the handle and axis checks and sends nothing,
 * whatever fifo is.
 *
 * @param handle an open handle.
 * @param distance distance in the card's units.
 * @param axis axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_MoveAbsolute.
 * @qel_threads_chain
 */
QEL_API int32_t QEL_MoveRelative(QELHandle handle, int32_t distance, int32_t axis, int32_t fifo);
/**
 * Superimposed move: parameter 174 = 0, 37 (32-bit) = distance, trigger 46.
 * A distance of 0 is sent like any other.
 *
 * @param handle an open handle.
 * @param distance distance in the card's units.
 * @param axis axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_MoveAbsolute.
 * @qel_threads_chain
 */
QEL_API int32_t QEL_MoveSuperimposed(QELHandle handle, int32_t distance, int32_t axis, int32_t fifo);
/**
 * Phasing move: as #QEL_MoveSuperimposed with 0xFFFF in parameter 174.
 *
 * @param handle an open handle.
 * @param distance distance in the card's units.
 * @param axis axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_MoveAbsolute.
 * @qel_threads_chain
 */
QEL_API int32_t QEL_Phasing(QELHandle handle, int32_t distance, int32_t axis, int32_t fifo);
/**
 * Velocity command: parameter 6 (32-bit) = velocity; one write, no trigger.
 *
 * @param handle an open handle.
 * @param velocity velocity in the card's units.
 * @param axis axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_MoveAbsolute.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_MoveVelocity(QELHandle handle, int32_t velocity, int32_t axis, int32_t fifo);

/**
 * Homing with switch 1: parameter 151 = home mode word, trigger 152.
 *
 * The home mode word is the procedure number (HomeSwitch1 0x005, HomeSwitch2
 * 0x014, HomeSwitch3 0x104, HomeSwitchIndex1 0x006, HomeSwitchIndex2 0x024,
 * HomeSwitchIndex3 0x204, HomeIndex 0x007), OR 0x8000 for direction 1, OR
 * 0x4000 for a nonzero edge (not #QEL_HomeIndex), OR 0x1000 for a nonzero
 * stop.  The other homing functions differ only in the procedure number.
 *
 * @param handle an open handle.
 * @param direction 0 or 1, taken as unsigned 16-bit; others give #QEL_ERANGE
 *        (after the axis check, before the fifo check).
 * @param edge zero or nonzero: which switch edge.
 * @param stop zero or nonzero: stop option.
 * @param axis axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @retval QEL_OK       both writes acknowledged.
 * @retval QEL_EHANDLE  unknown handle.
 * @retval QEL_EAXIS    axis out of range.
 * @retval QEL_ERANGE   direction other than 0 or 1 (nothing sent).
 * @retval QEL_EFIFO    fifo outside 0..3 (nothing sent).
 * @qel_chain_statuses
 * @qel_threads_chain
 * @par Example
 * @code
 * // Home axis 0 on switch 1: direction 1, edge option set, no stop option.
 * int32_t status = QEL_HomeSwitch1(card, 1, 1, 0, 0, 0);
 * @endcode
 */
QEL_API int32_t QEL_HomeSwitch1(QELHandle handle, int16_t direction, int16_t edge, int16_t stop, int32_t axis,
                                int32_t fifo);
/**
 * Homing with switch 2 (procedure 0x014); see #QEL_HomeSwitch1.
 * @param handle an open handle.
 * @param direction 0 or 1.
 * @param edge zero or nonzero.
 * @param stop zero or nonzero.
 * @param axis axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_HomeSwitch1.
 * @qel_threads_chain
 */
QEL_API int32_t QEL_HomeSwitch2(QELHandle handle, int16_t direction, int16_t edge, int16_t stop, int32_t axis,
                                int32_t fifo);
/**
 * Homing with switch 3 (procedure 0x104); see #QEL_HomeSwitch1.
 * @param handle an open handle.
 * @param direction 0 or 1.
 * @param edge zero or nonzero.
 * @param stop zero or nonzero.
 * @param axis axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_HomeSwitch1.
 * @qel_threads_chain
 */
QEL_API int32_t QEL_HomeSwitch3(QELHandle handle, int16_t direction, int16_t edge, int16_t stop, int32_t axis,
                                int32_t fifo);
/**
 * Homing with switch 1 and index (procedure 0x006); see #QEL_HomeSwitch1.
 * @param handle an open handle.
 * @param direction 0 or 1.
 * @param edge zero or nonzero.
 * @param stop zero or nonzero.
 * @param axis axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_HomeSwitch1.
 * @qel_threads_chain
 */
QEL_API int32_t QEL_HomeSwitchIndex1(QELHandle handle, int16_t direction, int16_t edge, int16_t stop,
                                     int32_t axis, int32_t fifo);
/**
 * Homing with switch 2 and index (procedure 0x024); see #QEL_HomeSwitch1.
 * @param handle an open handle.
 * @param direction 0 or 1.
 * @param edge zero or nonzero.
 * @param stop zero or nonzero.
 * @param axis axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_HomeSwitch1.
 * @qel_threads_chain
 */
QEL_API int32_t QEL_HomeSwitchIndex2(QELHandle handle, int16_t direction, int16_t edge, int16_t stop,
                                     int32_t axis, int32_t fifo);
/**
 * Homing with switch 3 and index (procedure 0x204); see #QEL_HomeSwitch1.
 * @param handle an open handle.
 * @param direction 0 or 1.
 * @param edge zero or nonzero.
 * @param stop zero or nonzero.
 * @param axis axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_HomeSwitch1.
 * @qel_threads_chain
 */
QEL_API int32_t QEL_HomeSwitchIndex3(QELHandle handle, int16_t direction, int16_t edge, int16_t stop,
                                     int32_t axis, int32_t fifo);
/**
 * Homing on the index alone (procedure 0x007, no edge option); see
 * #QEL_HomeSwitch1.
 * @param handle an open handle.
 * @param direction 0 or 1.
 * @param stop zero or nonzero.
 * @param axis axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_HomeSwitch1.
 * @qel_threads_chain
 */
QEL_API int32_t QEL_HomeIndex(QELHandle handle, int16_t direction, int16_t stop, int32_t axis, int32_t fifo);

/**
 * Gearing of axis to master with ratio, engaged at once.
 *
 * Checks: handle, axis, master, ratio; then single writes 175 = ratio (48-bit:
 * ratio x 2^32 truncated toward zero, 16 integer and 32 fraction bits) and
 * 169 = master; then source is mapped (an unknown source gives #QEL_EINVAL
 * with 175 and 169 already written); then 170 = source code, 163 = 0 and the
 * trigger 171 = 0xFFFF.
 *
 * @param handle an open handle.
 * @param ratio gear ratio, -32768 .. 32767.9999999998; others, NaN and
 *        infinities give #QEL_ERANGE with nothing sent.
 * @param master master axis; refused with #QEL_EAXIS only at or above the axis
 *        count (a negative one is sent as its low 16 bits).
 * @param source master quantity 0..4, sent to parameter 170 as 227, 75, 4, 27
 *        or 83.
 * @param axis slave axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @retval QEL_OK       all five writes acknowledged.
 * @retval QEL_EHANDLE  unknown handle.
 * @retval QEL_EAXIS    axis or master out of range.
 * @retval QEL_ERANGE   ratio out of range.
 * @retval QEL_EFIFO    fifo outside 0..3 (nothing sent).
 * @retval QEL_EINVAL   source outside 0..4 (ratio and master are written).
 * @qel_chain_statuses
 * @qel_threads_chain
 * @par Example
 * @code
 * // Axis 1 follows axis 0 at half its rate (source 0), at once.
 * int32_t status = QEL_GearFree(card, 0.5, 0, 0, 1, 0);
 * @endcode
 */
QEL_API int32_t QEL_GearFree(QELHandle handle, double ratio, int32_t master, int32_t source, int32_t axis,
                             int32_t fifo);
/**
 * Gearing engaged over span of reference travel.
 *
 * Checks: handle, axis, master, ratio; then a single write of 175 = ratio
 * (which stays written if anything after it fails); then source and refKind
 * (#QEL_EINVAL); then one batch of nine items in one frame: 188 = 0xFFFF,
 * 175 = ratio, 169 = master, 170 = source code, 192 = refAxis, 191 = refKind
 * code, 193 (32-bit) = span, 190 = 0, 171 = 0xFFFF.
 *
 * @param handle an open handle.
 * @param ratio gear ratio, as for #QEL_GearFree.
 * @param master master axis, as for #QEL_GearFree.
 * @param source master quantity 0..4, as for #QEL_GearFree.
 * @param refAxis reference axis; not range-tested, its low 16 bits are sent.
 * @param refKind reference quantity 0..4, sent to parameter 191 as 225, 78,
 *        10, 33 or 86.
 * @param span reference travel over which the gearing engages, card units.
 * @param axis slave axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @retval QEL_OK       the batch was acknowledged.
 * @retval QEL_EHANDLE  unknown handle.
 * @retval QEL_EAXIS    axis or master out of range.
 * @retval QEL_ERANGE   ratio out of range.
 * @retval QEL_EFIFO    fifo outside 0..3 (nothing sent).
 * @retval QEL_EINVAL   source or refKind outside 0..4 (175 is written).
 * @retval QEL_ESEND        the ratio write or the batch: not sent (see #QEL_ESEND).
 * @retval QEL_ENOREPLY     the ratio write or the batch: no acknowledgement after three attempts.
 * @retval QEL_ECARDREFUSED the ratio write or the batch: the card refused it (status bit 1).
 * @retval QEL_ECARDRETRY   the ratio write or the batch: status bit 0, and the resend could not be sent.
 * @par Threads
 * See the group: two exchanges, not atomic.
 */
QEL_API int32_t QEL_GearInDist(QELHandle handle, double ratio, int32_t master, int32_t source,
                               int32_t refAxis, int32_t refKind, int32_t span, int32_t axis, int32_t fifo);
/**
 * Gearing engaged over a time span.
 *
 * Checks: handle, axis, master, ratio, source; then one batch of eight items:
 * 188 = 0xFFFF, 175 = ratio, 169 = master, 170 = source code, 191 = 502,
 * 193 (32-bit) = span, 190 = 0, 171 = 0xFFFF.
 *
 * @param handle an open handle.
 * @param ratio gear ratio, as for #QEL_GearFree.
 * @param master master axis, as for #QEL_GearFree.
 * @param source master quantity 0..4, as for #QEL_GearFree.
 * @param span time over which the gearing engages, in the card's time unit.
 * @param axis slave axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @retval QEL_OK       the batch was acknowledged.
 * @retval QEL_EHANDLE  unknown handle.
 * @retval QEL_EAXIS    axis or master out of range.
 * @retval QEL_ERANGE   ratio out of range.
 * @retval QEL_EINVAL   source outside 0..4 (nothing sent).
 * @retval QEL_EFIFO    fifo outside 0..3 (nothing sent).
 * @qel_write_statuses
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_GearInTime(QELHandle handle, double ratio, int32_t master, int32_t source, int32_t span,
                               int32_t axis, int32_t fifo);
/**
 * Hand wheel: #QEL_GearFree with source 4 (code 83).
 *
 * @param handle an open handle.
 * @param ratio gear ratio, as for #QEL_GearFree.
 * @param master master axis (the hand wheel's input), as for #QEL_GearFree.
 * @param axis slave axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_GearFree (never #QEL_EINVAL for the source).
 * @qel_threads_chain
 */
QEL_API int32_t QEL_HandWheel(QELHandle handle, double ratio, int32_t master, int32_t axis, int32_t fifo);

/**
 * Profiled move to target over a time span, in one batch: 188 = 0xFFFF,
 * 190 = 0xFFFF, 191 = 502, 193 = span, 197 = target.
 *
 * @param handle an open handle.
 * @param span duration in the card's time unit.
 * @param target target position in the card's units.
 * @param axis axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @retval QEL_OK       the batch was acknowledged.
 * @retval QEL_EHANDLE  unknown handle.
 * @retval QEL_EAXIS    axis out of range.
 * @retval QEL_EFIFO    fifo outside 0..3 (nothing sent).
 * @qel_write_statuses
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_MoveInTime(QELHandle handle, int32_t span, int32_t target, int32_t axis, int32_t fifo);
/**
 * Profiled move to target over span of reference-axis travel, in one batch:
 * 188 = 0xFFFF, 190 = 0xFFFF, 191 = 225, 192 = refAxis, 193 = span,
 * 197 = target.
 *
 * @param handle an open handle.
 * @param span reference travel in the card's units.
 * @param refAxis reference axis; #QEL_EAXIS only at or above the axis count.
 * @param target target position in the card's units.
 * @param axis axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_MoveInTime; #QEL_EAXIS also for refAxis.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_MoveInDist(QELHandle handle, int32_t span, int32_t refAxis, int32_t target, int32_t axis,
                               int32_t fifo);
/**
 * Velocity change to velocity over a time span, in one batch: 188 = 0xFFFF,
 * 190 = 0, 191 = 502, 193 = span, 6 = velocity.
 *
 * @param handle an open handle.
 * @param span duration in the card's time unit.
 * @param velocity target velocity in the card's units.
 * @param axis axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_MoveInTime.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_TgvelInTime(QELHandle handle, int32_t span, int32_t velocity, int32_t axis, int32_t fifo);
/**
 * Velocity change to velocity over span of reference-axis travel, in one
 * batch: 188 = 0xFFFF, 190 = 0, 191 = 225, 192 = refAxis, 193 = span,
 * 6 = velocity.
 *
 * @param handle an open handle.
 * @param span reference travel in the card's units.
 * @param refAxis reference axis; #QEL_EAXIS only at or above the axis count.
 * @param velocity target velocity in the card's units.
 * @param axis axis 0 .. axis count - 1.
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @return as #QEL_MoveInDist.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_TgvelInDist(QELHandle handle, int32_t span, int32_t refAxis, int32_t velocity,
                                int32_t axis, int32_t fifo);

/** @} */

/**
 * @defgroup qel_segments Segments and FIFOs
 * @brief Interpolated path segments, contour data and FIFO control.
 *
 * A segment is one request frame queued into card FIFO 2 (fifo 2) or card
 * FIFO 3 (fifo 3).  Its slots 0..N-1 are bound to axes by the card's
 * interpolation axis map (card parameters 370 and 371 onward); the values are
 * sent unchanged.  The slot count N must lie in 0 .. axis count - 1 and be at
 * most 16.
 *
 * Each segment is one frame; its layout, with a worked frame, is in
 * docs/protocol.md, section 7.
 *
 * A segment whose exchange failed may or may not be in the card's FIFO.
 * Threads: any thread; every request is one exchange under the adapter lock
 * and lock file.  Segments of several threads into one FIFO interleave in
 * the order their exchanges run.
 * @{
 */

/**
 * Line segment record.  All fields signed 32-bit, no padding; only the first
 * count slots of pos[] are read.
 */
typedef struct LineNRecord {
  int32_t count;   /**< slot count N, 0 .. axis count - 1 and at most 16 */
  int32_t pos[16]; /**< end position of each slot, card units */
} LineNRecord;

/** Line segment record with velocities; see #LineNRecord. */
typedef struct LineNWithVelRecord {
  int32_t vel;     /**< the segment's velocity value */
  int32_t endVel;  /**< the velocity value at its end */
  int32_t count;   /**< slot count N, 0 .. axis count - 1 and at most 16 */
  int32_t pos[16]; /**< end position of each slot, card units */
} LineNWithVelRecord;

/**
 * Arc-line segment record: an arc in slots 0 and 1, slots from 2 on the
 * linear part.
 */
typedef struct ArcLineRecord {
  int32_t count;   /**< slot count N, 0 .. axis count - 1 and at most 16 */
  int32_t pos[16]; /**< end position of each slot, card units */
  int32_t centre0; /**< arc centre, slot 0 */
  int32_t centre1; /**< arc centre, slot 1 */
  int32_t dir;     /**< 0 for one arc direction, any other value for the other (sent as 0x0000 or 0xFFFF) */
} ArcLineRecord;

/** Arc-line segment record with velocities; see #ArcLineRecord. */
typedef struct ArcLineWithVelRecord {
  int32_t vel;     /**< the segment's velocity value */
  int32_t endVel;  /**< the velocity value at its end */
  int32_t count;   /**< slot count N, 0 .. axis count - 1 and at most 16 */
  int32_t pos[16]; /**< end position of each slot, card units */
  int32_t centre0; /**< arc centre, slot 0 */
  int32_t centre1; /**< arc centre, slot 1 */
  int32_t dir;     /**< 0 for one arc direction, any other value for the other */
} ArcLineWithVelRecord;

/**
 * Queues a line segment.
 *
 * @param handle an open handle.
 * @param record the segment; read only.
 * @param fifo 2 or 3: card FIFO 2 or 3.
 * @retval QEL_OK           acknowledged.
 * @retval QEL_EHANDLE      unknown handle.
 * @retval QEL_EFIFO        fifo other than 2 or 3.
 * @retval QEL_EINVAL       record null, or its count outside
 *                          0 .. min(axis count - 1, 16).
 * @retval QEL_ESEND        not sent.
 * @retval QEL_ENOREPLY     three attempts without an acknowledgement (also
 *                          when every reply carried status bit 0).
 * @retval QEL_ECARDREFUSED the card refused it (status bit 1).
 * @retval QEL_ECARDRETRY   the card asked for a resend and the resend could
 *                          not be sent.
 * @qel_threads_exchange
 * @par Example
 * @code
 * LineNRecord line = {0};
 * line.count = 2;  // slots 0 and 1
 * line.pos[0] = 1000;
 * line.pos[1] = -1000;
 * int32_t status = QEL_AddLineN(card, &line, 2);  // card FIFO 2
 * if (status == QEL_OK)
 *   status = QEL_StartIFIFO(card);
 * @endcode
 */
QEL_API int32_t QEL_AddLineN(QELHandle handle, const LineNRecord *record, int32_t fifo);
/**
 * Queues a line segment with velocities.
 * @param handle an open handle.
 * @param record the segment; read only.
 * @param fifo 2 or 3: card FIFO 2 or 3.
 * @return as #QEL_AddLineN.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_AddLineNWithVel(QELHandle handle, const LineNWithVelRecord *record, int32_t fifo);
/**
 * Queues an arc-line segment.
 * @param handle an open handle.
 * @param record the segment; read only.
 * @param fifo 2 or 3: card FIFO 2 or 3.
 * @return as #QEL_AddLineN.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_AddArcLine(QELHandle handle, const ArcLineRecord *record, int32_t fifo);
/**
 * Queues an arc-line segment with velocities.
 * @param handle an open handle.
 * @param record the segment; read only.
 * @param fifo 2 or 3: card FIFO 2 or 3.
 * @return as #QEL_AddLineN.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_AddArcLineWithVel(QELHandle handle, const ArcLineWithVelRecord *record, int32_t fifo);
/**
 * Queues an arc in slots 0 and 1: #QEL_AddArcLine with count 2.  Needs a card
 * of at least three axes (count 2 must be below the axis count).
 *
 * @param handle an open handle.
 * @param pos0 end position, slot 0.
 * @param pos1 end position, slot 1.
 * @param centre0 arc centre, slot 0.
 * @param centre1 arc centre, slot 1.
 * @param dir 0 for one direction, nonzero for the other.
 * @param fifo 2 or 3: card FIFO 2 or 3.
 * @return as #QEL_AddLineN; #QEL_EINVAL when the card has fewer than three axes.
 * @qel_threads_exchange
 * @par Example
 * @code
 * // From (0, 0) half a circle around (1000, 0) to (2000, 0), into card FIFO 2.
 * int32_t status = QEL_AddArc(card, 2000, 0, 1000, 0, 0, 2);
 * @endcode
 */
QEL_API int32_t QEL_AddArc(QELHandle handle, int32_t pos0, int32_t pos1, int32_t centre0, int32_t centre1,
                           int32_t dir, int32_t fifo);
/**
 * Queues an arc with velocities: #QEL_AddArcLineWithVel with count 2.
 *
 * @param handle an open handle.
 * @param vel the segment's velocity value.
 * @param endVel the velocity value at its end.
 * @param pos0 end position, slot 0.
 * @param pos1 end position, slot 1.
 * @param centre0 arc centre, slot 0.
 * @param centre1 arc centre, slot 1.
 * @param dir 0 for one direction, nonzero for the other.
 * @param fifo 2 or 3: card FIFO 2 or 3.
 * @return as #QEL_AddArc.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_AddArcWithVel(QELHandle handle, int32_t vel, int32_t endVel, int32_t pos0, int32_t pos1,
                                  int32_t centre0, int32_t centre1, int32_t dir, int32_t fifo);
/**
 * Queues a spiral: an arc in slots 0 and 1 with the linear slot 2,
 * #QEL_AddArcLine with count 3.  Needs a card of at least four axes.
 *
 * @param handle an open handle.
 * @param pos0 end position, slot 0.
 * @param pos1 end position, slot 1.
 * @param pos2 end position, slot 2 (linear).
 * @param centre0 arc centre, slot 0.
 * @param centre1 arc centre, slot 1.
 * @param dir 0 for one direction, nonzero for the other.
 * @param fifo 2 or 3: card FIFO 2 or 3.
 * @return as #QEL_AddLineN; #QEL_EINVAL when the card has fewer than four axes.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_AddSpiral(QELHandle handle, int32_t pos0, int32_t pos1, int32_t pos2, int32_t centre0,
                              int32_t centre1, int32_t dir, int32_t fifo);
/**
 * Queues a spiral with velocities: #QEL_AddArcLineWithVel with count 3.
 *
 * @param handle an open handle.
 * @param vel the segment's velocity value.
 * @param endVel the velocity value at its end.
 * @param pos0 end position, slot 0.
 * @param pos1 end position, slot 1.
 * @param pos2 end position, slot 2 (linear).
 * @param centre0 arc centre, slot 0.
 * @param centre1 arc centre, slot 1.
 * @param dir 0 for one direction, nonzero for the other.
 * @param fifo 2 or 3: card FIFO 2 or 3.
 * @return as #QEL_AddSpiral.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_AddSpiralWithVel(QELHandle handle, int32_t vel, int32_t endVel, int32_t pos0,
                                     int32_t pos1, int32_t pos2, int32_t centre0, int32_t centre1,
                                     int32_t dir, int32_t fifo);
/**
 * Sends count caller-built words as one contour frame: payload N, the words
 * unchanged, their 16-bit sum (no marker, no command word).  count 0 sends the
 * empty contour frame: a 64-byte frame whose length word is 0 (no payload
 * words), acknowledged like any other.
 *
 * Checks in this order, nothing sent on a refusal: handle, fifo, count, words.
 *
 * @param handle an open handle.
 * @param words count words; not read (and may be null) when count is 0.
 * @param count number of words, 0..244 (low 16 bits; 244 fill a 512-byte frame).
 * @param fifo 4 the contour channel (channel byte 4), 2 or 3 card FIFO 2 or 3.
 * @retval QEL_OK       acknowledged.
 * @retval QEL_EHANDLE  unknown handle.
 * @retval QEL_EFIFO    fifo not 2, 3 or 4.
 * @retval QEL_ERANGE   count above 244.
 * @retval QEL_EINVAL   words null with count above 0.
 * @qel_write_statuses
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_PutContourData(QELHandle handle, const uint16_t *words, int32_t count, int32_t fifo);
/**
 * Resets the queue of one FIFO selector with immediate 16-bit writes of 0 on
 * axis 0: fifo 0 parameter 513; 1 parameters 492 then 521; 2 parameters 399
 * then 565; 3 parameters 452 then 685; 4 parameter 519.  Both writes of a pair
 * are always made, each its own exchange; the first failing write's status is
 * returned.
 *
 * @param handle an open handle.
 * @param fifo 0..4: immediate, card FIFO 1..3, the contour channel.
 * @retval QEL_OK       every write acknowledged.
 * @retval QEL_EINVAL   fifo outside 0..4, checked before the handle (an
 *                      unknown handle with a bad fifo gives #QEL_EINVAL).
 * @retval QEL_EHANDLE  unknown handle.
 * @qel_chain_statuses
 * @par Threads
 * Any thread; one or two exchanges, each under the adapter lock and lock file.
 */
QEL_API int32_t QEL_ClearFIFO(QELHandle handle, int32_t fifo);
/**
 * Starts the card's interpolation FIFO: one service request on channel 2
 * with the single word 0x0000, sent once (no resend).  The reply's status
 * word is not examined.
 *
 * @param handle an open handle.
 * @retval QEL_OK       a reply arrived.
 * @retval QEL_EHANDLE  unknown handle.
 * @retval QEL_ESEND    not sent, or another program held the adapter 2 s.
 * @retval QEL_ENOREPLY no reply within about 240 ms.
 * @qel_threads_exchange
 */
QEL_API int32_t QEL_StartIFIFO(QELHandle handle);

/** @} */

/**
 * @defgroup qel_events Events and capture
 * @brief Event tables and captured values.
 *
 * Threads: any thread; each call is one exchange under the adapter lock and
 * lock file.
 * @{
 */

/**
 * Event record, naturally aligned: 24 bytes, value at offset 8.  The event
 * word sent for it is the base of its kind OR the mask of its condition.
 */
typedef struct EventRecord {
  int16_t kind;   /**< event kind 0..33 */
  int16_t cond;   /**< condition 0..14 */
  int16_t param1; /**< first parameter number */
  int16_t axis1;  /**< axis of the first parameter, 0..15 */
  int64_t value;  /**< comparison value; its low 48 bits are sent */
  int16_t param2; /**< second parameter number */
  int16_t axis2;  /**< axis of the second parameter, 0..15 */
} EventRecord;

/**
 * Installs a table of event records in one frame, at once or queued.
 *
 * Each record becomes eight words: event word, param1, axis1, value bits
 * 0-15, 16-31, 32-47, param2, axis2; the payload is 2+8C, 0xFFA5, 0x6000|C,
 * the records, sum.  count 0 sends an empty table (0x0002 0xFFA5 0x6000
 * 0x5FA5).  Length word: payload words + 256 x reply words, modulo 65536; a
 * full table of 32 records has 260 payload words, so its length word is
 * 0x0104; the frame is still 540 bytes and the card takes the table's size
 * from payload word 0.
 *
 * Checks in this order, every record before anything is sent: handle, fifo,
 * count, events, each record's axis1, axis2, cond, kind.
 *
 * @param handle an open handle.
 * @param events count records; not read when count is 0.
 * @param count number of records, 0..32 (low 16 bits).
 * @param fifo 0 at once, 1..3 card FIFO 1..3.
 * @retval QEL_OK           acknowledged.
 * @retval QEL_EHANDLE      unknown handle.
 * @retval QEL_EFIFO        fifo outside 0..3.
 * @retval QEL_EINVAL       count above 32, events null with count above 0, or
 *                          a record with axis1 or axis2 outside 0..15, cond
 *                          outside 0..14 or kind outside 0..33.
 * @qel_write_statuses
 * @qel_threads_exchange
 * @par Example
 * @code
 * EventRecord event = {0};
 * event.kind = 1;
 * event.cond = 2;
 * event.param1 = 12;  // compare parameter 12 of axis 0 ...
 * event.axis1 = 0;
 * event.value = 5000; // ... with 5000
 * event.param2 = 307;
 * event.axis2 = 0;
 * int32_t status = QEL_InstallEvent(card, &event, 1, 0);  // at once
 * @endcode
 */
QEL_API int32_t QEL_InstallEvent(QELHandle handle, const EventRecord *events, int32_t count, int32_t fifo);
/**
 * Reads captured 32-bit values of one axis.
 *
 * The request (64 bytes, channel 0) is 0x0003 0xFFA5 0x2000|N
 * 0x4000|axis<<10 sum, asking for 2N + 2 reply words: M (values the card
 * holds), N two-word values (low word first), checksum.  n = min(M, N) values
 * are taken; the checksum is the last word of the area asked for (word
 * 2N + 1, also when the card holds fewer values) and holds the sum of words
 * 0..2n.  A reply shorter than 2N + 2 words counts as a wrong checksum and is
 * never read past its end.
 *
 * Exchange: status bit 1 ends the call with #QEL_ECARDREFUSED; status bit 0,
 * bit 2, a short reply or a wrong checksum are resent (same frame, same
 * sequence byte), and after three such replies the result is #QEL_ENOREPLY;
 * a time-out gives #QEL_ENOREPLY without a resend.  A failed send gives
 * #QEL_ESEND before any reply was decoded, else the last reply's outcome
 * (#QEL_ECARDRETRY, #QEL_ECARDREADRETRY or #QEL_ECHECKSUM): this is the only
 * function that returns 14 and 18.
 *
 * @param handle an open handle.
 * @param count values wanted, 1 or more; at most 120 are asked for (N).
 * @param data receives the values taken; must hold min(count, 120) values.
 * @param received receives n, the number of values taken.
 * @param waiting receives M - n, the values the card still holds.
 * @param axis axis 0 .. axis count - 1 (and at most 15).
 * @retval QEL_OK             read; data, *received and *waiting set.
 * @retval QEL_EHANDLE        unknown handle.
 * @retval QEL_EAXIS          axis out of range.
 * @retval QEL_EINVAL         count below 1, data, received or waiting null,
 *                            or an axis above 15.
 * @retval QEL_ESEND          the first send failed, or another program held
 *                            the adapter 2 s.
 * @retval QEL_ENOREPLY       no reply within about 240 ms, or three unusable
 *                            replies.
 * @retval QEL_ECARDREFUSED   the card refused the read (status bit 1).
 * @retval QEL_ECARDRETRY     the last reply carried status bit 0 and the
 *                            resend could not be sent.
 * @retval QEL_ECARDREADRETRY the last reply carried status bit 2 and the
 *                            resend could not be sent.
 * @retval QEL_ECHECKSUM      the last reply was short or had a wrong checksum
 *                            and the resend could not be sent.
 * On any status but #QEL_OK, data, *received and *waiting are left as they
 * were.
 * @qel_threads_exchange
 * @par Example
 * @code
 * int32_t values[16], received = 0, waiting = 0;
 * if (QEL_GetCapData(card, 16, values, &received, &waiting, 0) == QEL_OK)
 *   for (int32_t i = 0; i < received; ++i)
 *     printf("%d\n", values[i]);
 * @endcode
 */
QEL_API int32_t QEL_GetCapData(QELHandle handle, int32_t count, int32_t *data, int32_t *received,
                               int32_t *waiting, int32_t axis);

/** @} */

/**
 * @defgroup qel_memory Card memory and password
 * @brief The card's serial flash, its registers, and the card password.
 *
 * The card's serial flash (128 KiB to 4 MiB, told by its signature byte) is
 * driven byte by byte over service channels 14 and 15; every byte sent costs
 * one exchange plus at least one poll of the card's transfer busy bit, every
 * byte read one exchange.  Memory addresses are 24-bit.  Service requests are
 * sent once (no resend) and their reply status is not examined, so these
 * functions return #QEL_OK, #QEL_EHANDLE, #QEL_EINVAL, #QEL_ESEND,
 * #QEL_ENOREPLY and (password) #QEL_EPASSWORD, never 10, 14, 16 or 18.
 *
 * Threads and programs: a memory operation is many exchanges with the memory
 * selected between them; the library holds the adapter (its lock and lock
 * file) from the select to the release, so no other thread's or program's
 * exchange comes in between.  A read takes the memory 256 bytes at a time
 * (one select to release each), so that others wait for at most that much.
 * Register reads and writes (select and data) and the password's store and
 * check hold it whole too.  A write and its write-end wait are two calls: a
 * read by another program between them may find the memory busy.
 *
 * Bounded waits.  The card never has to answer "ready"; the library gives up
 * with #QEL_ENOREPLY when
 * - the transfer busy bit stays set for #QEL_MEM_BYTE_WAIT_MS after a byte or
 *   a data frame was sent (shifting a byte takes microseconds), or
 * - #QEL_ReserveWFWE (also the end of #QEL_ReserveEP and #QEL_ReserveEC) sees
 *   the memory's write-in-progress bit set for #QEL_MEM_WRITE_WAIT_MS (a chip
 *   erase of a large part takes tens of seconds; a page program or a sector
 *   erase ends well inside), or its status read fails
 *   #QEL_MEM_WRITE_WAIT_FAILURES times in a row (it then returns that
 *   failure's status).
 *
 * A limit counts only after at least #QEL_MEM_MIN_POLLS polls, so a thread
 * that was not scheduled for a while is not taken for a busy card.
 *
 * Password: a zero-terminated byte string of 4 to 100 bytes, compared
 * exactly.  In the memory: its length as one byte at #QEL_GetLenOffset, its
 * bytes (no terminating zero) at #QEL_GetPWOffset.  The library never keeps,
 * logs or shows a password; it clears the buffers that held one before
 * returning and compares in time independent of where the bytes differ.
 * (The bytes still cross the network in the clear, as all card traffic does.)
 * @{
 */

/** Longest wait for the transfer busy bit after a byte or data frame, in milliseconds. */
#define QEL_MEM_BYTE_WAIT_MS 100
/** Longest wait for the end of a program or erase (write in progress), in milliseconds. */
#define QEL_MEM_WRITE_WAIT_MS 60000
/** Failed status reads in a row that end a write-end wait. */
#define QEL_MEM_WRITE_WAIT_FAILURES 3
/** Polls made before a wait limit counts. */
#define QEL_MEM_MIN_POLLS 3

/**
 * Reads the memory's signature byte (16..21 for 128 KiB .. 4 MiB parts).
 *
 * @param handle an open handle.
 * @param status receives the status of the last step (#QEL_OK, #QEL_ESEND,
 *        #QEL_ENOREPLY); may be null; untouched for an unknown handle.
 * @return the signature; 0xFF when a step failed; 6 for an unknown handle.
 * @qel_threads_memory
 * @par Example
 * @code
 * int32_t status = QEL_OK;
 * uint8_t signature = QEL_ReserveRID(card, &status);
 * if (status == QEL_OK && signature >= 16 && signature <= 21)
 *   printf("card memory: %u KiB\n", 128u << (signature - 16));
 * @endcode
 */
QEL_API uint8_t QEL_ReserveRID(QELHandle handle, int32_t *status);
/**
 * Reads length bytes from address.  When byte i cannot be read, bytes
 * 0..i-1 are valid, byte i is 0xFF and the rest is untouched.  The bytes
 * must lie inside the memory's 24-bit address space (address + length at
 * most 0x1000000, 16 MiB, the largest memory the commands address); a longer
 * read is refused, never wrapped round.
 *
 * @param handle an open handle.
 * @param address first byte, 0..0xFFFFFF.
 * @param buffer receives length bytes; may be null when length is 0.
 * @param length number of bytes, at most 0x1000000 - address; one exchange
 *               each.
 * @retval QEL_OK       all bytes read.
 * @retval QEL_EHANDLE  unknown handle.
 * @retval QEL_EINVAL   address outside 24 bits, or buffer null with a nonzero
 *                      length (nothing sent).
 * @retval QEL_ERANGE   address + length beyond 0x1000000 (nothing sent).
 * @retval QEL_ESEND    an exchange could not be sent.
 * @retval QEL_ENOREPLY an exchange got no reply, or the busy bit stayed set.
 * @qel_threads_memory
 * @par Example
 * @code
 * uint8_t bytes[256];
 * int32_t status = QEL_ReserveREB(card, 0x010000, bytes, sizeof bytes);
 * @endcode
 */
QEL_API int32_t QEL_ReserveREB(QELHandle handle, int32_t address, uint8_t *buffer, uint32_t length);
/**
 * Programs length bytes at address under one page-program command.
 *
 * The memory wraps a program inside its 256-byte page, so one call must stay
 * inside one page (address / 256 == (address + length - 1) / 256); split
 * longer writes by page.  Programming only clears bits: erase first.  The data
 * go out in frames of 128 bytes.  Returns after the last byte was shifted,
 * not after the program: #QEL_ReserveWFWE waits for that.
 *
 * @param handle an open handle.
 * @param address first byte, 0..0xFFFFFF.
 * @param length number of bytes, 0..256 within one page.
 * @param data length bytes; may be null when length is 0.
 * @retval QEL_OK       all bytes shifted out.
 * @retval QEL_EHANDLE  unknown handle.
 * @retval QEL_EINVAL   negative length, data null with a nonzero length, or
 *                      address outside 24 bits (nothing sent).
 * @retval QEL_ERANGE   address + length beyond 0x1000000, the memory's 24-bit
 *                      address space (nothing sent).
 * @retval QEL_ESEND        a step could not be sent.
 * @retval QEL_ENOREPLY     a step got no reply, or the busy bit stayed set after the last data frame.
 * @qel_threads_memory
 * @par Example
 * @code
 * static const uint8_t data[4] = {1, 2, 3, 4};
 * int32_t status = QEL_ReserveEP(card, 0x0100);  // erase the sector of 0x010000
 * if (status == QEL_OK)
 *   status = QEL_ReserveWEB(card, 0x010000, 4, data);
 * if (status == QEL_OK)
 *   status = QEL_ReserveWFWE(card);  // the end of the program
 * @endcode
 */
QEL_API int32_t QEL_ReserveWEB(QELHandle handle, int32_t address, int32_t length, const uint8_t *data);
/**
 * Erases the 64 KiB sector that holds address page * 256 + 8 and waits for
 * the end of the erase.
 *
 * @param handle an open handle.
 * @param page 0..65535.
 * @retval QEL_OK       erased.
 * @retval QEL_EHANDLE  unknown handle.
 * @retval QEL_EINVAL   page outside 0..65535 (nothing sent).
 * @retval QEL_ESEND        a step could not be sent.
 * @retval QEL_ENOREPLY     a step got no reply, or the erase did not end within #QEL_MEM_WRITE_WAIT_MS.
 * @qel_threads_memory
 */
QEL_API int32_t QEL_ReserveEP(QELHandle handle, int32_t page);
/**
 * Erases the whole memory and waits for the end of the erase.
 *
 * @param handle an open handle.
 * @retval QEL_OK       erased.
 * @retval QEL_EHANDLE  unknown handle.
 * @retval QEL_ESEND        a step could not be sent.
 * @retval QEL_ENOREPLY     a step got no reply, or the erase did not end within #QEL_MEM_WRITE_WAIT_MS.
 * @qel_threads_memory
 */
QEL_API int32_t QEL_ReserveEC(QELHandle handle);
/**
 * Waits until the memory reports no write in progress (limits in the group).
 *
 * @param handle an open handle.
 * @retval QEL_OK       no write in progress.
 * @retval QEL_EHANDLE  unknown handle.
 * @retval QEL_ENOREPLY still busy after #QEL_MEM_WRITE_WAIT_MS, or the status
 *                      read failed #QEL_MEM_WRITE_WAIT_FAILURES times in a
 *                      row, the last time without a reply.
 * @retval QEL_ESEND    the status read failed #QEL_MEM_WRITE_WAIT_FAILURES
 *                      times in a row, the last time unsent.
 * @qel_threads_memory
 */
QEL_API int32_t QEL_ReserveWFWE(QELHandle handle);
/**
 * Reads a card register: one service request selects it (channel 2), one
 * fetches its value (channel 3).
 *
 * @param handle an open handle.
 * @param reg register number (low 16 bits, sent OR 0x8000).
 * @param status receives the status of the fetch (#QEL_OK, #QEL_EHANDLE,
 *        #QEL_ESEND, #QEL_ENOREPLY); may be null.
 * @return the register's 16-bit value zero-extended; 0xFFFFFFFF for an
 *         unknown handle; meaningless when *status is not #QEL_OK.
 * @par Threads
 * Any thread; two exchanges, each under the adapter lock and lock file.
 */
QEL_API uint32_t QEL_ReserveGR(QELHandle handle, int32_t reg, int32_t *status);
/**
 * Writes a card register: one service request selects it (channel 2), one
 * sends the value (channel 3).  The selection's status is not examined.
 *
 * @param handle an open handle.
 * @param reg register number (low 16 bits, sent OR 0x8000).
 * @param value the value (low 16 bits).
 * @retval QEL_OK       the value was answered.
 * @retval QEL_EHANDLE  unknown handle.
 * @retval QEL_ESEND    the value could not be sent.
 * @retval QEL_ENOREPLY no reply to the value.
 * @par Threads
 * Any thread; two exchanges, each under the adapter lock and lock file.
 */
QEL_API int32_t QEL_ReserveWR(QELHandle handle, int32_t reg, int32_t value);
/**
 * The memory address of the password's length byte, from the signature (read
 * afresh on every call): 16 -> 128000, 17 -> 256000, 19 -> 1024000,
 * 20 -> 2048000, 21 -> 4096000, anything else (also a failed read or an
 * unknown handle) -> 512000.
 *
 * @param handle an open handle.
 * @return the address.
 * @qel_threads_memory
 */
QEL_API uint32_t QEL_GetLenOffset(QELHandle handle);
/**
 * The memory address of the password's bytes: #QEL_GetLenOffset + 8.
 *
 * @param handle an open handle.
 * @return the address.
 * @qel_threads_memory
 */
QEL_API uint32_t QEL_GetPWOffset(QELHandle handle);
/**
 * Reverses the order of the low 8 bits of value.
 *
 * @param value only its low 8 bits count.
 * @return the reversed byte.
 * @par Threads
 * Any thread, any time.
 */
QEL_API uint8_t QEL_Reverse(int32_t value);

/**
 * Stores a password: writes the length byte and the bytes, waits for the end
 * of each program and reads both back.
 *
 * It does not erase: over an older password, erase the sector first
 * (`QEL_ReserveEP(handle, QEL_GetLenOffset(handle) / 256)`, which erases all
 * 64 KiB of that sector).
 *
 * @param handle an open handle.
 * @param password zero-terminated, 4..100 bytes; null writes nothing and
 *        returns #QEL_OK (before the handle is looked up).
 * @retval QEL_OK        stored and read back equal (or password null).
 * @retval QEL_EHANDLE   unknown handle.
 * @retval QEL_EPASSWORD length outside 4..100 (nothing written), or the
 *                       read-back differs (the memory was not erased).
 * @retval QEL_ESEND        a step could not be sent.
 * @retval QEL_ENOREPLY     a step got no reply, or a wait passed its bound.
 * @qel_threads_memory
 */
QEL_API int32_t QEL_SetPassword(QELHandle handle, const char *password);
/**
 * Opens the card as #QEL_Open does, then compares password with the stored
 * one.  On a mismatch or a failed memory read the card is closed again,
 * *handle receives null and that status is returned.
 *
 * @param handle receives the handle, as for #QEL_Open.
 * @param adapter adapter position in the listing.
 * @param cardID card ID 0..63.
 * @param password zero-terminated, 4..100 bytes.
 * @retval QEL_OK        opened, and the password matches.
 * @retval QEL_EPASSWORD password null, length outside 4..100, a mismatch, or
 *                       a memory that holds no password.
 * @retval QEL_EINVAL    as for #QEL_Open.
 * @retval QEL_EHANDLE   as for #QEL_Open.
 * @retval QEL_ECARDREFUSED the card refused the open's axis-count read.
 * @retval QEL_ESEND     the open's read, or a read of the stored password,
 *                       could not be sent.
 * @retval QEL_ENOREPLY  no reply to the open's read or to a read of the
 *                       stored password (or a memory wait passed its bound).
 * @par Threads
 * The open as #QEL_Open, then a memory operation (see the group).
 * @par Example
 * @code
 * QELHandle card = NULL;
 * int32_t status = QEL_OpenUsePassword(&card, 0, 3, password);
 * if (status == QEL_EPASSWORD)
 *   fprintf(stderr, "wrong password\n");
 * @endcode
 */
QEL_API int32_t QEL_OpenUsePassword(QELHandle *handle, int32_t adapter, int32_t cardID, const char *password);

/** @} */

/**
 * @defgroup qel_gcode G-code
 * @brief The G-code interpreter: configuration, program runs, stop and pause.
 *
 * One interpreter per process.  #QEL_GInitCfg, #QEL_GFun and #QEL_GFunFile
 * return 1 on success and 0 on failure and leave the reason in the
 * interpreter's error code (#QEL_GGetError):
 * - 0 no error; 1 null card handle; 2 null program text or result-index pointer;
 * - 5 a block was refused (unknown or duplicate word, malformed number or line
 *   number, missing or unsuitable words, an arc of more than two axes, a G25
 *   to its own line, a G26 target not before it, an M word other than 7, 8, 9);
 * - 6 a line number not greater than the one before it;
 * - 7 a configuration or program file cannot be opened (or its path is null);
 * - 8 the interpreter is not configured;
 * - 9 card FIFO 2 had no room for the next block for roomWait seconds (a
 *   configuration key, default 3900, at most 86400) while its fill did not
 *   drop: the card does not run what it holds.  The run returns 1 with the
 *   result index at that block; #QEL_GGetErrorDetail gives the block's place.
 *
 * Card statuses do not reach the caller: a card command that fails while a
 * program runs ends the run with return 1, error code 0, and the result index
 * at that block.  Numbers in configuration and program text always use the
 * point as decimal separator, whatever the process locale.  Conversions to
 * integers truncate toward zero; NaN and infinities (as from a zero
 * timeScale) give 0, and values beyond the 32-bit range saturate.  The
 * language and the configuration keys are described in docs/gcode.md.
 *
 * Threads: #QEL_GInitCfg and #QEL_GFun / #QEL_GFunFile must not run on two
 * threads at once, nor beside each other; #QEL_GStop, #QEL_GPause and
 * #QEL_GGetError may be called from any thread at any time.  The card
 * requests they make are ordinary exchanges.
 * @{
 */

/**
 * Configures the interpreter from a file.
 *
 * Reads the configuration file at path (key = value entries, ';' comments,
 * keys without regard to case, at most 128 entries: a longer file is refused
 * as a whole), resets the interpreter (and any pause), reads the card's axis
 * count and writes the start values and the sixteen per-axis settings
 * immediately.  A file that cannot be opened leaves the previous
 * configuration (error 7); any later failure (a Coolant1 or Coolant2 above
 * 15, more than 128 entries, a failed axis-count read, a failed last write of
 * an axis) leaves the interpreter unconfigured with error 0.
 *
 * @param handle an open handle (an unknown one fails the axis-count read).
 * @param path the configuration file.
 * @return 1 configured; 0 failed (see #QEL_GGetError).
 * @par Threads
 * Not beside another #QEL_GInitCfg or a run.
 */
QEL_API uint8_t QEL_GInitCfg(QELHandle handle, const char *path);
/**
 * Checks the whole program, then queues it block by block into card FIFO 2,
 * waiting while parameter 565 reports 64 or more queued entries (at most
 * roomWait seconds without the fill dropping, then error 9).  Returns once
 * the last block is queued; the card goes on running what it holds.
 *
 * @param handle an open handle.
 * @param text the program, zero-terminated.
 * @param resultIndex receives 0 on an argument failure; the number of blocks
 *        accepted when the checking pass refuses one (return 0, error 5; 0 for
 *        error 6); the index of the first G25 whose target is missing (return
 *        1, nothing queued); else the block-table index where execution ended
 *        (the entry count after a complete run, the refused or failed block,
 *        or the next block after a stop).
 * @return 1 checked and run (to the end or to the index above); 0 refused
 *         (see #QEL_GGetError: 1, 2, 5, 6 or 8).
 * @par Threads
 * Not on two threads at once, nor beside #QEL_GInitCfg.
 */
QEL_API uint8_t QEL_GFun(QELHandle handle, const char *text, int32_t *resultIndex);
/**
 * #QEL_GFun on the text of a file (read in binary mode; a zero byte ends the
 * program).
 *
 * @param handle an open handle.
 * @param path the program file.
 * @param resultIndex as for #QEL_GFun; 0 when the file cannot be opened.
 * @return as #QEL_GFun; 0 with error 7 when the file cannot be opened (null
 *         path, missing, not a regular file).
 * @par Threads
 * As #QEL_GFun.
 * @par Example
 * @code
 * int32_t index = 0;
 * if (!QEL_GInitCfg(card, "demo.cfg") || !QEL_GFunFile(card, "demo.nc", &index))
 *   fprintf(stderr, "G-code error %d (block index %d)\n", QEL_GGetError(), index);
 * @endcode
 */
QEL_API uint8_t QEL_GFunFile(QELHandle handle, const char *path, int32_t *resultIndex);
/**
 * Asks a running program to stop before its next block (a FIFO room wait
 * ends at once).  Each run clears the request at its start.
 * @par Threads
 * Any thread, any time.
 */
QEL_API void QEL_GStop(void);
/**
 * Holds or releases a run between blocks.  The runner never clears it;
 * #QEL_GInitCfg does.
 *
 * @param pause low 8 bits nonzero: hold the run between blocks; zero: let it
 *        go on.
 * @par Threads
 * Any thread, any time.
 */
QEL_API void QEL_GPause(int32_t pause);
/**
 * The interpreter's error code (see the group).
 *
 * @return 0, 1, 2, 5, 6, 7, 8 or 9.
 * @par Threads
 * Any thread, any time.
 */
QEL_API int32_t QEL_GGetError(void);

/** @} */

/* ======================================================================== */
/*  Extensions                                                              */
/*                                                                          */
/*  Functions beyond the base set above, listed in lib/extensions.txt.      */
/*  Each is thread-safe, bounds every argument it is given and never       */
/*  writes past a buffer whose size it was told.  Programs written for the */
/*  base set need none of them.                                             */
/* ======================================================================== */

/* ---- Extensions: status texts and adapter listing ---------------------- */

/**
 * @defgroup qel_ext_listing Extensions: status texts and adapter listing
 * @brief A text for every status, and an adapter listing into a buffer of
 * known size.
 * @{
 */

/**
 * The meaning of a status code as a constant English text.
 *
 * Every status of @ref qel_status has a text of its own (no two alike, none
 * empty), a few words to one line long, without a line end, fit to follow
 * "status 3: " in a message to a person.  Any other number gets one fixed
 * text that says it is no status of this library.  Programs show it beside
 * the number, never in its place: the number is what a program tests.
 *
 * @code
 * int32_t status = QEL_Open(&card, adapter, id);
 * if (status != QEL_OK)
 *   fprintf(stderr, "cannot open card %d: status %d: %s\n", id, status, QEL_StatusText(status));
 * @endcode
 *
 * @param status any number; usually what a function of this library returned.
 * @return a zero-terminated text in static storage, never null; the caller
 *         must neither change nor free it, and may keep it as long as the
 *         library stays loaded.
 * @par Threads
 * Any thread, at any time; it touches no state and sends nothing.
 */
QEL_API const char *QEL_StatusText(int32_t status);

/**
 * Lists the network adapters into a buffer of a given number of slots, and
 * rebuilds the adapter table.
 *
 * The same listing as #QEL_FindNetCard (the same adapter table, the same
 * positions for #QEL_Open, the same slot contents: the adapter's description,
 * else its device name, cut to 255 bytes never inside a UTF-8 sequence and
 * zero-terminated), but it writes at most @p slots slots and never a byte
 * past them, and it reports the full count, so a caller can tell that the
 * buffer was too small and try again.  Use it in place of #QEL_FindNetCard
 * wherever the number of adapters is not known beforehand (a machine may have
 * many: containers, bridges and tunnels each add interfaces).
 *
 * Adapters at positions @p slots and above are in the adapter table all the
 * same: #QEL_Open opens them by position, only their names were not copied.
 *
 * A listing that fits whatever the machine has: ask for the count, then list
 * into a buffer of that size, and again if adapters appeared in between.
 * @code
 * int32_t count = 0, slots = 0;
 * char *names = NULL;
 * int32_t status = QEL_FindNetCardN(NULL, 0, &count);   // the count alone
 * while (status == QEL_OK && count > slots) {
 *   slots = count;
 *   free(names);
 *   names = calloc((size_t)slots, QEL_ADAPTER_NAME_SLOT);
 *   if (names == NULL) break;
 *   status = QEL_FindNetCardN(names, slots, &count);     // count may have grown
 * }
 * // slot i (i < count <= slots): names + i * QEL_ADAPTER_NAME_SLOT
 * @endcode
 *
 * @param names buffer of @p slots × #QEL_ADAPTER_NAME_SLOT bytes; may be
 *        null when @p slots is 0 (then only the count is reported).
 * @param slots the number of 256-byte slots in @p names, 0 or more.
 * @param count receives the number of adapters the system has, which may be
 *        more than @p slots; may be null.
 * @retval QEL_OK      listed: the first min(*count, slots) slots are filled
 *                     (the rest of the buffer is left as it was) and *count
 *                     holds the full count.
 * @retval QEL_EINVAL  @p slots is negative, or @p names is null while @p slots
 *                     is above 0; nothing listed.
 * @retval QEL_EHANDLE a card handle is open: a new listing would release the
 *                     adapters in use, so nothing changes.
 * @retval QEL_ELIST   libpcap could not list the devices (the adapter table
 *                     is then empty), or memory ran out.
 * @par Threads
 * Serialised with #QEL_FindNetCard, #QEL_Open and #QEL_Close by the library.
 */
QEL_API int32_t QEL_FindNetCardN(char *names, int32_t slots, int32_t *count);

/** @} */

/* ---- Extensions: G-code front end and diagnostics ---------------------- */

/**
 * @ingroup qel_gcode
 * @brief Translates an ordinary RS274 milling program into the interpreter's dialect.
 *
 * Reads programs as CAM post-processors write them (comments, packed words,
 * lower case, blanks inside words, several codes per block, G20/G21, M3 S...,
 * T... M6, I/J from the start point, R arcs, F in units per minute) and writes
 * one interpreter block per line, with no line numbers, ready for #QEL_GFun.
 * Line i of the output (0-based, which is also the interpreter's block index
 * and result index) comes from source line lineMap[i] (1-based).  docs/gcode.md
 * lists what is translated, what passes without effect and what is refused.
 * No number is wrapped or cut: a G or M number outside the codes 0 to 999, a
 * value that cannot be written as a word, a position, feed velocity or dwell
 * tick count beyond the card's 32-bit range, a dwell above 3600 s and a scale
 * or timeScale outside its sane range are refused at their line.
 *
 * @param program     zero-terminated program text.
 * @param config      zero-terminated configuration text (the file that
 *                    #QEL_GInitCfg reads; its scales, velocities and the keys
 *                    mmPerUnit, arcTol, helixTol, cornerTol), or NULL: then values are
 *                    not rounded to card counts and feed words are dropped.
 * @param out         receives the translated text, zero-terminated.
 * @param outSize     size of out in bytes, at least 1.
 * @param lineMap     receives the source line of every output line; may be NULL when mapSize is 0.
 * @param mapSize     number of entries lineMap has room for.
 * @param report      receives the report, one line each: "LINE: note: CODE: why"
 *                    or "LINE: refused: CODE: why"; may be NULL when reportSize is 0.
 * @param reportSize  size of report in bytes.
 * @param outLines    receives the number of output lines (also when a buffer is too small).
 * @param refusedLine receives 0 when the whole program was translated, else the
 *                    source line of the first construct the card cannot do; the
 *                    output then holds the lines before it and must not be run.
 * @return #QEL_OK; #QEL_EINVAL for a NULL program, out, outLines or refusedLine,
 *         outSize below 1 or a NULL buffer with a nonzero size; #QEL_ERANGE when
 *         out, lineMap or report is too small (each holds what fits).
 *
 * Thread-safe: it uses no shared state and sends nothing.
 */
QEL_API int32_t QEL_GTranslate(const char *program, const char *config, char *out, int32_t outSize,
                               int32_t *lineMap, int32_t mapSize, char *report, int32_t reportSize,
                               int32_t *outLines, int32_t *refusedLine);

/**
 * @ingroup qel_gcode
 * @brief The interpreter's last error with its actual reason and place.
 *
 * For error 5 the reason names the word or code at fault and what is wrong
 * with it ("G01 does not take P (it takes X, Y, Z, A, B, F, S and M)"); for
 * error 6 the line number; for error 9 the block that found no room in card
 * FIFO 2.  position is then the byte offset of that word or code (for error
 * 9, of the block's words) in the program text of the last run (the text #QEL_GFun was given, or
 * the file of #QEL_GFunFile).  For the other codes the reason is the code's
 * meaning and position is -1.
 *
 * @param error      receives the error code, as #QEL_GGetError returns it.
 * @param reason     receives the reason, zero-terminated.
 * @param reasonSize size of reason in bytes, at least 1.
 * @param position   receives the text position, or -1.
 * @return #QEL_OK; #QEL_EINVAL for a NULL pointer or reasonSize below 1;
 *         #QEL_ERANGE when the reason was cut to fit.
 *
 * Thread-safe; may be called from any thread, also while a program runs.
 */
QEL_API int32_t QEL_GGetErrorDetail(int32_t *error, char *reason, int32_t reasonSize, int32_t *position);

/** @ingroup qel_gcode
 *  @name The interpreter's error codes (#QEL_GGetError)
 *  @{ */
#define QEL_GERR_NONE 0         /**< no error */
#define QEL_GERR_NO_HANDLE 1    /**< #QEL_GFun got a null card handle */
#define QEL_GERR_NO_TEXT 2      /**< null program text or result-index pointer, or an unusable plan */
#define QEL_GERR_BLOCK 5        /**< a block was refused */
#define QEL_GERR_LINE_ORDER 6   /**< a line number not greater than the one before it */
#define QEL_GERR_FILE 7         /**< a configuration or program file cannot be opened */
#define QEL_GERR_UNCONFIGURED 8 /**< the interpreter is not configured */
#define QEL_GERR_NO_ROOM 9      /**< card FIFO 2 had no room for roomWait seconds */
/** @} */

/**
 * @ingroup qel_gcode
 * @brief What an interpreter error code means.
 *
 * The one table of the interpreter's error codes: `qelrun`, the Python
 * package and docs/gcode.md show these texts.  For the actual reason of the
 * last error (the word at fault, its place) see #QEL_GGetErrorDetail.
 *
 * @param error an error code (QEL_GERR_...).
 * @return a static zero-terminated text; "unknown error code" for a number
 *         that is none.  Never NULL.
 *
 * Thread-safe; sends nothing.
 */
QEL_API const char *QEL_GErrorText(int32_t error);

/* ---- Extensions: the planned path --------------------------------------- */

/**
 * @ingroup qel_gcode
 * @brief The planned velocities of one block of a program run by #QEL_GFunPlanned.
 *
 * Velocities are path velocities in machine units per second and the
 * acceleration in machine units per second squared, as the configuration's
 * workVel and workAcc (the path's length is counted in X's units: card counts
 * over XdistScale).  An entry whose vel is 0 leaves its block as the
 * interpreter's dialect says (every block that is not a segment has such an
 * entry).
 */
typedef struct QELPlannedBlock {
  double vel;    /**< cruise velocity of the segment, above 0; 0: no plan for this block */
  double endVel; /**< velocity at the segment's end, 0 .. vel */
  double acc;    /**< path acceleration of the segment, above 0; 0: the configuration's */
} QELPlannedBlock;

/** The most entries a plan may have. */
#define QEL_PLAN_MAX_BLOCKS 67108864

/**
 * @ingroup qel_gcode
 * @brief Translates a program as #QEL_GTranslate does and plans its path.
 *
 * Takes the arguments of #QEL_GTranslate and in addition fills plan[i] for
 * output line i: the cruise and end velocity and the acceleration of every
 * segment, chosen by the front end's look-ahead planner so that the card
 * never needs more than the path acceleration (workAcc, fastAcc), the axes'
 * vellim and accellim, and corners are taken within the corner tolerance
 * (configuration key cornerTol, machine units, default 0.01 mm; G64 P sets it
 * for the rest of the program); G61 ends its segments at 0.  docs/gcode.md,
 * "The planned path", gives the rules.  Lines that are no segments get an
 * entry of zeros.  With no configuration (or one without XdistScale,
 * timeScale or workVel) there is no plan: every entry is zeros.
 *
 * @param program     zero-terminated program text.
 * @param config      zero-terminated configuration text, or NULL (then there is no plan).
 * @param out         receives the translated text, zero-terminated.
 * @param outSize     size of out in bytes, at least 1.
 * @param lineMap     receives the source line of every output line; may be NULL when mapSize is 0.
 * @param mapSize     number of entries lineMap has room for.
 * @param plan        receives the plan of every output line; may be NULL when planSize is 0.
 * @param planSize    number of entries plan has room for (the output's line count is needed).
 * @param seconds     receives the estimated run time in seconds on the card
 *                    model's trapezoidal profile (dwells included); may be NULL.
 * @param report      receives the report, as #QEL_GTranslate writes it; may be NULL when reportSize is 0.
 * @param reportSize  size of report in bytes.
 * @param outLines    receives the number of output lines (also when a buffer is too small).
 * @param refusedLine receives 0 when the whole program was translated, else the
 *                    source line of the first construct the card cannot do.
 * @return as #QEL_GTranslate; #QEL_EINVAL also for a NULL plan with a
 *         nonzero planSize or a negative planSize; #QEL_ERANGE also when
 *         plan is too small (it holds what fits).
 *
 * Thread-safe: it uses no shared state and sends nothing.
 */
QEL_API int32_t QEL_GTranslatePlanned(const char *program, const char *config, char *out, int32_t outSize,
                                      int32_t *lineMap, int32_t mapSize, QELPlannedBlock *plan,
                                      int32_t planSize, double *seconds, char *report, int32_t reportSize,
                                      int32_t *outLines, int32_t *refusedLine);

/**
 * @ingroup qel_gcode
 * @brief Runs a program as #QEL_GFun does, its segments at planned velocities.
 *
 * Everything is as #QEL_GFun (the checking pass, the block order, the
 * parameter writes and segments queued into card FIFO 2, the result index
 * and the error code), except that a segment block whose plan entry has a
 * vel above 0 is sent with the planned velocities: the segment's vel and
 * endVel are the plan's vel and endVel divided by the feed ratio in force
 * (so that the card's path velocity is the plan's), and the path
 * acceleration written before it is the plan's acc when above 0.  The
 * dialect's G60 and G62 then have no effect on those segments.  Entry i
 * belongs to block-table entry i (for the text of #QEL_GTranslatePlanned,
 * its output line i); entries beyond the program's blocks are not used, and
 * blocks beyond planCount run as the dialect says.
 *
 * @param handle      an open card handle.
 * @param text        zero-terminated program text in the interpreter's dialect.
 * @param plan        planCount entries, or NULL when planCount is 0.
 * @param planCount   0 .. #QEL_PLAN_MAX_BLOCKS.
 * @param resultIndex receives the block-table index where the run ended.
 * @return 1 and 0 as #QEL_GFun.  A plan that cannot be used (NULL with a
 *         planCount above 0, planCount out of range, an entry that is not
 *         finite, a negative value, an endVel above its vel) fails with
 *         error 2 before anything is sent; #QEL_GGetErrorDetail names the entry.
 *
 * One run at a time, as #QEL_GFun; #QEL_GStop and #QEL_GPause act on it.
 */
QEL_API uint8_t QEL_GFunPlanned(QELHandle handle, const char *text, const QELPlannedBlock *plan,
                                int32_t planCount, int32_t *resultIndex);

/* ---- Extensions: batched G-code stream --------------------------------- */

/**
 * Chooses how the next G-code runs queue their blocks into card FIFO 2.
 *
 * The exact stream (0, the default) sends every parameter write of a block in
 * an exchange of its own and reads the FIFO fill (parameter 565) before
 * every block that waits for room.  The batched stream (1) queues exactly the
 * same parameter writes and segments, in the same order, in fewer exchanges:
 * a motion block's setup writes go in one multi-parameter write into FIFO 2,
 * followed by its segment; the fill is read once and then counted up locally
 * by every request the card handle sends, and read again only when the count
 * reaches 64, so that a block never goes out before the exact stream's wait
 * would let it.  A stop, a pause or a failed card call ends a run at the same
 * block, with the same result index and error code, in both streams.  The
 * count trusts that no other handle queues into the same card's FIFO 2 while
 * the run lasts.
 *
 * #QEL_GInitCfg sets the choice from the configuration key `batchStream`
 * (nonzero: batched; 0 when the file does not give it); this call changes it
 * until the next #QEL_GInitCfg.  It takes effect at the start of the next
 * run.
 *
 * @param batched 1 for the batched stream, 0 for the exact stream.
 * @return #QEL_OK; #QEL_EINVAL for any other value (nothing changes).
 *
 * Any thread, at any time; touches no card.
 */
QEL_API int32_t QEL_GSetBatchStream(int32_t batched);

/* ---- Extensions: card discovery and link health ------------------------ */

/**
 * @defgroup qel_discovery Card discovery
 * @brief Which cards answer on an adapter, found in one pass.
 *
 * The identifying read (parameters 635, the model word, and 511, the
 * firmware word, of axis 0) goes to all 64 card IDs at once; the replies are
 * collected for one read time-out, each matched by card ID and sequence byte
 * and checked like the reply of any read.  IDs that gave no usable reply are
 * asked once more, so that one lost frame does not hide a card.  No card
 * handle is needed and none is opened.
 * @{
 */

/** One card that answered a scan. */
typedef struct QELFoundCard {
  int32_t cardID;    /**< 0..63 */
  uint16_t model;    /**< parameter 635, axis 0 */
  uint16_t firmware; /**< parameter 511, axis 0: firmware version and date */
} QELFoundCard;

/**
 * Lists the cards that answer on an adapter, in ascending card ID.
 *
 * Takes the adapter's lock (and its lock between programs) like any
 * exchange, for the whole scan.  A round ends when every ID has answered or
 * the line stays quiet for one read time-out (40 ms), and after 500 ms in
 * any case; the second round asks only the IDs still missing.  So a scan
 * takes about 80 ms on a line with silent IDs, less when all 64 answer.
 * Frames still arriving for the scan are dropped before it returns.
 *
 * @param adapter adapter position, as for #QEL_Open.
 * @param cards where the found cards go; may be null when capacity is 0.
 * @param capacity entries that cards holds (0..64).
 * @param count receives the number of cards that answered (also when it is
 *        more than capacity).
 * @return #QEL_OK; #QEL_EINVAL for a null count, a negative capacity, a null
 *         cards with capacity above 0 or an adapter position out of range;
 *         #QEL_EHANDLE when the adapter cannot be opened; #QEL_ESEND when a
 *         request could not be sent or another program held the adapter;
 *         #QEL_ERANGE when more cards answered than capacity holds (the
 *         first capacity of them are stored).
 * @par Threads
 * Any thread; serialised with the exchanges on the same adapter.  Not beside
 * #QEL_FindNetCard.
 */
QEL_API int32_t QEL_ScanCards(int32_t adapter, QELFoundCard *cards, int32_t capacity, int32_t *count);

/** @} */

/**
 * @defgroup qel_health Link health
 * @brief What the exchanges of one card handle came to, counted as they run.
 *
 * Counted from the handle's open (the axis count read included) or its last
 * reset: exchanges, resends by cause, frames the reply check dropped, calls
 * that failed by status, and the round trip of each reply (from its send to
 * its arrival) as a histogram.
 * @{
 */

/** Slots of QELLinkHealth::failedByStatus: statuses 0..31. */
#define QEL_LINK_STATUS_SLOTS 32

/**
 * The counters of one handle.  The record may grow at its end in later
 * versions: set size to sizeof(QELLinkHealth) before the call; the library
 * fills no more than that many bytes and sets size to the bytes it filled.
 */
typedef struct QELLinkHealth {
  uint32_t size;                                  /**< in: bytes the caller has; out: bytes filled */
  uint32_t reserved;                              /**< 0 */
  uint64_t exchanges;                             /**< requests sent for the first time */
  uint64_t resendNoReply;                         /**< resends after a wait that saw no reply */
  uint64_t resendBadChecksum;                     /**< resends after a bad value or header checksum */
  uint64_t resendWrongSequence;                   /**< resends after a wait that saw only stale replies */
  uint64_t resendStatusBit0;                      /**< resends the card asked for (status bit 0) */
  uint64_t resendStatusBit2;                      /**< read resends for status bit 2 */
  uint64_t foreignFrames;                         /**< frames dropped: another EtherType or another card */
  uint64_t staleReplies;                          /**< frames dropped: this card, wrong sequence byte */
  uint64_t badHeaderFrames;                       /**< frames dropped: bad header checksum */
  uint64_t failedByStatus[QEL_LINK_STATUS_SLOTS]; /**< calls that ended in status i (0 unused) */
  uint64_t rttCount;                              /**< replies timed */
  uint32_t rttMinUs;                              /**< shortest round trip, microseconds (0: none yet) */
  uint32_t rttMedianUs;                           /**< median, to a quarter power of two */
  uint32_t rttP99Us;                              /**< 99th percentile, to a quarter power of two */
  uint32_t rttMaxUs;                              /**< longest round trip */
  /** Replies of this card dropped because their sequence byte is that of
   *  another handle's, program's or card scan's exchange (also counted in
   *  staleReplies).  Handles on one card share the card's sequence count,
   *  so such a reply is never taken; see docs/protocol.md, "Sharing a card". */
  uint64_t otherExchangeReplies;
  /** Memory line releases sent before a select, since another command (of a
   *  program that died, or whose release got no answer) may have left the
   *  line selected. */
  uint64_t lineReleases;
} QELLinkHealth;

/**
 * Reads the link health counters of a handle.
 *
 * @param handle an open handle.
 * @param health the record; its size field set by the caller (at least 8).
 * @retval QEL_OK      filled (up to health->size bytes).
 * @retval QEL_EHANDLE unknown handle.
 * @retval QEL_EINVAL  health null or its size below 8.
 * @par Threads
 * Any thread, any time; a read beside running exchanges may see one
 * exchange's counters half counted.
 */
QEL_API int32_t QEL_GetLinkHealth(QELHandle handle, QELLinkHealth *health);
/**
 * Sets every link health counter of a handle back to zero.
 *
 * @param handle an open handle.
 * @retval QEL_OK      reset.
 * @retval QEL_EHANDLE unknown handle.
 * @par Threads
 * Any thread, any time.
 */
QEL_API int32_t QEL_ResetLinkHealth(QELHandle handle);

/** @} */

/* ---- Extensions: the path while it runs -------------------------------- */

/**
 * @defgroup qel_live The path while it runs
 * @brief Hold, resume and stop the path of card FIFO 2, set the feed
 * override, read where the machine is.
 *
 * These act on the card at once (FIFO selector 0), whatever its FIFOs hold,
 * through parameters of the kinematic card model (docs/protocol.md, "How
 * the card moves"): 900 actual position of each axis, 901 the path state,
 * 902 segments done, 903 the feed override in percent, 904 underruns.  The
 * feed override is the card's own, apart from the feed ratio that every
 * block of a program sets; it scales the path velocity of the segments as
 * they run.  A card that gives those parameters no meaning takes the writes
 * and reads like any others.
 * @{
 */

/** Card axes a #QELPathStatus holds. */
#define QEL_PATH_AXES 16
/** #QELPathStatus::state: no segment runs. */
#define QEL_PATH_IDLE 0
/** #QELPathStatus::state: a segment runs (braking into a hold included). */
#define QEL_PATH_RUNNING 1
/** #QELPathStatus::state: the feed override is 0 and the path stands. */
#define QEL_PATH_HOLDING 2

/** Where the machine is and what its path does, read in one exchange. */
typedef struct QELPathStatus {
  int64_t position[QEL_PATH_AXES]; /**< actual position of card axis i, counts (i < axisCount) */
  int32_t axisCount;               /**< axes read: the card's axis count, at most 16 */
  int32_t state;                   /**< QEL_PATH_IDLE, QEL_PATH_RUNNING or QEL_PATH_HOLDING */
  int32_t feedOverride;            /**< percent, 0 .. 200 */
  int32_t reserved;                /**< 0 */
  uint64_t segmentsDone;           /**< segments the card has finished since power-on */
  uint64_t underruns;              /**< times the path ran dry and had to stop */
} QELPathStatus;

/**
 * Holds the path now: the card brakes along the path at the path
 * acceleration and stands (feed override 0).  The FIFOs keep what they hold.
 *
 * @param handle an open handle.
 * @return #QEL_OK, #QEL_EHANDLE, or the status of the write.
 * @par Threads
 * Any thread, also while #QEL_GFun runs on another.
 */
QEL_API int32_t QEL_PathHold(QELHandle handle);
/**
 * Resumes a held path at the programmed feed (feed override 100 %).
 *
 * @param handle an open handle.
 * @return #QEL_OK, #QEL_EHANDLE, or the status of the write.
 * @par Threads
 * Any thread, also while #QEL_GFun runs on another.
 */
QEL_API int32_t QEL_PathResume(QELHandle handle);
/**
 * Stops the path where it is: asks a running #QEL_GFun to stop (as
 * #QEL_GStop), holds the path, waits until that run has ended (it queues the
 * block it was at, then no more) and the path stands (each polled every
 * 10 ms, for at most 10 s), clears card FIFO 2 with the writes of
 * #QEL_ClearFIFO and sets the feed override back to 100 % for the next run.
 * Not from the thread that runs #QEL_GFun (it would wait for itself for 10 s).
 *
 * @param handle an open handle.
 * @return #QEL_OK; #QEL_EHANDLE; or the status of the first write that
 *         failed (the hold, the queue clear or the override).
 * @par Threads
 * Any thread, also while #QEL_GFun runs on another.
 */
QEL_API int32_t QEL_PathStop(QELHandle handle);
/**
 * Sets the feed override: 0 holds the path, 100 runs it at the programmed
 * feed, up to 200 faster.
 *
 * @param handle an open handle.
 * @param percent 0 .. 200.
 * @return #QEL_OK; #QEL_EINVAL for a percent out of range (nothing sent);
 *         #QEL_EHANDLE; or the status of the write.
 * @par Threads
 * Any thread, also while #QEL_GFun runs on another.
 */
QEL_API int32_t QEL_SetFeedOverride(QELHandle handle, int32_t percent);
/**
 * Reads every axis's actual position, the path state, the segments done,
 * the feed override and the underruns with one multi-parameter read.
 *
 * @param handle an open handle.
 * @param status filled on success; unchanged otherwise.
 * @return #QEL_OK; #QEL_EINVAL for a null status; #QEL_EHANDLE; or the
 *         status of the read.
 * @par Threads
 * Any thread, also while #QEL_GFun runs on another.
 */
QEL_API int32_t QEL_GetPathStatus(QELHandle handle, QELPathStatus *status);

/** @} */

/* ---- Extensions: named card parameters --------------------------------- */

/**
 * @defgroup qel_named_params Named card parameters
 * @brief The numbers of the card parameters that the library and its tools
 * read, for programs that read them too (docs/protocol.md, section 12, has
 * every parameter the library uses, with its unit).
 * @{
 */
#define QEL_PARAM_AXIS_COUNT 634      /**< the card's number of axes (16 bits, axis 0), read at open */
#define QEL_PARAM_MODEL 635           /**< the model word (16 bits, axis 0), shown as QEL%04XE */
#define QEL_PARAM_FIRMWARE 511        /**< the firmware word (16 bits, axis 0): version and date */
#define QEL_PARAM_FIFO2_FILL 565      /**< entries card FIFO 2 holds (16 bits, axis 0) */
#define QEL_FIFO2_ROOM_BELOW 64       /**< a FIFO 2 fill below this has room for the next block */
#define QEL_PARAM_ACTUAL_POSITION 900 /**< per axis: where it stands, counts (48 bits; kinematic card) */
#define QEL_PARAM_PATH_STATE 901      /**< FIFO 2's path: QEL_PATH_IDLE, _RUNNING, _HOLDING (axis 0) */
#define QEL_PARAM_SEGMENTS_DONE 902   /**< segments finished since power-on (48 bits, axis 0) */
#define QEL_PARAM_FEED_OVERRIDE 903   /**< feed override in percent, 0 .. 200 (16 bits, axis 0) */
#define QEL_PARAM_UNDERRUNS 904       /**< underruns since power-on (48 bits, axis 0) */
/** @} */

/* ---- End of extensions ------------------------------------------------- */

/** @cond QEL_INTERNAL */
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
QEL_LAYOUT_ASSERT(sizeof(QELFoundCard) == 8, "QELFoundCard: cardID, model, firmware");
QEL_LAYOUT_ASSERT(offsetof(QELLinkHealth, rttMaxUs) == 356, "QELLinkHealth: grows only at its end");
QEL_LAYOUT_ASSERT(sizeof(QELLinkHealth) == 376, "QELLinkHealth: otherExchangeReplies, lineReleases last");
QEL_LAYOUT_ASSERT(sizeof(QELPathStatus) == 160, "QELPathStatus: 16 positions, four words, two counts");
#undef QEL_LAYOUT_ASSERT
/** @endcond */

#endif /* QELNET_H */
