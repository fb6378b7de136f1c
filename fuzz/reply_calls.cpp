/*
 * Holds the table of library exports that reply_fuzz drives and make_seeds looks up by name. Each
 * entry pairs an export with the statuses it may return and a runner that reads its arguments from
 * the input through a Reader, calls the export and checks what it stored. RunCall picks an entry
 * by its op byte, runs it, and aborts through Require when the status falls outside the entry's
 * set. It also aborts when an entry marked refuses_unsent returns a before-sending status after
 * the Wire counted a send. Outputs start filled with a canary byte, so a runner can tell whether a
 * failing call stored anything.
 */
#include "reply_calls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <tuple>
#include <vector>

namespace qelfuzz {
namespace {

// A set of statuses as a bit mask.
constexpr std::uint32_t Set(std::initializer_list<int> statuses) {
  std::uint32_t m = 0;
  // Each status s sets bit s, so every status must lie in 0..31 for the shift to be defined.
  for (int s : statuses) m |= 1u << s;
  return m;
}
// What an exchange may end with: a write-type transaction (a failed resend
// after a reply with status bit 0 gives QEL_ECARDRETRY), a parameter read, a
// service exchange.
constexpr std::uint32_t kWriteExchange =
    Set({QEL_OK, QEL_ESEND, QEL_ENOREPLY, QEL_ECARDREFUSED, QEL_ECARDRETRY});
// The same as a write exchange without QEL_ECARDRETRY.
constexpr std::uint32_t kReadExchange = Set({QEL_OK, QEL_ESEND, QEL_ENOREPLY, QEL_ECARDREFUSED});
// Service exchanges never end with a card refusal or a retry status.
constexpr std::uint32_t kServiceExchange = Set({QEL_OK, QEL_ESEND, QEL_ENOREPLY});
// The argument refusals. RunCall requires that no send was counted when an entry marked
// refuses_unsent returns one of these.
constexpr std::uint32_t kBeforeSending = Set({QEL_EHANDLE, QEL_EINVAL, QEL_EAXIS, QEL_EFIFO, QEL_ERANGE});

// Every byte of an output starts as this, so a store shows.
constexpr std::uint8_t kCanary = 0xA7;

// Gives a T whose every byte is kCanary; as an int32 this is negative, and as a pointer it is
// non-null.
template <class T>
T Canary() {
  T v;
  std::memset(&v, kCanary, sizeof v);
  return v;
}
template <class T>
bool Untouched(const T &v) {
  // Compares byte by byte, so any store shows, even one of the same value in another form.
  const T c = Canary<T>();
  return std::memcmp(&v, &c, sizeof v) == 0;
}

// Argument shapes: mostly near the valid range, now and then any value.
std::int32_t Axis(Reader &r) { return r.Small(20); }
// Mostly 0..5.
std::int32_t Fifo(Reader &r) { return r.Small(6); }
// Mostly 0..1099, which crosses the 1023 limit of the item header word.
std::int32_t Address(Reader &r) { return r.Small(1100); }
// Mostly 0..17, past the 16 bits of a parameter word.
std::int32_t Bit(Reader &r) { return r.Small(18); }
std::uint16_t Width(Reader &r) {
  const std::uint8_t b = r.U8();
  // A byte with nonzero low two bits gives 1..3; otherwise the upper six bits give 0..63. Example:
  // 0x06 gives 2, and 0x10 gives 4.
  return static_cast<std::uint16_t>((b & 3) != 0 ? (b & 3) : (b >> 2));
}
// An item count for tables of up to `limit` entries, and the entries the
// caller's table holds for it.  With wide set the count is taken as its low
// 16 bits, so now and then it carries high bits or is negative.
struct Count {
  // The count passed to the export.
  std::int32_t count;
  // How many entries the runner fills and allocates.
  std::size_t entries;
};
Count TableCount(Reader &r, std::int32_t limit, bool wide) {
  const std::uint8_t b = r.U8();
  // The plain case gives 0..limit+2 entries, count equal to entries. For limit 250, a byte of 254
  // gives 254 % 253 = 1.
  if (b != 0xFF || !wide) {
    const std::int32_t n = b % (limit + 3);
    return {n, static_cast<std::size_t>(n)};
  }
  const std::uint8_t k = r.U8();
  // An odd second byte gives a count from -1 down to -65536, with no entries.
  if (k & 1) return {-1 - static_cast<std::int32_t>(r.U16()), 0};
  const std::int32_t n = (k >> 1) % (limit + 3);
  // Example: k = 0x42 gives n = 33 and count 0x20000 + 33; the low 16 bits are 33, and k >> 6 puts
  // 1 to 4 in the high bits.
  return {0x10000 * (1 + (k >> 6)) + n, static_cast<std::size_t>(n)};
}

// A heap buffer of exactly n elements, canary-filled, so that ASan sees any
// access past it.
template <class T>
struct Exact {
  // At least one element is always allocated, yet get() gives null for a count of zero, so the
  // export sees a null table rather than an empty one.
  explicit Exact(std::size_t count) : n(count), p(new T[count == 0 ? 1 : count]) {
    std::memset(static_cast<void *>(p.get()), kCanary, sizeof(T) * (count == 0 ? 1 : count));
  }
  T *get() { return n == 0 ? nullptr : p.get(); }
  std::size_t n;
  std::unique_ptr<T[]> p;
};

using Run = std::int32_t (*)(Reader &, QELHandle, const char *);
// The calls read their arguments through std::tuple{...}, whose elements are
// read in order (function arguments are not).

struct Call {
  const char *name;
  std::uint32_t allowed;  // the statuses its documentation allows
  // Statuses 6, 7, 8, 9 and 13 are decided before anything is sent (false
  // where the documentation lets writes go out before one of them).
  bool refuses_unsent;
  // Reads its arguments from the Reader, calls the export, checks the outputs and returns the
  // status.
  Run run;
};

// Records of the segment family: count, then the values.
template <class R>
R SegmentRecord(Reader &r) {
  // Starts zeroed, so fields the reader never sets are 0.
  R rec{};
  // The count is read before the slots and is mostly 0..19, whatever number of slots pos has.
  rec.count = r.Small(20);
  for (auto &p : rec.pos) p = r.I32();
  // Velocity and centre fields are read only for record types that have them, so each type
  // consumes only its own bytes.
  if constexpr (requires { rec.vel; }) {
    rec.vel = r.I32();
    rec.endVel = r.I32();
  }
  if constexpr (requires { rec.centre0; }) {
    rec.centre0 = r.I32();
    rec.centre1 = r.I32();
    rec.dir = r.I32();
  }
  return rec;
}

// The single-parameter reads: the output changes only with QEL_OK.
template <class T, std::int32_t (*F)(QELHandle, std::int32_t, T *, std::int32_t)>
std::int32_t ReadOne(Reader &r, QELHandle h, const char *name) {
  // Address is read before axis, because separate declarators are sequenced in order.
  const std::int32_t address = Address(r), axis = Axis(r);
  T v = Canary<T>();
  const std::int32_t s = F(h, address, &v, axis);
  // A failing read must leave all of the canary in place.
  if (s != QEL_OK) Require(Untouched(v), name, "stored a value on failure");
  return s;
}

std::int32_t GetMul(Reader &r, QELHandle h, const char *name) {
  // Wide, so the count can carry high bits or be negative while only n items exist.
  const auto [count, n] = TableCount(r, 250, true);
  Exact<ParamItem> items(n);
  for (std::size_t i = 0; i < n; ++i) {
    items.p[i].address = static_cast<std::int16_t>(Address(r));
    items.p[i].axis = static_cast<std::uint16_t>(Axis(r));
    items.p[i].width = Width(r);
  }
  // A copy taken before the call, to compare each item's header and value against afterwards.
  std::vector<ParamItem> before(items.p.get(), items.p.get() + n);
  const std::int32_t s = QEL_GetMulParam(h, items.get(), count);
  for (std::size_t i = 0; i < n; ++i) {
    const ParamItem &a = before[i], &b = items.p[i];
    Require(a.address == b.address && a.axis == b.axis && a.width == b.width, name,
            "changed an item's header");
    // The value is compared as four 16-bit words, in memory order.
    std::uint16_t wa[4], wb[4];
    std::memcpy(wa, &a.value, sizeof wa);
    std::memcpy(wb, &b.value, sizeof wb);
    if (s != QEL_OK) {
      Require(std::memcmp(wa, wb, sizeof wa) == 0, name, "stored a value on failure");
      continue;
    }
    // Width 1 must leave words 1..3 unchanged, and width 2 words 2..3; width 0 leaves all four.
    // Width 3 is checked below, and wider widths are not checked.
    for (unsigned k = b.width; k < 4 && b.width < 3; ++k)
      Require(wa[k] == wb[k], name, "stored past an item's width");
    // Example: word 2 of 0x8001 requires word 3 to be 0xFFFF, and 0x7FFF requires 0.
    if (b.width == 3)
      Require(wb[3] == ((wb[2] & 0x8000) ? 0xFFFF : 0), name, "did not sign-extend a 48-bit value");
  }
  return s;
}

std::int32_t GetBit(Reader &r, QELHandle h, const char *name) {
  const std::int32_t address = Address(r), bit = Bit(r), axis = Axis(r);
  // The canary 0xA7A7 is neither 0 nor 1, so any store shows.
  std::uint16_t v = Canary<std::uint16_t>();
  const std::int32_t s = QEL_GetParamBit(h, address, &v, bit, axis);
  // A bit above 15 leaves the output alone; any other failure stores 0.
  if (s == QEL_EHANDLE)
    Require(Untouched(v), name, "stored a value on an unknown handle");
  else if (s == QEL_EINVAL)
    Require(Untouched(v) || v == 0, name, "stored other than 0 on a refused argument");
  else if (s == QEL_OK)
    Require(v <= 1, name, "stored neither 0 nor 1");
  else
    Require(v == 0, name, "stored other than 0 on a failed read");
  return s;
}

std::int32_t SetMul(Reader &r, QELHandle h, const char *) {
  // Not wide: 0..122 entries, and the count always equals the entries.
  const auto [count, n] = TableCount(r, 120, false);
  Exact<ParamItem> items(n);
  for (std::size_t i = 0; i < n; ++i) {
    items.p[i].address = static_cast<std::int16_t>(Address(r));
    items.p[i].axis = static_cast<std::uint16_t>(Axis(r));
    items.p[i].width = Width(r);
    items.p[i].value = r.I64();
  }
  // The fifo is read after all items, matching the seed's Args order.
  const std::int32_t fifo = Fifo(r);
  return QEL_SetMulParam(h, items.get(), count, fifo);
}

std::int32_t CapData(Reader &r, QELHandle h, const char *name) {
  // Mostly 0..129, now and then any 32-bit value.
  const std::int32_t count = r.Small(130);
  const std::int32_t axis = Axis(r);
  // The buffer is capped at 120 entries. Example: a count of 125 gets a 120-entry buffer, and a
  // count of -5 gets none, so a null pointer is passed.
  const std::size_t n = count > 0 ? static_cast<std::size_t>(count < 120 ? count : 120) : 0;
  Exact<std::int32_t> data(n);
  std::int32_t received = Canary<std::int32_t>(), waiting = Canary<std::int32_t>();
  const std::int32_t s = QEL_GetCapData(h, count, n > 0 ? data.get() : nullptr, &received, &waiting, axis);
  if (s != QEL_OK) {
    Require(Untouched(received) && Untouched(waiting), name, "stored counts on failure");
    for (std::size_t i = 0; i < n; ++i) Require(Untouched(data.p[i]), name, "stored values on failure");
  } else {
    // On success, the received count must fit the buffer that was passed.
    Require(received >= 0 && static_cast<std::size_t>(received) <= n, name, "received outside 0..count");
    Require(waiting >= 0, name, "a negative number still waiting");
  }
  return s;
}

std::int32_t ReadBytes(Reader &r, QELHandle h, const char *name) {
  // The flag byte is always consumed. 0xFF then reads any I32; any other flag reads four bytes and
  // keeps their low 24 bits.
  const std::int32_t address = r.U8() == 0xFF ? r.I32() : static_cast<std::int32_t>(r.U32() & 0xFFFFFF);
  // 0..300 bytes.
  const std::uint32_t length = r.U16() % 301;
  Exact<std::uint8_t> buf(length);
  const std::int32_t s = QEL_ReserveREB(h, address, buf.get(), length);
  // The other statuses are exchange failures, where a partial read shows. Example: length 4 ending
  // as 0x12 0xFF 0xA7 0xA7 gives i = 2, and byte 1 is 0xFF.
  if (s != QEL_OK && s != QEL_EINVAL && s != QEL_ERANGE && s != QEL_EHANDLE) {
    // Bytes 0..i-1 read, byte i 0xFF, the rest untouched (all of it when
    // the read failed before its first byte).
    std::size_t i = length;
    while (i > 0 && buf.p[i - 1] == kCanary) --i;
    Require(i == 0 || buf.p[i - 1] == 0xFF, name, "no 0xFF where the failed byte was");
  } else if (s != QEL_OK) {
    for (std::size_t i = 0; i < length; ++i)
      Require(buf.p[i] == kCanary, name, "stored on a refused argument");
  }
  return s;
}

std::int32_t WriteBytes(Reader &r, QELHandle h, const char *) {
  const std::int32_t address = r.U8() == 0xFF ? r.I32() : static_cast<std::int32_t>(r.U32() & 0xFFFFFF);
  // After a 0xFF flag the length is -1 down to -65536, and no data follows.
  const std::int32_t length = r.U8() == 0xFF ? -1 - r.U16() : r.U16() % 301;
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  Exact<std::uint8_t> data(n);
  for (std::size_t i = 0; i < n; ++i) data.p[i] = r.U8();
  // Zero and negative lengths pass a null data pointer.
  return QEL_ReserveWEB(h, address, length, data.get());
}

// A password of the length chosen (bytes up to a zero count), or null.
std::vector<char> Password(Reader &r, bool &null) {
  const std::uint8_t len = r.U8();
  // The password bytes are read even when null is passed (0xFF gives 255 % 110 = 35 bytes), so the
  // bytes an input consumes do not depend on the flag.
  null = len == 0xFF;
  // The last character stays zero, so the text is always terminated; a zero read earlier only
  // shortens it.
  std::vector<char> pw(len % 110 + 1, '\0');
  for (std::size_t i = 0; i + 1 < pw.size(); ++i) pw[i] = static_cast<char>(r.U8());
  return pw;
}

std::int32_t SetPassword(Reader &r, QELHandle h, const char *) {
  bool null = false;
  std::vector<char> pw = Password(r, null);
  return QEL_SetPassword(h, null ? nullptr : pw.data());
}

// QEL_Open and QEL_OpenUsePassword open a second handle on the same adapter.
std::int32_t Open(Reader &r, QELHandle, const char *name) {
  // The handle passed in is not used.
  const std::int32_t adapter = r.Small(3), card = r.Small(70);
  // The output starts as canary, so a store on failure shows.
  QELHandle h = Canary<QELHandle>();
  const std::int32_t s = QEL_Open(&h, adapter, card);
  if (s == QEL_OK) {
    Require(h != nullptr && !Untouched(h), name, "no handle on success");
    Require(QEL_Close(h) == QEL_OK, name, "the new handle did not close");
    // Closing twice checks that the handle is really gone after its first close.
    Require(QEL_Close(h) == QEL_EHANDLE, name, "a closed handle closed again");
  } else {
    // On failure, the handle must be null, or the untouched canary for QEL_EHANDLE and QEL_EINVAL.
    Require(h == nullptr || ((s == QEL_EHANDLE || s == QEL_EINVAL) && Untouched(h)), name,
            "a handle stored on failure");
  }
  return s;
}

std::int32_t OpenPassword(Reader &r, QELHandle, const char *name) {
  const std::int32_t adapter = r.Small(3), card = r.Small(70);
  bool null = false;
  std::vector<char> pw = Password(r, null);
  QELHandle h = Canary<QELHandle>();
  const std::int32_t s = QEL_OpenUsePassword(&h, adapter, card, null ? nullptr : pw.data());
  if (s == QEL_OK) {
    Require(h != nullptr && !Untouched(h), name, "no handle on success");
    Require(QEL_Close(h) == QEL_OK, name, "the new handle did not close");
  } else {
    Require(h == nullptr || ((s == QEL_EHANDLE || s == QEL_EINVAL) && Untouched(h)), name,
            "a handle stored on failure");
  }
  return s;
}

std::int32_t Events(Reader &r, QELHandle h, const char *) {
  // Wide, with at most 34 real entries.
  const auto [count, n] = TableCount(r, 32, true);
  Exact<EventRecord> events(n);
  for (std::size_t i = 0; i < n; ++i) {
    EventRecord &e = events.p[i];
    // Zeroed first, so members not set below are 0.
    e = EventRecord{};
    e.kind = static_cast<std::int16_t>(r.Small(36));
    e.cond = static_cast<std::int16_t>(r.Small(16));
    e.param1 = r.I16();
    e.axis1 = static_cast<std::int16_t>(r.Small(17));
    e.value = r.I64();
    e.param2 = r.I16();
    e.axis2 = static_cast<std::int16_t>(r.Small(17));
  }
  const std::int32_t fifo = Fifo(r);
  return QEL_InstallEvent(h, events.get(), count, fifo);
}

std::int32_t Contour(Reader &r, QELHandle h, const char *) {
  const auto [count, n] = TableCount(r, 250, true);
  Exact<std::uint16_t> words(n);
  for (std::size_t i = 0; i < n; ++i) words.p[i] = r.U16();
  // The same range as Fifo.
  const std::int32_t fifo = r.Small(6);
  return QEL_PutContourData(h, words.get(), count, fifo);
}

std::int32_t Rid(Reader &, QELHandle h, const char *name) {
  // If the export never writes the status, the canary stays negative and RunCall rejects it.
  std::int32_t s = Canary<std::int32_t>();
  const std::uint8_t sig = QEL_ReserveRID(h, &s);
  // A failed read must give the signature 0xFF.
  if (s != QEL_OK) Require(sig == 0xFF, name, "a signature from a failed read");
  return s;
}

std::int32_t GetRegister(Reader &r, QELHandle h, const char *name) {
  const std::int32_t reg = r.I32();
  std::int32_t s = Canary<std::int32_t>();
  const std::uint32_t v = QEL_ReserveGR(h, reg, &s);
  // Checked whatever the status.
  Require(v <= 0xFFFF, name, "a register value beyond 16 bits");
  return s;
}

std::int32_t Offsets(Reader &r, QELHandle h, const char *name) {
  // Bit 0 of the byte picks which offset is checked; the password offset minus 8 must match the
  // same table.
  const std::uint32_t len = r.U8() & 1 ? QEL_GetLenOffset(h) : QEL_GetPWOffset(h) - 8;
  bool known = false;
  // The six memory sizes an offset may have.
  for (std::uint32_t a : {128000u, 256000u, 512000u, 1024000u, 2048000u, 4096000u}) known = known || len == a;
  Require(known, name, "an address outside its table");
  // Always QEL_OK, the only status its entry allows.
  return QEL_OK;
}

// The statuses of each export, from its documentation.  Every parameter item
// is refused with QEL_EINVAL when its address (above 1023) or axis (above 15,
// on a card that reports more axes) does not fit the item header word.
constexpr std::uint32_t kSingleAxis = kWriteExchange | Set({QEL_EHANDLE, QEL_EAXIS, QEL_EFIFO, QEL_EINVAL});
// Homing adds a range refusal to the single-axis set.
constexpr std::uint32_t kHoming = kSingleAxis | Set({QEL_ERANGE});
// QEL_EINVAL is already in kSingleAxis, so this adds only QEL_ERANGE.
constexpr std::uint32_t kGearing = kSingleAxis | Set({QEL_EINVAL, QEL_ERANGE});
constexpr std::uint32_t kSegment = kWriteExchange | Set({QEL_EHANDLE, QEL_EFIFO, QEL_EINVAL});
constexpr std::uint32_t kMemory = kServiceExchange | Set({QEL_EHANDLE, QEL_EINVAL});
constexpr std::uint32_t kOpen = kReadExchange | Set({QEL_EHANDLE, QEL_EINVAL});

// The runner parameters; the name argument is unused in these entries.
#define ARGS Reader &r, QELHandle h, const char *
#define NO_ARGS Reader &, QELHandle h, const char *
// The six switch-based homing exports take the same arguments.
template <auto Home>
std::int32_t SwitchHoming(ARGS) {
  // Handle, then a small value of 0..2 as int16, two raw I16, the axis and the fifo.
  return std::apply(Home,
                    std::tuple{h, static_cast<std::int16_t>(r.Small(3)), r.I16(), r.I16(), Axis(r), Fifo(r)});
}

// Position in this table is the op. make_seeds stores these positions in its inputs, so reordering
// the entries changes which export an existing input calls.
const Call kCalls[] = {
    {"QEL_Open", kOpen, true, Open},
    {"QEL_OpenUsePassword", kOpen | kMemory | Set({QEL_EPASSWORD}), false, OpenPassword},
    {"QEL_SetMulParam", kWriteExchange | kBeforeSending, true, SetMul},
    {"QEL_SetParam16", kSingleAxis, true,
     [](ARGS) {
       return std::apply(QEL_SetParam16, std::tuple{h, Address(r), r.U16(), Axis(r), Fifo(r)});
     }},
    {"QEL_SetParam32", kSingleAxis, true,
     [](ARGS) {
       return std::apply(QEL_SetParam32, std::tuple{h, Address(r), r.I32(), Axis(r), Fifo(r)});
     }},
    {"QEL_SetParam48", kSingleAxis, true,
     [](ARGS) {
       return std::apply(QEL_SetParam48, std::tuple{h, Address(r), r.I64(), Axis(r), Fifo(r)});
     }},
    {"QEL_ORXORParam", kSingleAxis, true,
     [](ARGS) {
       return std::apply(QEL_ORXORParam, std::tuple{h, Address(r), r.U16(), r.U16(), Axis(r), Fifo(r)});
     }},
    {"QEL_SetParamBit", kSingleAxis | Set({QEL_EINVAL}), true,
     [](ARGS) {
       return std::apply(QEL_SetParamBit, std::tuple{h, Address(r), Bit(r), r.Small(3), Axis(r), Fifo(r)});
     }},
    {"QEL_TurnParamBit", kSingleAxis | Set({QEL_EINVAL}), true,
     [](ARGS) {
       return std::apply(QEL_TurnParamBit, std::tuple{h, Address(r), Bit(r), Axis(r), Fifo(r)});
     }},
    {"QEL_GetMulParam", kReadExchange | Set({QEL_EHANDLE, QEL_EINVAL, QEL_EAXIS, QEL_ERANGE}), true, GetMul},
    {"QEL_GetParam16", kReadExchange | Set({QEL_EHANDLE, QEL_EAXIS, QEL_EINVAL}), true,
     ReadOne<std::uint16_t, QEL_GetParam16>},
    {"QEL_GetParam32", kReadExchange | Set({QEL_EHANDLE, QEL_EAXIS, QEL_EINVAL}), true,
     ReadOne<std::int32_t, QEL_GetParam32>},
    {"QEL_GetParam48", kReadExchange | Set({QEL_EHANDLE, QEL_EAXIS, QEL_EINVAL}), true,
     ReadOne<std::int64_t, QEL_GetParam48>},
    {"QEL_GetParamBit", kReadExchange | Set({QEL_EHANDLE, QEL_EAXIS, QEL_EINVAL}), true, GetBit},
    {"QEL_WaitParamMask", kSingleAxis, true,
     [](ARGS) {
       return std::apply(QEL_WaitParamMask,
                         std::tuple{h, Address(r), r.U16(), r.U16(), r.U32(), Axis(r), Fifo(r)});
     }},
    {"QEL_WaitParam", kSingleAxis, true,
     [](ARGS) {
       return std::apply(QEL_WaitParam, std::tuple{h, Address(r), r.U16(), r.U32(), Axis(r), Fifo(r)});
     }},
    {"QEL_WaitTime", kSingleAxis, true,
     [](ARGS) {
       return std::apply(QEL_WaitTime, std::tuple{h, r.U32(), Fifo(r)});
     }},
    {"QEL_WaitParamBit", kSingleAxis | Set({QEL_EINVAL}), true,
     [](ARGS) {
       return std::apply(QEL_WaitParamBit,
                         std::tuple{h, Address(r), Bit(r), r.Small(3), r.U32(), Axis(r), Fifo(r)});
     }},
    {"QEL_MoveAbsolute", kSingleAxis, true,
     [](ARGS) {
       return std::apply(QEL_MoveAbsolute, std::tuple{h, r.I32(), Axis(r), Fifo(r)});
     }},
    {"QEL_MoveRelative", kSingleAxis, true,
     [](ARGS) {
       return std::apply(QEL_MoveRelative, std::tuple{h, r.I32(), Axis(r), Fifo(r)});
     }},
    {"QEL_MoveSuperimposed", kSingleAxis, true,
     [](ARGS) {
       return std::apply(QEL_MoveSuperimposed, std::tuple{h, r.I32(), Axis(r), Fifo(r)});
     }},
    {"QEL_Phasing", kSingleAxis, true,
     [](ARGS) {
       return std::apply(QEL_Phasing, std::tuple{h, r.I32(), Axis(r), Fifo(r)});
     }},
    {"QEL_MoveVelocity", kSingleAxis, true,
     [](ARGS) {
       return std::apply(QEL_MoveVelocity, std::tuple{h, r.I32(), Axis(r), Fifo(r)});
     }},
    {"QEL_HomeSwitch1", kHoming, true, SwitchHoming<QEL_HomeSwitch1>},
    {"QEL_HomeSwitch2", kHoming, true, SwitchHoming<QEL_HomeSwitch2>},
    {"QEL_HomeSwitch3", kHoming, true, SwitchHoming<QEL_HomeSwitch3>},
    {"QEL_HomeSwitchIndex1", kHoming, true, SwitchHoming<QEL_HomeSwitchIndex1>},
    {"QEL_HomeSwitchIndex3", kHoming, true, SwitchHoming<QEL_HomeSwitchIndex3>},
    {"QEL_HomeSwitchIndex2", kHoming, true, SwitchHoming<QEL_HomeSwitchIndex2>},
    {"QEL_HomeIndex", kHoming, true,
     [](ARGS) {
       return std::apply(QEL_HomeIndex,
                         std::tuple{h, static_cast<std::int16_t>(r.Small(3)), r.I16(), Axis(r), Fifo(r)});
     }},
    {"QEL_GearFree", kGearing, false,
     [](ARGS) {
       // A 16.16 fixed-point ratio. Example: 3 << 16 gives 3.0, and 1 << 15 gives 0.5.
       const double ratio = static_cast<double>(r.I32()) / 65536.0;
       return std::apply(QEL_GearFree, std::tuple{h, ratio, Axis(r), r.Small(6), Axis(r), Fifo(r)});
     }},
    {"QEL_GearInDist", kGearing, false,
     [](ARGS) {
       const double ratio = static_cast<double>(r.I32()) / 65536.0;
       return std::apply(QEL_GearInDist, std::tuple{h, ratio, Axis(r), r.Small(6), Axis(r), r.Small(6),
                                                    r.I32(), Axis(r), Fifo(r)});
     }},
    {"QEL_GearInTime", kGearing, true,
     [](ARGS) {
       const double ratio = static_cast<double>(r.I32()) / 65536.0;
       return std::apply(QEL_GearInTime,
                         std::tuple{h, ratio, Axis(r), r.Small(6), r.I32(), Axis(r), Fifo(r)});
     }},
    {"QEL_HandWheel", kGearing, true,
     [](ARGS) {
       // Eight fractional bits. Example: 512 gives 2.0.
       return std::apply(QEL_HandWheel,
                         std::tuple{h, static_cast<double>(r.I32()) / 256.0, Axis(r), Axis(r), Fifo(r)});
     }},
    {"QEL_MoveInTime", kSingleAxis, true,
     [](ARGS) {
       return std::apply(QEL_MoveInTime, std::tuple{h, r.I32(), r.I32(), Axis(r), Fifo(r)});
     }},
    {"QEL_MoveInDist", kSingleAxis, true,
     [](ARGS) {
       return std::apply(QEL_MoveInDist, std::tuple{h, r.I32(), Axis(r), r.I32(), Axis(r), Fifo(r)});
     }},
    {"QEL_TgvelInTime", kSingleAxis, true,
     [](ARGS) {
       return std::apply(QEL_TgvelInTime, std::tuple{h, r.I32(), r.I32(), Axis(r), Fifo(r)});
     }},
    {"QEL_TgvelInDist", kSingleAxis, true,
     [](ARGS) {
       return std::apply(QEL_TgvelInDist, std::tuple{h, r.I32(), Axis(r), r.I32(), Axis(r), Fifo(r)});
     }},
    {"QEL_AddLineN", kSegment, true,
     [](ARGS) {
       const LineNRecord rec = SegmentRecord<LineNRecord>(r);
       // The flag byte comes after the record; 0xFF passes a null record. The same holds for the
       // three segment entries below.
       return std::apply(QEL_AddLineN, std::tuple{h, r.U8() == 0xFF ? nullptr : &rec, Fifo(r)});
     }},
    {"QEL_AddLineNWithVel", kSegment, true,
     [](ARGS) {
       const LineNWithVelRecord rec = SegmentRecord<LineNWithVelRecord>(r);
       return std::apply(QEL_AddLineNWithVel, std::tuple{h, r.U8() == 0xFF ? nullptr : &rec, Fifo(r)});
     }},
    {"QEL_AddArcLine", kSegment, true,
     [](ARGS) {
       const ArcLineRecord rec = SegmentRecord<ArcLineRecord>(r);
       return std::apply(QEL_AddArcLine, std::tuple{h, r.U8() == 0xFF ? nullptr : &rec, Fifo(r)});
     }},
    {"QEL_AddArcLineWithVel", kSegment, true,
     [](ARGS) {
       const ArcLineWithVelRecord rec = SegmentRecord<ArcLineWithVelRecord>(r);
       return std::apply(QEL_AddArcLineWithVel, std::tuple{h, r.U8() == 0xFF ? nullptr : &rec, Fifo(r)});
     }},
    {"QEL_AddArc", kSegment, true,
     [](ARGS) {
       return std::apply(QEL_AddArc, std::tuple{h, r.I32(), r.I32(), r.I32(), r.I32(), r.I32(), Fifo(r)});
     }},
    {"QEL_AddArcWithVel", kSegment, true,
     [](ARGS) {
       return std::apply(QEL_AddArcWithVel, std::tuple{h, r.I32(), r.I32(), r.I32(), r.I32(), r.I32(),
                                                       r.I32(), r.I32(), Fifo(r)});
     }},
    {"QEL_AddSpiral", kSegment, true,
     [](ARGS) {
       return std::apply(QEL_AddSpiral,
                         std::tuple{h, r.I32(), r.I32(), r.I32(), r.I32(), r.I32(), r.I32(), Fifo(r)});
     }},
    {"QEL_AddSpiralWithVel", kSegment, true,
     [](ARGS) {
       return std::apply(QEL_AddSpiralWithVel, std::tuple{h, r.I32(), r.I32(), r.I32(), r.I32(), r.I32(),
                                                          r.I32(), r.I32(), r.I32(), Fifo(r)});
     }},
    {"QEL_PutContourData", kSegment | Set({QEL_ERANGE}), true, Contour},
    // The clears are writes (whose checks come first, axis 0 included).
    {"QEL_ClearFIFO", kWriteExchange | Set({QEL_EHANDLE, QEL_EINVAL, QEL_EAXIS}), true,
     [](ARGS) {
       // Mostly 0..5.
       return std::apply(QEL_ClearFIFO, std::tuple{h, r.Small(6)});
     }},
    {"QEL_StartIFIFO", kServiceExchange | Set({QEL_EHANDLE}), true,
     [](NO_ARGS) { return QEL_StartIFIFO(h); }},
    {"QEL_InstallEvent", kSegment, true, Events},
    {"QEL_GetCapData",
     kReadExchange |
         Set({QEL_EHANDLE, QEL_EINVAL, QEL_EAXIS, QEL_ECARDRETRY, QEL_ECARDREADRETRY, QEL_ECHECKSUM}),
     true, CapData},
    {"QEL_ReserveRID", kServiceExchange, true, Rid},
    {"QEL_GetLenOffset", Set({QEL_OK}), true, Offsets},
    // QEL_ERANGE: bytes beyond the memory's 24-bit address space.
    {"QEL_ReserveREB", kMemory | Set({QEL_ERANGE}), true, ReadBytes},
    {"QEL_ReserveWEB", kMemory | Set({QEL_ERANGE}), true, WriteBytes},
    {"QEL_ReserveEP", kMemory, true,
     [](ARGS) {
       // One byte gives 0..254, since b % 70000 is b; larger pages need the 0xFF form.
       return std::apply(QEL_ReserveEP, std::tuple{h, r.Small(70000)});
     }},
    {"QEL_ReserveEC", kMemory, true, [](NO_ARGS) { return QEL_ReserveEC(h); }},
    {"QEL_ReserveWFWE", kMemory, true, [](NO_ARGS) { return QEL_ReserveWFWE(h); }},
    {"QEL_ReserveGR", kMemory, true, GetRegister},
    {"QEL_ReserveWR", kMemory, true,
     [](ARGS) {
       return std::apply(QEL_ReserveWR, std::tuple{h, r.I32(), r.I32()});
     }},
    {"QEL_SetPassword", kMemory | Set({QEL_EPASSWORD}), false, SetPassword},
};
#undef ARGS
#undef NO_ARGS

}  // namespace

void Require(bool ok, const char *call, const char *rule) {
  // Prints the call and the rule it broke, then aborts.
  if (ok) return;
  std::fprintf(stderr, "reply_fuzz: %s: %s\n", call, rule);
  std::abort();
}

// The number of entries in kCalls.
std::size_t CallCount() { return sizeof kCalls / sizeof kCalls[0]; }

// Taken modulo the table size, so every byte names a call.
const char *CallName(std::uint8_t op) { return kCalls[op % CallCount()].name; }

void RunCall(std::uint8_t op, Reader &args, QELHandle handle, const Wire &wire) {
  const Call &c = kCalls[op % CallCount()];
  // The count before the call, compared afterwards to see whether the call sent anything.
  const int sends_before = wire.Sends();
  const std::int32_t s = c.run(args, handle, c.name);
  // The environment is read once per process.
  static const bool trace = std::getenv("QEL_FUZZ_TRACE") != nullptr;
  if (trace)
    std::fprintf(stderr, "%s: status %d, %d sends\n", c.name, static_cast<int>(s),
                 wire.Sends() - sends_before);
  // The range test comes before the shift. Example: a canary status of 0xA7A7A7A7 is negative and
  // fails here.
  if (s < 0 || s >= 32 || ((c.allowed >> s) & 1) == 0) {
    std::fprintf(stderr, "reply_fuzz: %s returned status %d\n", c.name, static_cast<int>(s));
    Require(false, c.name, "returned a status outside its set");
  }
  // Calls that may send before refusing are marked false and skip this check.
  if (c.refuses_unsent && s != QEL_OK && ((kBeforeSending >> s) & 1) != 0)
    Require(wire.Sends() == sends_before, c.name, "sent a frame before refusing its arguments");
}

}  // namespace qelfuzz
