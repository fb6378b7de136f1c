// The exchanges of a request with its reply: the write transaction, the read
// transaction, the service transaction and the service byte exchange.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/card.h"

namespace qel::link {

// Sends of one request, the first one included, before an exchange gives up.
inline constexpr int kMaxAttempts = 3;
// The wait count: an empty read once it has reached this ends the wait.  It
// starts at 0, is not reset by a resend, goes up by one per empty read and
// takes the refusal code (0..3) of every refused frame.
inline constexpr int kWaitCountLimit = 5;
// Status word bits of a reply.
inline constexpr std::uint16_t kStatusResend = 0x0001;      // the card asks for the request again
inline constexpr std::uint16_t kStatusRefused = 0x0002;     // the card refuses it for good
inline constexpr std::uint16_t kStatusReadResend = 0x0004;  // a read reply is not to be trusted
// Consecutive capture read errors tolerated within one exchange; past this the
// exchange ends with QEL_ENOREPLY.
inline constexpr int kMaxReadErrors = 16;
// Refused frames tolerated within one wait (a flood of foreign broadcast
// traffic must not hold an exchange for ever); past this the wait times out.
inline constexpr int kMaxRefusedFrames = 1024;

enum class Attempt { kReply, kSendFailed, kTimeout, kReadError };

// One send of the first `length` bytes of the frame buffer and the wait for
// its reply.  wait_count belongs to the whole exchange (see kWaitCountLimit).
// On kReply, *reply and *reply_len hold the accepted frame until the next read.
Attempt SendAndWait(QELCard &card, std::size_t length, int &wait_count, const std::uint8_t **reply,
                    std::size_t *reply_len);

// Write transaction (writes, bit writes, segments, contour data, events):
// sends the request in the frame buffer and waits for the acknowledgement,
// resending up to kMaxAttempts sends in all.  A failed resend returns the
// outcome of the attempt before it.  The caller holds the adapter lock and
// has stepped the sequence counter (link/request.h does both).
std::int32_t Transaction(QELCard &card, std::size_t length);

// The outcome of a read-type reply's status word: QEL_ECARDREFUSED (bit 1),
// else QEL_ECARDRETRY (bit 0), else QEL_ECARDREADRETRY (bit 2), else QEL_OK.
std::int32_t ReadReplyStatus(std::uint16_t status);

// What a failed send ends a read-type exchange with.
enum class OnSendFailure {
  kSendStatus,   // QEL_ESEND, whatever came before (parameter reads)
  kLastOutcome,  // the outcome of the last decoded reply, QEL_ESEND before any (capture reads)
};

// Read transaction: sends the request in the frame buffer and hands every
// accepted reply whose status bits are clear to decode(payload, bytes), which
// returns QEL_OK or the outcome of a failed attempt (QEL_ECHECKSUM).  Status
// bit 1 ends the exchange with QEL_ECARDREFUSED; a time-out ends it with
// QEL_ENOREPLY (a read is not resent after a time-out); any other failed
// attempt is resent, and after kMaxAttempts the result is QEL_ENOREPLY.
// decode must store nothing unless it returns QEL_OK.  Caller holds the lock.
template <class Decode>
std::int32_t ReadTransaction(QELCard &card, std::size_t length, OnSendFailure on_send_failure,
                             Decode &&decode) {
  std::int32_t outcome = QEL_ESEND;
  int wait_count = 0;
  for (int attempts = 0; attempts < kMaxAttempts; ++attempts) {
    const std::uint8_t *reply = nullptr;
    std::size_t reply_len = 0;
    switch (SendAndWait(card, length, wait_count, &reply, &reply_len)) {
      case Attempt::kSendFailed:
        return on_send_failure == OnSendFailure::kSendStatus ? QEL_ESEND : outcome;
      case Attempt::kTimeout:
      case Attempt::kReadError:
        return QEL_ENOREPLY;
      case Attempt::kReply:
        break;
    }
    outcome = ReadReplyStatus(GetWord(reply + kStatusAt));
    if (outcome == QEL_ECARDREFUSED) return outcome;
    if (outcome == QEL_OK) outcome = decode(reply + kHeaderBytes, reply_len - kHeaderBytes);
    if (outcome == QEL_OK) return QEL_OK;
  }
  return QEL_ENOREPLY;
}

// Service transaction on channel 2, 3, 14 or 15: looks the handle up, locks,
// steps the sequence counter itself, sends once.  In send mode `count` words
// go out; in fetch mode the reply's first `count` words are copied into words.
// The reply's status word is not examined.
enum class ServiceMode { kSend, kFetch };
std::int32_t ServiceTransaction(QELHandle handle, std::uint8_t channel, std::uint16_t *words,
                                std::size_t count, ServiceMode mode);

// Service byte exchange: one word out on channel 15, the reply's first word back.
std::int32_t ServiceByteExchange(QELHandle handle, std::uint16_t *word);

}  // namespace qel::link
