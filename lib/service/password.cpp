// The card password: its length byte and its bytes in the card's serial
// memory, stored by QEL_SetPassword and checked by QEL_OpenUsePassword.
// A password is never copied, kept or shown; every buffer that held one, or
// the stored one, is cleared before returning.
#include <string.h>  // explicit_bzero, strnlen

#include <cstdint>

#include "link/card.h"
#include "link/guard.h"
#include "service/memory.h"

namespace qel::service {
namespace {

constexpr std::size_t kMinPassword = 4;
constexpr std::size_t kMaxPassword = 100;

// Length of a zero-terminated password, read no further than one byte past
// the longest accepted one.
std::size_t BoundedLength(const char *password) { return strnlen(password, kMaxPassword + 1); }
bool LengthAccepted(std::size_t n) { return n >= kMinPassword && n <= kMaxPassword; }

// Equal bytes, in a time that does not depend on where they differ.
bool SameBytes(const std::uint8_t *a, const std::uint8_t *b, std::size_t n) {
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

// Runs body() with the card's adapter held from its first exchange to its
// last, so that no other program's memory transaction comes between the
// steps of a password's store or check; then, still holding it, clears the
// payload part of the handle's frame buffer, where the last request (a
// password's bytes on a write) was built.
template <class F>
std::int32_t WholeAndWiped(QELCard &card, F &&body) {
  link::AdapterHold hold(card);
  const std::int32_t status = hold.status() == QEL_OK ? body() : hold.status();
  explicit_bzero(card.frame + link::kHeaderBytes, sizeof card.frame - link::kHeaderBytes);
  return status;
}

// Reads the stored password and compares it with the n bytes of password:
// QEL_OK when equal, QEL_EPASSWORD when not, else the read's status.
std::int32_t CompareStored(QELCard &card, const char *password, std::size_t n) {
  std::uint8_t stored_length = 0;
  std::uint8_t stored[kMaxPassword];
  std::int32_t status = ReadBytes(card, static_cast<std::int32_t>(LengthAddress(card)), &stored_length, 1);
  if (status == QEL_OK && stored_length != n) status = QEL_EPASSWORD;
  if (status == QEL_OK) {
    status = ReadBytes(card, static_cast<std::int32_t>(LengthAddress(card) + kPasswordGap), stored,
                       static_cast<std::uint32_t>(n));
    if (status == QEL_OK && !SameBytes(stored, reinterpret_cast<const std::uint8_t *>(password), n))
      status = QEL_EPASSWORD;
  }
  explicit_bzero(stored, sizeof stored);
  explicit_bzero(&stored_length, sizeof stored_length);
  return status;
}

std::int32_t StorePassword(QELCard &card, const char *password) {
  const std::size_t n = BoundedLength(password);
  if (!LengthAccepted(n)) return QEL_EPASSWORD;

  const auto length = static_cast<std::uint8_t>(n);
  return WholeAndWiped(card, [&] {
    std::int32_t status = WriteBytes(card, static_cast<std::int32_t>(LengthAddress(card)), 1, &length);
    if (status != QEL_OK) return status;
    (void)WaitWriteEnd(card);  // a program that did not end shows in the read-back
    status = WriteBytes(card, static_cast<std::int32_t>(LengthAddress(card) + kPasswordGap),
                        static_cast<std::int32_t>(n), reinterpret_cast<const std::uint8_t *>(password));
    if (status == QEL_OK) status = WaitWriteEnd(card);
    // Programming only clears bits: over an older password the memory holds
    // something else unless its sector was erased.  Never report that as stored.
    if (status == QEL_OK) status = CompareStored(card, password, n);
    return status;
  });
}

std::int32_t CheckPassword(QELHandle handle, const char *password) {
  if (password == nullptr) return QEL_EPASSWORD;
  const std::size_t n = BoundedLength(password);
  if (!LengthAccepted(n)) return QEL_EPASSWORD;
  return link::WithCard(handle, [&](QELCard &card) {
    return WholeAndWiped(card, [&] { return CompareStored(card, password, n); });
  });
}

}  // namespace
}  // namespace qel::service

extern "C" QEL_API int32_t QEL_SetPassword(QELHandle handle, const char *password) {
  if (password == nullptr) return QEL_OK;  // no password: nothing to store
  return qel::link::WithCard(handle,
                             [&](QELCard &card) { return qel::service::StorePassword(card, password); });
}

extern "C" QEL_API int32_t QEL_OpenUsePassword(QELHandle *handle, int32_t adapter, int32_t cardID,
                                               const char *password) {
  return qel::GuardStatus([&]() -> int32_t {
    const std::int32_t opened = qel::link::OpenHandle(handle, adapter, cardID);
    if (opened != QEL_OK) return opened;
    const std::int32_t status = qel::service::CheckPassword(*handle, password);
    if (status != QEL_OK) {
      (void)qel::link::CloseHandle(*handle);  // the password check's status is the answer
      *handle = nullptr;
    }
    return status;
  });
}
