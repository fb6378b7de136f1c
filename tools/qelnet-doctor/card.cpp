#include "card.h"

#include <qelnet.h>

#include <cstdio>

namespace qel::doctor {
namespace {

// Why QEL_Open failed, and what to look at.
struct OpenFailure {
  std::int32_t status;
  const char *text;
};
constexpr OpenFailure kOpenFailures[] = {
    {QEL_ENOREPLY,
     "does not answer (no reply within about 240 ms): check that the card is powered, that its ID switch "
     "shows this ID, the cable, and that no bridge lies between the PC and the card"},
    {QEL_ESEND, "the request could not be sent (the link is down, or another program held the adapter 2 s)"},
    {QEL_EHANDLE, "the library cannot open the adapter's capture (see the capture and rights lines)"},
    {QEL_EINVAL, "the library refused the adapter position or card ID"},
    {QEL_ECARDREFUSED, "answers, but refused to tell its axis count"},
    {QEL_ECARDRETRY, "answers, but keeps asking for a resend"},
    {QEL_ECHECKSUM, "answers with bad checksums (a damaged link, or two cards with one ID?)"},
    {QEL_ECARDREADRETRY, "answers, but its replies carry the read-retry status"},
};

std::string OpenFailureText(std::int32_t status) {
  for (const OpenFailure &f : kOpenFailures)
    if (f.status == status) return f.text;
  return "cannot be opened";  // the library's status text follows
}

std::string Hex4(std::uint16_t word) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(word));
  return text;
}

}  // namespace

std::string ModelText(std::uint16_t word) { return "QEL" + Hex4(word) + "E"; }

std::string FirmwareText(std::uint16_t word) {
  // Bits 15-9 the year after 2000, 8-5 the month, 4-0 the day.
  char date[16];
  std::snprintf(date, sizeof date, "20%02u-%02u-%02u", (word >> 9) & 0x7Fu, (word >> 5) & 0x0Fu,
                word & 0x1Fu);
  return Hex4(word) + " of " + date;
}

Finding CheckCard(const std::string &device, int position, int card_id) {
  const std::string check = "card " + std::to_string(card_id);
  QELHandle card = nullptr;
  const std::int32_t status = QEL_Open(&card, position, card_id);
  if (status != QEL_OK)
    return {Outcome::kProblem, device, check,
            OpenFailureText(status) + " (QEL_Open status " + std::to_string(status) + ": " +
                QEL_StatusText(status) + ")"};
  std::uint16_t model = 0, firmware = 0;
  const std::int32_t model_status = QEL_GetParam16(card, kParamModel, &model, 0);
  const std::int32_t firmware_status = QEL_GetParam16(card, kParamFirmware, &firmware, 0);
  QEL_Close(card);
  const std::int32_t failed = model_status != QEL_OK ? model_status : firmware_status;
  if (failed != QEL_OK)
    return {Outcome::kProblem, device, check,
            "opens, but reading its model and firmware failed (status " + std::to_string(failed) + ": " +
                QEL_StatusText(failed) + "): an unsteady link or a busy card"};
  return {Outcome::kOk, device, check,
          "answers: model " + ModelText(model) + ", firmware " + FirmwareText(firmware)};
}

}  // namespace qel::doctor
