// The card's serial memory, driven byte by byte over the service channels:
// signature, reads, page programs, erases, the write-end wait; and the card
// registers behind channels 2 and 3.
#include "service/memory.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <array>
#include <mutex>

#include "link/card.h"
#include "link/exchange.h"
#include "link/guard.h"

namespace qel::service {
namespace {

using link::ServiceMode;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kLineSelect = 0;  // channel 14 words
constexpr std::uint16_t kLineRelease = 1;
constexpr std::uint16_t kTransferBusy = 0x0002;  // channel 14 status word
constexpr std::uint16_t kSelectRegister = 0x8000;

// Memory commands.
constexpr std::uint8_t kWriteEnable = 0x06;
constexpr std::uint8_t kReadStatus = 0x05;
constexpr std::uint8_t kPageProgram = 0x02;
constexpr std::uint8_t kFastRead = 0x0B;
constexpr std::uint8_t kSectorErase = 0xD8;
constexpr std::uint8_t kChipErase = 0xC7;
constexpr std::uint8_t kReadSignature = 0xAB;
constexpr std::uint8_t kWriteInProgress = 0x01;  // status register bit

constexpr std::int32_t kMaxAddress = 0xFFFFFF;
// Bytes read in one select-to-release transaction, so that a long read lets
// other programs' exchanges in between (about 270 exchanges; 0.14 s on a card
// that answers in 0.5 ms).
constexpr std::uint32_t kReadBytesPerHold = 256;
constexpr std::size_t kDataFrameBytes = 128;
constexpr std::uint8_t kSignatureFailed = 0xFF;

// Password length address by signature; any other signature gives kDefaultLengthAddress.
struct SizeEntry {
  std::uint8_t signature;
  std::uint32_t length_address;
};
constexpr SizeEntry kLengthAddresses[] = {
    {16, 128000}, {17, 256000}, {19, 1024000}, {20, 2048000}, {21, 4096000},
};
constexpr std::uint32_t kDefaultLengthAddress = 512000;

std::mutex limits_lock;
WaitLimits limits;

// Polls a condition until it reports done (or a failure), or until the limit
// has passed and at least min_polls polls were made (then QEL_ENOREPLY).
// poll returns a status and sets *busy.
template <class Poll>
std::int32_t PollUntilIdle(std::chrono::milliseconds limit, int min_polls, Poll &&poll) {
  const Clock::time_point start = Clock::now();
  for (int polls = 1;; ++polls) {
    bool busy = false;
    const std::int32_t status = poll(&busy);
    if (status != QEL_OK) return status;
    if (!busy) return QEL_OK;
    if (polls >= min_polls && Clock::now() - start >= limit) return QEL_ENOREPLY;
  }
}

// Sends words on the byte channel; the reply says nothing about the memory.
std::int32_t SendWords(QELCard &card, std::uint16_t *words, std::size_t count) {
  return link::ServiceTransaction(card, link::kChannelMemByte, words, count, ServiceMode::kSend);
}

[[nodiscard]] std::int32_t Line(QELCard &card, std::uint16_t word) {
  return link::ServiceTransaction(card, link::kChannelMemSelect, &word, 1, ServiceMode::kSend);
}
[[nodiscard]] std::int32_t Select(QELCard &card) { return Line(card, kLineSelect); }
[[nodiscard]] std::int32_t Release(QELCard &card) { return Line(card, kLineRelease); }

// What a select-to-release command gave: its own status (the select's, or
// the first failure after it) and the release's.
struct Ended {
  std::int32_t body;
  std::int32_t release;
  // The first failure of the two.
  [[nodiscard]] std::int32_t first() const { return body != QEL_OK ? body : release; }
};

// One memory command: the select, body() when the select went, then the
// release whatever failed.  A request whose reply was lost may still have
// reached the card: a line left selected would make the next command's
// bytes part of this one (a read that goes on from where it stopped, a page
// program that takes the next command as data).  So the command starts from
// a known line: the line is marked selected before the select and cleared
// once the card answered the release (link::MarkLine); a mark found set
// (its setter died between the two, or its release got no answer) costs a
// release first, and, once that is answered, the wait for the end of the
// program or erase that it may have started (a busy memory ignores commands).
// Where nobody can tell (programs share the device without a shared page),
// every select follows a release.
template <class Body>
[[nodiscard]] Ended Selected(QELCard &card, Body &&body) {
  const link::LineMark mark = link::MarkLine(card, true);
  if (mark != link::LineMark::kClear) {
    card.health.LineReleased();
    // A release that got no answer leaves the mark set; the select below
    // then fails or works on its own.
    if (Release(card) == QEL_OK && mark == link::LineMark::kSet) {
      (void)link::MarkLine(card, false);
      // Not examined: a memory still busy shows in this command's own result.
      (void)WaitWriteEnd(card);
      (void)link::MarkLine(card, true);
    }
  }
  std::int32_t status = Select(card);
  if (status == QEL_OK) status = body();
  const std::int32_t release = Release(card);
  if (release == QEL_OK) (void)link::MarkLine(card, false);
  return {status, release};
}

// Waits while the card is still shifting; the status of the last poll.
[[nodiscard]] std::int32_t WaitTransfer(QELCard &card) {
  const WaitLimits l = CurrentWaitLimits();
  return PollUntilIdle(l.byte_wait, l.min_polls, [&card](bool *busy) {
    std::uint16_t word = 0;
    const std::int32_t status =
        link::ServiceTransaction(card, link::kChannelMemSelect, &word, 1, ServiceMode::kFetch);
    *busy = (word & kTransferBusy) != 0;
    return status;
  });
}

// One byte out, then the busy polls, whose status is the byte's: the send
// itself is only known to have arrived once the card reports it shifted.
[[nodiscard]] std::int32_t SendByte(QELCard &card, std::uint8_t byte) {
  std::uint16_t word = byte;
  (void)SendWords(card, &word, 1);  // the polls below tell whether it went
  return WaitTransfer(card);
}

// One byte out, the byte shifted in back.
[[nodiscard]] std::int32_t ExchangeByte(QELCard &card, std::uint8_t out, std::uint8_t *in) {
  std::uint16_t word = out;
  const std::int32_t status = link::ServiceByteExchange(card, &word);
  *in = static_cast<std::uint8_t>(word & 0xFF);
  return status;
}

// Three address bytes, most significant first; stops at the first failure.
[[nodiscard]] std::int32_t SendAddress(QELCard &card, std::uint32_t address) {
  for (int shift : {16, 8, 0}) {
    const std::int32_t status = SendByte(card, static_cast<std::uint8_t>(address >> shift));
    if (status != QEL_OK) return status;
  }
  return QEL_OK;
}

// Runs body() with the card's adapter held (link/card.h), so that no other
// thread or program exchanges anything between its first and last exchange:
// the memory's select line, its write-enable latch and the register select
// are one for the whole card.  QEL_ESEND (nothing sent) or QEL_EHANDLE when
// the adapter could not be had.
template <class F>
std::int32_t Whole(QELCard &card, F &&body) {
  link::AdapterHold hold(card);
  return hold.status() == QEL_OK ? body() : hold.status();
}

// Runs steps in order; the first failure ends the run with its status.
template <class... Steps>
std::int32_t Sequence(Steps &&...steps) {
  std::int32_t status = QEL_OK;
  (void)(((status = steps()) == QEL_OK) && ...);
  return status;
}

std::int32_t WriteEnable(QELCard &card) {
  return Selected(card, [&] { return SendByte(card, kWriteEnable); }).first();
}

// A command without data that starts an erase, then the wait for its end.
// The write enable and the command are one transaction (another program's
// command between them would take the latch); each poll of the wait is one.
template <class Send>
std::int32_t Erase(QELCard &card, Send &&send) {
  const std::int32_t status = Whole(card, [&] {
    return Sequence([&] { return WriteEnable(card); }, [&] { return Selected(card, send).first(); });
  });
  return status == QEL_OK ? WaitWriteEnd(card) : status;
}

bool AddressValid(std::int32_t address) { return address >= 0 && address <= kMaxAddress; }

// True when `length` bytes from a valid address stay inside the memory's
// 24-bit address space, the largest memory the commands can address: a
// length beyond it is refused before anything is sent, never wrapped round.
bool InsideMemory(std::int32_t address, std::uint64_t length) {
  return length <= static_cast<std::uint64_t>(kMaxAddress) + 1 - static_cast<std::uint64_t>(address);
}

constexpr std::array<std::uint8_t, 256> ReversedBytes() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (unsigned bit = 0; bit < 8; ++bit)
      if (v & (1u << bit)) r |= 1u << (7 - bit);
    table[v] = static_cast<std::uint8_t>(r);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kReversed = ReversedBytes();

// The register word of channel 2 that selects register `reg` (its low 16 bits).
std::uint16_t RegisterSelect(std::int32_t reg) { return static_cast<std::uint16_t>(reg) | kSelectRegister; }

}  // namespace

WaitLimits CurrentWaitLimits() {
  std::lock_guard<std::mutex> g(limits_lock);
  return limits;
}

void SetWaitLimits(const WaitLimits &l) {
  std::lock_guard<std::mutex> g(limits_lock);
  limits = l;
}

std::int32_t ReadSignature(QELCard &card, std::uint8_t *signature, std::int32_t *step_status) {
  std::uint8_t read = 0;
  auto step = [&](std::int32_t s) {
    if (step_status != nullptr) *step_status = s;
    return s;
  };
  const std::int32_t status = step(Whole(card, [&] {
    return Selected(card,
                    [&] {
                      return Sequence([&] { return SendByte(card, kReadSignature); },
                                      [&] { return SendByte(card, 0); }, [&] { return SendByte(card, 0); },
                                      [&] { return SendByte(card, 0); },
                                      [&] { return ExchangeByte(card, 0, &read); });
                    })
        .first();
  }));
  if (status == QEL_OK) *signature = read;
  return status;
}

std::uint32_t LengthAddress(QELCard &card) {
  std::uint8_t signature = 0;
  if (ReadSignature(card, &signature, nullptr) != QEL_OK) return kDefaultLengthAddress;
  for (const SizeEntry &e : kLengthAddresses)
    if (e.signature == signature) return e.length_address;
  return kDefaultLengthAddress;
}

namespace {

// A fast read of `length` bytes once the line is selected: the command, the
// address, the dummy byte, then a byte exchange per byte.  A byte whose
// exchange failed is marked 0xFF and ends the read.
std::int32_t FastRead(QELCard &card, std::uint32_t address, std::uint8_t *buffer, std::uint32_t length) {
  std::int32_t status =
      Sequence([&] { return SendByte(card, kFastRead); }, [&] { return SendAddress(card, address); });
  if (status != QEL_OK) return status;
  status = SendByte(card, 0);  // the dummy byte; its status stands when nothing is read
  for (std::uint32_t i = 0; i < length; ++i) {
    status = ExchangeByte(card, 0, &buffer[i]);
    if (status != QEL_OK) {
      buffer[i] = 0xFF;
      break;
    }
  }
  return status;
}

// One fast-read transaction of at most kReadBytesPerHold bytes.  The
// release's status is not examined: the bytes are read (or not) whatever the
// line does now.
std::int32_t ReadTransaction(QELCard &card, std::uint32_t address, std::uint8_t *buffer,
                             std::uint32_t length) {
  return Whole(card,
               [&] { return Selected(card, [&] { return FastRead(card, address, buffer, length); }).body; });
}

}  // namespace

// A long read goes in several transactions of kReadBytesPerHold bytes at
// consecutive addresses: the bytes come back the same, and other programs
// wait at most one transaction.
std::int32_t ReadBytes(QELCard &card, std::int32_t address, std::uint8_t *buffer, std::uint32_t length) {
  if (!AddressValid(address) || (buffer == nullptr && length > 0)) return QEL_EINVAL;
  if (!InsideMemory(address, length)) return QEL_ERANGE;
  std::uint32_t done = 0;
  do {
    const std::uint32_t n = std::min(kReadBytesPerHold, length - done);
    const std::int32_t status =
        ReadTransaction(card, static_cast<std::uint32_t>(address) + done, buffer + done, n);
    if (status != QEL_OK) return status;
    done += n;
  } while (done < length);
  return QEL_OK;
}

namespace {

// A page program once the line is selected: the command, the address, then
// the data in frames of 128 bytes, each followed by the busy polls.  A failed
// poll does not stop the later frames; the last poll decides.
std::int32_t PageProgram(QELCard &card, std::int32_t address, std::int32_t length, const std::uint8_t *data) {
  const std::int32_t command = SendByte(card, kPageProgram);
  if (command != QEL_OK) return command;
  // Not examined: a lost address byte shows in the polls after the data and
  // in the read-back, never as a write to another place reported as done.
  (void)SendAddress(card, static_cast<std::uint32_t>(address));
  std::int32_t last_poll = QEL_OK;
  std::uint16_t words[kDataFrameBytes];
  for (std::size_t done = 0; done < static_cast<std::size_t>(length);) {
    const std::size_t n = std::min(kDataFrameBytes, static_cast<std::size_t>(length) - done);
    for (std::size_t i = 0; i < n; ++i) words[i] = data[done + i];
    (void)SendWords(card, words, n);  // the polls below tell whether it went
    last_poll = WaitTransfer(card);
    done += n;
  }
  explicit_bzero(words, sizeof words);  // the data may be a secret
  return last_poll;
}

// The write enable, then the page program.  The write enable's release is
// not examined: a latch that was not set shows as a page program that the
// memory ignores, found by the read-back.
std::int32_t ProgramPage(QELCard &card, std::int32_t address, std::int32_t length, const std::uint8_t *data) {
  const std::int32_t status = Selected(card, [&] { return SendByte(card, kWriteEnable); }).body;
  if (status != QEL_OK) return status;
  return Selected(card, [&] { return PageProgram(card, address, length, data); }).first();
}

}  // namespace

// The write enable, the page program and its data are one transaction.
std::int32_t WriteBytes(QELCard &card, std::int32_t address, std::int32_t length, const std::uint8_t *data) {
  if (length < 0 || (data == nullptr && length > 0) || !AddressValid(address)) return QEL_EINVAL;
  if (!InsideMemory(address, static_cast<std::uint64_t>(length))) return QEL_ERANGE;
  return Whole(card, [&] { return ProgramPage(card, address, length, data); });
}

std::int32_t WaitWriteEnd(QELCard &card) {
  const WaitLimits l = CurrentWaitLimits();
  int failures = 0;
  return PollUntilIdle(l.write_wait, l.min_polls, [&](bool *busy) {
    std::uint8_t memory_status = 0;
    const std::int32_t status = Whole(card, [&] {
      return Selected(card,
                      [&] {
                        return Sequence([&] { return SendByte(card, kReadStatus); },
                                        [&] { return ExchangeByte(card, 0, &memory_status); });
                      })
          .first();
    });
    // A failed status read counts as busy, until too many fail in a row.
    if (status != QEL_OK) {
      *busy = true;
      return ++failures >= l.write_wait_failures ? status : QEL_OK;
    }
    failures = 0;
    *busy = (memory_status & kWriteInProgress) != 0;
    return QEL_OK;
  });
}

}  // namespace qel::service

using namespace qel::service;

namespace {

// The returned byte of QEL_ReserveRID for an unknown handle: the export has
// always answered it with the handle status in place of a signature, and
// left the status argument alone.
constexpr std::uint8_t kRidUnknownHandle = QEL_EHANDLE;

// The registry check every memory export starts with, then body(card).
// The signature's length address of an open handle; the default for any
// other pointer or when the signature cannot be read.
std::uint32_t LengthAddressOf(QELHandle handle) {
  std::uint32_t address = kDefaultLengthAddress;
  // The address is the answer: a failed read already gave the default.
  (void)qel::link::WithCard(handle, [&](QELCard &card) {
    address = LengthAddress(card);
    return QEL_OK;
  });
  return address;
}

}  // namespace

extern "C" QEL_API uint8_t QEL_ReserveRID(QELHandle handle, int32_t *status) {
  std::uint8_t signature = 0;
  bool open = false;
  const std::int32_t read = qel::link::WithCard(handle, [&](QELCard &card) {
    open = true;
    return ReadSignature(card, &signature, status);
  });
  if (!open && read == QEL_EHANDLE) return kRidUnknownHandle;
  return read == QEL_OK ? signature : kSignatureFailed;
}

extern "C" QEL_API int32_t QEL_ReserveREB(QELHandle handle, int32_t address, uint8_t *buffer,
                                          uint32_t length) {
  return qel::link::WithCard(handle, [&](QELCard &card) { return ReadBytes(card, address, buffer, length); });
}

extern "C" QEL_API int32_t QEL_ReserveWEB(QELHandle handle, int32_t address, int32_t length,
                                          const uint8_t *data) {
  return qel::link::WithCard(handle, [&](QELCard &card) { return WriteBytes(card, address, length, data); });
}

extern "C" QEL_API int32_t QEL_ReserveEP(QELHandle handle, int32_t page) {
  return qel::link::WithCard(handle, [&](QELCard &card) -> std::int32_t {
    // page * 256 + 8 must fit the 24 address bits, or another sector is erased.
    if (page < 0 || page > (kMaxAddress >> 8)) return QEL_EINVAL;
    const auto address = static_cast<std::uint32_t>(page) * 256 + 8;
    return Erase(card, [&] {
      return Sequence([&] { return SendByte(card, kSectorErase); },
                      [&] { return SendAddress(card, address); });
    });
  });
}

extern "C" QEL_API int32_t QEL_ReserveEC(QELHandle handle) {
  return qel::link::WithCard(
      handle, [&](QELCard &card) { return Erase(card, [&] { return SendByte(card, kChipErase); }); });
}

extern "C" QEL_API int32_t QEL_ReserveWFWE(QELHandle handle) {
  return qel::link::WithCard(handle, WaitWriteEnd);
}

extern "C" QEL_API uint32_t QEL_ReserveGR(QELHandle handle, int32_t reg, int32_t *status) {
  auto store = [&](std::int32_t s) {
    if (status != nullptr) *status = s;
  };
  std::uint32_t value = 0xFFFFFFFFu;  // an unknown handle reads nothing
  // Both statuses are stored in turn: the argument ends with the second.
  // The select and the read are one transaction.
  store(qel::link::WithCard(handle, [&](QELCard &card) {
    std::uint16_t word = RegisterSelect(reg);
    const std::int32_t read = Whole(card, [&] {
      store(qel::link::ServiceTransaction(card, qel::link::kChannelRegisterSelect, &word, 1,
                                          ServiceMode::kSend));
      return qel::link::ServiceTransaction(card, qel::link::kChannelRegisterData, &word, 1,
                                           ServiceMode::kFetch);
    });
    value = word;
    return read;
  }));
  return value;
}

extern "C" QEL_API int32_t QEL_ReserveWR(QELHandle handle, int32_t reg, int32_t value) {
  return qel::link::WithCard(handle, [&](QELCard &card) {
    // The select and the write are one transaction.
    return Whole(card, [&] {
      std::uint16_t select = RegisterSelect(reg);
      // Not examined: a select that did not arrive leaves the data write to
      // fail or to land on the register selected before, as the card has it.
      (void)qel::link::ServiceTransaction(card, qel::link::kChannelRegisterSelect, &select, 1,
                                          ServiceMode::kSend);
      std::uint16_t word = static_cast<std::uint16_t>(value);
      return qel::link::ServiceTransaction(card, qel::link::kChannelRegisterData, &word, 1,
                                           ServiceMode::kSend);
    });
  });
}

extern "C" QEL_API uint32_t QEL_GetLenOffset(QELHandle handle) { return LengthAddressOf(handle); }

extern "C" QEL_API uint32_t QEL_GetPWOffset(QELHandle handle) {
  return LengthAddressOf(handle) + kPasswordGap;
}

extern "C" QEL_API uint8_t QEL_Reverse(int32_t value) { return kReversed[static_cast<std::uint8_t>(value)]; }
