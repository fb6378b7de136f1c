// The exchanges of a request with its reply: the write transaction, the read
// transaction, the service transaction and the service byte exchange.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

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

// What one send of a request came to.  The status bits of a reply are
// looked at in this order (refused, resend, read resend), and only those the
// transaction examines; a reply with none of them set is handed to the
// transaction's decoder.
enum class Attempt {
  kSendFailed,  // the request did not go out
  kReadError,   // the capture failed more than kMaxReadErrors times in a row
  kTimeout,     // no reply within the wait count (see kWaitCountLimit)
  kRefused,     // status bit 1: refused for good
  kResend,      // status bit 0: refused, may be sent again
  kReadResend,  // status bit 2: the read may be sent again
  kBadReply,    // the decoder found the payload unfit (short, or a bad checksum)
  kTaken,       // the reply was taken
};
inline constexpr std::size_t kAttemptKinds = 8;

// What a transaction does after an attempt: send the request again (while
// sends remain) or end, and the status the attempt gives.
enum class Then { kResend, kEnd };
// As a rule's status: the status of the attempt before, QEL_ESEND before any.
inline constexpr std::int32_t kStatusBefore = -1;
struct Rule {
  Then then;
  std::int32_t status;
};

// The rules of one kind of transaction, as data for Exchange.
struct Rules {
  int max_sends;                       // sends of the request, the first one included
  std::uint16_t status_bits;           // the reply status bits it examines
  std::array<Rule, kAttemptKinds> on;  // indexed by Attempt
  std::int32_t exhausted;              // the result once max_sends attempts were all resent
};

// Write transaction (writes, bit writes, segments, contour data, events): a
// time-out and status bit 0 are resent; a failed resend ends with the outcome
// of the attempt before it; bit 2 is not looked at.
inline constexpr Rules kWriteRules = {
    kMaxAttempts,
    kStatusRefused | kStatusResend,
    {{
        {Then::kEnd, kStatusBefore},          // kSendFailed
        {Then::kEnd, QEL_ENOREPLY},           // kReadError
        {Then::kResend, QEL_ENOREPLY},        // kTimeout
        {Then::kEnd, QEL_ECARDREFUSED},       // kRefused
        {Then::kResend, QEL_ECARDRETRY},      // kResend
        {Then::kResend, QEL_ECARDREADRETRY},  // kReadResend (not examined)
        {Then::kResend, QEL_ECHECKSUM},       // kBadReply (a write decodes nothing)
        {Then::kEnd, QEL_OK},                 // kTaken
    }},
    QEL_ENOREPLY,
};

// Read transaction of parameter values: a read is not resent after a
// time-out; status bits 0 and 2 and a bad value checksum are resent; a failed
// send ends it with QEL_ESEND whatever came before.
inline constexpr Rules kParamReadRules = {
    kMaxAttempts,
    kStatusRefused | kStatusResend | kStatusReadResend,
    {{
        {Then::kEnd, QEL_ESEND},              // kSendFailed
        {Then::kEnd, QEL_ENOREPLY},           // kReadError
        {Then::kEnd, QEL_ENOREPLY},           // kTimeout
        {Then::kEnd, QEL_ECARDREFUSED},       // kRefused
        {Then::kResend, QEL_ECARDRETRY},      // kResend
        {Then::kResend, QEL_ECARDREADRETRY},  // kReadResend
        {Then::kResend, QEL_ECHECKSUM},       // kBadReply
        {Then::kEnd, QEL_OK},                 // kTaken
    }},
    QEL_ENOREPLY,
};

// Read transaction of captured values: as a parameter read, but a failed
// send ends it with the outcome of the last decoded reply.
inline constexpr Rules kCaptureReadRules = [] {
  Rules rules = kParamReadRules;
  rules.on[static_cast<std::size_t>(Attempt::kSendFailed)] = {Then::kEnd, kStatusBefore};
  return rules;
}();

// Service transaction and service byte exchange: one send; the reply's status
// word is not examined; a reply too short for the words asked for counts as
// none.
inline constexpr Rules kServiceRules = {
    1,
    0,
    {{
        {Then::kEnd, QEL_ESEND},           // kSendFailed
        {Then::kEnd, QEL_ENOREPLY},        // kReadError
        {Then::kEnd, QEL_ENOREPLY},        // kTimeout
        {Then::kEnd, QEL_ECARDREFUSED},    // kRefused (not examined)
        {Then::kEnd, QEL_ECARDRETRY},      // kResend (not examined)
        {Then::kEnd, QEL_ECARDREADRETRY},  // kReadResend (not examined)
        {Then::kEnd, QEL_ENOREPLY},        // kBadReply
        {Then::kEnd, QEL_OK},              // kTaken
    }},
    QEL_ENOREPLY,
};

// Takes the payload of a reply whose examined status bits are clear and
// returns false when it is unfit; it must store nothing then.  Refers to a
// callable that outlives the exchange (a lambda argument does); an empty
// Decoder takes every such reply.
class Decoder {
 public:
  Decoder() = default;
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Decoder>)
      Decoder(F &&f)  // implicit: the lambda itself is the argument
      : object_(const_cast<void *>(static_cast<const void *>(&f))),
        call_([](void *o, const std::uint8_t *p, std::size_t n) -> bool {
          return (*static_cast<std::remove_reference_t<F> *>(o))(p, n);
        }) {}
  bool operator()(const std::uint8_t *payload, std::size_t bytes) const {
    return call_ == nullptr || call_(object_, payload, bytes);
  }

 private:
  void *object_ = nullptr;
  bool (*call_)(void *, const std::uint8_t *, std::size_t) = nullptr;
};

// Sends the request in the frame buffer (its first `length` bytes) and waits
// for its reply, resending as `rules` say, and returns the status they give.
// The caller holds the adapter lock and has stepped the sequence counter
// (link/request.h does both).
std::int32_t Exchange(QELCard &card, std::size_t length, const Rules &rules, const Decoder &decode = {});

// The write transaction (kWriteRules).
inline std::int32_t Transaction(QELCard &card, std::size_t length) {
  return Exchange(card, length, kWriteRules);
}

// Service transaction on channel 2, 3, 14 or 15 with a card already looked
// up: locks, steps the sequence counter itself, sends once.  In send mode
// `count` words go out; in fetch mode the reply's first `count` words are
// copied into words.  The reply's status word is not examined.
enum class ServiceMode { kSend, kFetch };
[[nodiscard]] std::int32_t ServiceTransaction(QELCard &card, std::uint8_t channel, std::uint16_t *words,
                                              std::size_t count, ServiceMode mode);

// Service byte exchange: one word out on channel 15, the reply's first word back.
[[nodiscard]] std::int32_t ServiceByteExchange(QELCard &card, std::uint16_t *word);

}  // namespace qel::link
