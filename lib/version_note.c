/*
 * File version of libQELnet, kept in an ELF note so that it can be read from
 * the file without loading it.
 *
 * Note owner "QELnet", type 1; the descriptor is the fixed file information,
 * thirteen 32-bit words: signature 0xFEEF04BD, structure version 1.0, file
 * version (major << 16 | minor, build << 16 | revision), product version
 * (the same), flags mask, flags, OS (0x40004: 32-bit NT), file type (2: DLL),
 * subtype, and a zero date.
 *
 * The build gives the version parts (QEL_NOTE_MAJOR, ..._MINOR, ..._BUILD,
 * ..._REVISION) from the project version, so that other libraries can carry a
 * note of the same form with versions of their own.
 */
#if !defined(QEL_NOTE_MAJOR) || !defined(QEL_NOTE_MINOR) || !defined(QEL_NOTE_BUILD) || \
    !defined(QEL_NOTE_REVISION)
#error "QEL_NOTE_MAJOR, QEL_NOTE_MINOR, QEL_NOTE_BUILD and QEL_NOTE_REVISION must be defined"
#endif

#define QEL_NOTE_STR2(x) #x
#define QEL_NOTE_STR(x) QEL_NOTE_STR2(x)
#define QEL_NOTE_MS "((" QEL_NOTE_STR(QEL_NOTE_MAJOR) ") << 16 | (" QEL_NOTE_STR(QEL_NOTE_MINOR) "))"
#define QEL_NOTE_LS "((" QEL_NOTE_STR(QEL_NOTE_BUILD) ") << 16 | (" QEL_NOTE_STR(QEL_NOTE_REVISION) "))"

#if QEL_NOTE_MAJOR < 0 || QEL_NOTE_MAJOR > 65535 || QEL_NOTE_MINOR < 0 || QEL_NOTE_MINOR > 65535 || \
    QEL_NOTE_BUILD < 0 || QEL_NOTE_BUILD > 65535 || QEL_NOTE_REVISION < 0 || QEL_NOTE_REVISION > 65535
#error "version parts are 16-bit numbers"
#endif

__asm__(
    "  .pushsection .note.qelnet.version, \"a\", %note\n"
    "  .balign 4\n"
    "  .long 7\n"  /* size of the owner name, with its zero */
    "  .long 52\n" /* size of the descriptor */
    "  .long 1\n"  /* type: fixed file information */
    "  .asciz \"QELnet\"\n"
    "  .balign 4\n"
    "  .long 0xFEEF04BD\n"
    "  .long 0x00010000\n"
    "  .long " QEL_NOTE_MS
    "\n"
    "  .long " QEL_NOTE_LS
    "\n"
    "  .long " QEL_NOTE_MS
    "\n"
    "  .long " QEL_NOTE_LS
    "\n"
    "  .long 0x3F\n"
    "  .long 0\n"
    "  .long 0x40004\n"
    "  .long 2\n"
    "  .long 0\n"
    "  .long 0\n"
    "  .long 0\n"
    "  .popsection\n");
