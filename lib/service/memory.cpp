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

using link::ServiceByteExchange;
using link::ServiceMode;
using link::ServiceTransaction;
using Clock = std::chrono::steady_clock;

// Service channels.
constexpr std::uint8_t kChanRegisterSelect = 2;
constexpr std::uint8_t kChanRegisterData = 3;
constexpr std::uint8_t kChanMemSelect = 14;
constexpr std::uint8_t kChanMemByte = 15;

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

std::int32_t Line(QELHandle handle, std::uint16_t word) {
  return ServiceTransaction(handle, kChanMemSelect, &word, 1, ServiceMode::kSend);
}
std::int32_t Select(QELHandle handle) { return Line(handle, kLineSelect); }
std::int32_t Release(QELHandle handle) { return Line(handle, kLineRelease); }

// Waits while the card is still shifting; the status of the last poll.
std::int32_t WaitTransfer(QELHandle handle) {
  const WaitLimits l = CurrentWaitLimits();
  return PollUntilIdle(l.byte_wait, l.min_polls, [handle](bool *busy) {
    std::uint16_t word = 0;
    const std::int32_t status = ServiceTransaction(handle, kChanMemSelect, &word, 1, ServiceMode::kFetch);
    *busy = (word & kTransferBusy) != 0;
    return status;
  });
}

// One byte out (the send's own status is not examined), then the busy polls.
std::int32_t SendByte(QELHandle handle, std::uint8_t byte) {
  std::uint16_t word = byte;
  ServiceTransaction(handle, kChanMemByte, &word, 1, ServiceMode::kSend);
  return WaitTransfer(handle);
}

// One byte out, the byte shifted in back.
std::int32_t ExchangeByte(QELHandle handle, std::uint8_t out, std::uint8_t *in) {
  std::uint16_t word = out;
  const std::int32_t status = ServiceByteExchange(handle, &word);
  *in = static_cast<std::uint8_t>(word & 0xFF);
  return status;
}

// Three address bytes, most significant first; stops at the first failure.
std::int32_t SendAddress(QELHandle handle, std::uint32_t address) {
  for (int shift : {16, 8, 0}) {
    const std::int32_t status = SendByte(handle, static_cast<std::uint8_t>(address >> shift));
    if (status != QEL_OK) return status;
  }
  return QEL_OK;
}

// Runs body() with the card's adapter held, so that no other thread or
// program exchanges anything between its first and last exchange: the
// memory's select line and the register select are one for the whole card.
// QEL_EHANDLE for an unknown handle, QEL_ESEND (nothing sent) when the
// adapter could not be had.
template <class F>
std::int32_t Whole(QELHandle handle, F &&body) {
  link::CardRef card = link::FindCard(handle);
  if (!card) return QEL_EHANDLE;
  link::AdapterHold hold(*card);
  if (hold.status() != QEL_OK) return hold.status();
  return body();
}

// Runs steps in order; the first failure ends the run with its status.
template <class... Steps>
std::int32_t Sequence(Steps &&...steps) {
  std::int32_t status = QEL_OK;
  (void)(((status = steps()) == QEL_OK) && ...);
  return status;
}

std::int32_t WriteEnable(QELHandle handle) {
  if (!link::FindCard(handle)) return QEL_EHANDLE;
  return Sequence([&] { return Select(handle); }, [&] { return SendByte(handle, kWriteEnable); },
                  [&] { return Release(handle); });
}

// A command without data that starts an erase, then the wait for its end.
// The write enable and the command are one transaction: another program's
// command between them would take the enable latch.
template <class Send>
std::int32_t Erase(QELHandle handle, Send &&send) {
  const std::int32_t status = Whole(handle, [&] {
    return Sequence([&] { return WriteEnable(handle); }, [&] { return Select(handle); }, send,
                    [&] { return Release(handle); });
  });
  return status == QEL_OK ? WaitWriteEnd(handle) : status;
}

bool AddressValid(std::int32_t address) { return address >= 0 && address <= kMaxAddress; }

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

}  // namespace

WaitLimits CurrentWaitLimits() {
  std::lock_guard<std::mutex> g(limits_lock);
  return limits;
}

void SetWaitLimits(const WaitLimits &l) {
  std::lock_guard<std::mutex> g(limits_lock);
  limits = l;
}

std::uint8_t ReadSignature(QELHandle handle, std::int32_t *status) {
  if (!link::FindCard(handle)) return QEL_EHANDLE;
  std::uint8_t signature = kSignatureFailed;
  auto step = [&](std::int32_t s) {
    if (status != nullptr) *status = s;
    return s;
  };
  const std::int32_t s = step(Whole(handle, [&] {
    return Sequence(
        [&] { return step(Select(handle)); }, [&] { return step(SendByte(handle, kReadSignature)); },
        [&] { return step(SendByte(handle, 0)); }, [&] { return step(SendByte(handle, 0)); },
        [&] { return step(SendByte(handle, 0)); }, [&] { return step(ExchangeByte(handle, 0, &signature)); },
        [&] { return step(Release(handle)); });
  }));
  return s == QEL_OK ? signature : kSignatureFailed;
}

std::uint32_t LengthAddress(QELHandle handle) {
  const std::uint8_t signature = ReadSignature(handle, nullptr);
  for (const SizeEntry &e : kLengthAddresses)
    if (e.signature == signature) return e.length_address;
  return kDefaultLengthAddress;
}

namespace {

// One fast-read transaction of at most kReadBytesPerHold bytes.
std::int32_t ReadTransaction(QELHandle handle, std::uint32_t address, std::uint8_t *buffer,
                             std::uint32_t length) {
  return Whole(handle, [&] {
    std::int32_t status =
        Sequence([&] { return Select(handle); }, [&] { return SendByte(handle, kFastRead); },
                 [&] { return SendAddress(handle, address); });
    if (status != QEL_OK) return status;
    status = SendByte(handle, 0);  // the dummy byte; its status stands when nothing is read
    for (std::uint32_t i = 0; i < length; ++i) {
      status = ExchangeByte(handle, 0, &buffer[i]);
      if (status != QEL_OK) {
        buffer[i] = 0xFF;
        break;
      }
    }
    Release(handle);
    return status;
  });
}

}  // namespace

// A long read goes in several transactions of kReadBytesPerHold bytes at
// consecutive addresses: the bytes come back the same, and other programs
// wait at most one transaction.
std::int32_t ReadBytes(QELHandle handle, std::int32_t address, std::uint8_t *buffer, std::uint32_t length) {
  if (!link::FindCard(handle)) return QEL_EHANDLE;
  if (!AddressValid(address) || (buffer == nullptr && length > 0)) return QEL_EINVAL;
  std::uint32_t done = 0;
  do {
    const std::uint32_t n = std::min(kReadBytesPerHold, length - done);
    const std::int32_t status =
        ReadTransaction(handle, static_cast<std::uint32_t>(address) + done, buffer + done, n);
    if (status != QEL_OK) return status;
    done += n;
  } while (done < length);
  return QEL_OK;
}

namespace {

std::int32_t ProgramPage(QELHandle handle, std::int32_t address, std::int32_t length,
                         const std::uint8_t *data) {
  std::int32_t status =
      Sequence([&] { return Select(handle); }, [&] { return SendByte(handle, kWriteEnable); });
  if (status != QEL_OK) return status;
  Release(handle);
  status = Sequence([&] { return Select(handle); }, [&] { return SendByte(handle, kPageProgram); });
  if (status != QEL_OK) return status;
  SendAddress(handle, static_cast<std::uint32_t>(address));

  // The data in frames of 128 bytes, each followed by the busy polls; a failed
  // poll does not stop the later frames, the last poll decides.
  std::int32_t last_poll = QEL_OK;
  std::uint16_t words[kDataFrameBytes];
  for (std::size_t done = 0; done < static_cast<std::size_t>(length);) {
    const std::size_t n = std::min(kDataFrameBytes, static_cast<std::size_t>(length) - done);
    for (std::size_t i = 0; i < n; ++i) words[i] = data[done + i];
    ServiceTransaction(handle, kChanMemByte, words, n, ServiceMode::kSend);
    last_poll = WaitTransfer(handle);
    done += n;
  }
  explicit_bzero(words, sizeof words);  // the data may be a secret
  if (last_poll != QEL_OK) return last_poll;
  return Release(handle);
}

}  // namespace

// The write enable, the page program and its data are one transaction.
std::int32_t WriteBytes(QELHandle handle, std::int32_t address, std::int32_t length,
                        const std::uint8_t *data) {
  if (!link::FindCard(handle)) return QEL_EHANDLE;
  if (length < 0 || (data == nullptr && length > 0) || !AddressValid(address)) return QEL_EINVAL;
  return Whole(handle, [&] { return ProgramPage(handle, address, length, data); });
}

std::int32_t WaitWriteEnd(QELHandle handle) {
  if (!link::FindCard(handle)) return QEL_EHANDLE;
  const WaitLimits l = CurrentWaitLimits();
  int failures = 0;
  return PollUntilIdle(l.write_wait, l.min_polls, [&](bool *busy) {
    std::uint8_t memory_status = 0;
    const std::int32_t status = Whole(handle, [&] {
      return Sequence([&] { return Select(handle); }, [&] { return SendByte(handle, kReadStatus); },
                      [&] { return ExchangeByte(handle, 0, &memory_status); },
                      [&] { return Release(handle); });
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

extern "C" QEL_API uint8_t QEL_ReserveRID(QELHandle handle, int32_t *status) {
  return qel::Guard<uint8_t>(0xFF, [&] { return ReadSignature(handle, status); });
}

extern "C" QEL_API int32_t QEL_ReserveREB(QELHandle handle, int32_t address, uint8_t *buffer,
                                          uint32_t length) {
  return qel::Guard<int32_t>(QEL_ENOREPLY, [&] { return ReadBytes(handle, address, buffer, length); });
}

extern "C" QEL_API int32_t QEL_ReserveWEB(QELHandle handle, int32_t address, int32_t length,
                                          const uint8_t *data) {
  return qel::Guard<int32_t>(QEL_ENOREPLY, [&] { return WriteBytes(handle, address, length, data); });
}

extern "C" QEL_API int32_t QEL_ReserveEP(QELHandle handle, int32_t page) {
  return qel::Guard<int32_t>(QEL_ENOREPLY, [&]() -> int32_t {
    if (!qel::link::FindCard(handle)) return QEL_EHANDLE;
    // page * 256 + 8 must fit the 24 address bits, or another sector is erased.
    if (page < 0 || page > (kMaxAddress >> 8)) return QEL_EINVAL;
    const auto address = static_cast<std::uint32_t>(page) * 256 + 8;
    return Erase(handle, [&] {
      return Sequence([&] { return SendByte(handle, kSectorErase); },
                      [&] { return SendAddress(handle, address); });
    });
  });
}

extern "C" QEL_API int32_t QEL_ReserveEC(QELHandle handle) {
  return qel::Guard<int32_t>(QEL_ENOREPLY,
                             [&] { return Erase(handle, [&] { return SendByte(handle, kChipErase); }); });
}

extern "C" QEL_API int32_t QEL_ReserveWFWE(QELHandle handle) {
  return qel::Guard<int32_t>(QEL_ENOREPLY, [&] { return WaitWriteEnd(handle); });
}

extern "C" QEL_API uint32_t QEL_ReserveGR(QELHandle handle, int32_t reg, int32_t *status) {
  return qel::Guard<uint32_t>(0xFFFFFFFFu, [&]() -> uint32_t {
    auto store = [&](std::int32_t s) {
      if (status != nullptr) *status = s;
    };
    if (!qel::link::FindCard(handle)) {
      store(QEL_EHANDLE);
      return 0xFFFFFFFFu;
    }
    std::uint16_t word = static_cast<std::uint16_t>(reg) | kSelectRegister;
    // The register select and its read are one transaction.
    store(Whole(handle, [&] {
      store(ServiceTransaction(handle, kChanRegisterSelect, &word, 1, ServiceMode::kSend));
      return ServiceTransaction(handle, kChanRegisterData, &word, 1, ServiceMode::kFetch);
    }));
    return word;
  });
}

extern "C" QEL_API int32_t QEL_ReserveWR(QELHandle handle, int32_t reg, int32_t value) {
  return qel::Guard<int32_t>(QEL_ENOREPLY, [&] {
    std::uint16_t select = static_cast<std::uint16_t>(reg) | kSelectRegister;
    std::uint16_t word = static_cast<std::uint16_t>(value);
    // The register select and its write are one transaction.
    return Whole(handle, [&] {
      ServiceTransaction(handle, kChanRegisterSelect, &select, 1, ServiceMode::kSend);
      return ServiceTransaction(handle, kChanRegisterData, &word, 1, ServiceMode::kSend);
    });
  });
}

extern "C" QEL_API uint32_t QEL_GetLenOffset(QELHandle handle) {
  return qel::Guard<uint32_t>(kDefaultLengthAddress, [&] { return LengthAddress(handle); });
}

extern "C" QEL_API uint32_t QEL_GetPWOffset(QELHandle handle) {
  return qel::Guard<uint32_t>(kDefaultLengthAddress + kPasswordGap,
                              [&] { return LengthAddress(handle) + kPasswordGap; });
}

extern "C" QEL_API uint8_t QEL_Reverse(int32_t value) { return kReversed[static_cast<std::uint8_t>(value)]; }
