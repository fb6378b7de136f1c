// The English text of every status code, for programs that show a status to a
// person.  One table, walked by the export; the texts are constants, so a
// caller may keep the pointer for the life of the process.
#include <cstdint>

#include "qelnet.h"

namespace {

struct StatusText {
  std::int32_t status;
  const char *text;
};

// Every status of the status-code group of qelnet.h, in number order.
constexpr StatusText kStatusTexts[] = {
    {QEL_OK, "success"},
    {QEL_ESEND,
     "the request could not be sent: the link is down, the adapter is gone, or another program held the "
     "adapter for 2 s"},
    {QEL_ENOREPLY,
     "no usable reply from the card: no card with that ID answers, or its replies were unusable"},
    {QEL_ELIST, "the network adapters could not be listed"},
    {QEL_EHANDLE,
     "unknown card handle, or the adapter's capture could not be opened for want of raw-capture rights or "
     "because the device is gone, or a listing while cards are open"},
    {QEL_EINVAL, "invalid argument"},
    {QEL_EAXIS, "axis number out of range for this card"},
    {QEL_EFIFO, "FIFO selector out of range"},
    {QEL_ECARDREFUSED, "the card refused the request"},
    {QEL_ERANGE, "request too long, or value out of range"},
    {QEL_ECHECKSUM, "a reply had a bad value checksum or was too short, and the resend could not be sent"},
    {QEL_ECARDRETRY, "the card asked for a resend, and the resend could not be sent"},
    {QEL_EPASSWORD, "password refused"},
    {QEL_ECARDREADRETRY,
     "a read reply was marked untrustworthy by status bit 2, and the resend could not be sent"},
    {QEL_ELOCK,
     "the adapter's lock in /run/qelnet cannot be used: join group qelnet (and log in again), or have "
     "root mend /run/qelnet and its lock files as the packages make them"},
};

constexpr const char kUnknownStatus[] = "unknown status: not a status code of this library";

}  // namespace

extern "C" QEL_API const char *QEL_StatusText(int32_t status) {
  for (const StatusText &s : kStatusTexts)
    if (s.status == status) return s.text;
  return kUnknownStatus;
}
