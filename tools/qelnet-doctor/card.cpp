/*
 * Checks cards for qelnet-doctor and reports each result as a Finding of outcome, device, check
 * name and text. CheckCard opens one card, reads its model and firmware words, and can measure the
 * link with a burst of reads, closing the card before it builds the result. ScanCards asks the
 * library for every answering ID and gives one finding for the scan plus one per card.
 * OpenFailureText turns library statuses into advice, followed by the status number and, for an
 * open, the library's own text.
 */
#include "card.h"

#include <qelnet.h>

#include <cstdio>

namespace qel::doctor {
namespace {

// Reads of the link health burst after --card opened the card.
constexpr int kBurstReads = 100;

// Why QEL_Open failed, and what to look at.
struct OpenFailure {
  std::int32_t status;
  const char *text;
};
// A status not listed here falls back to a general text.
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

// A short burst of reads of the model word, then the handle's link health.
Finding LinkBurst(QELHandle card, const std::string &device, const std::string &check) {
  // Reset first, so the counts cover only this burst; the read results are ignored because only
  // the health counters matter.
  QEL_ResetLinkHealth(card);
  for (int i = 0; i < kBurstReads; ++i) {
    std::uint16_t word = 0;
    QEL_GetParam16(card, kParamModel, &word, 0);
  }
  QELLinkHealth h{};
  // The library is told the size of the structure it fills.
  h.size = sizeof h;
  if (QEL_GetLinkHealth(card, &h) != QEL_OK)
    return {Outcome::kNote, device, check + " link", "the library keeps no link health"};
  std::uint64_t failed = 0;
  // Failures are summed over every status the library counts.
  for (std::uint64_t n : h.failedByStatus) failed += n;
  const std::uint64_t resends =
      h.resendNoReply + h.resendBadChecksum + h.resendWrongSequence + h.resendStatusBit0 + h.resendStatusBit2;
  char text[512];
  std::snprintf(
      text, sizeof text,
      "%llu exchanges, %llu failed, %llu resends (no reply %llu, bad checksum %llu, wrong sequence "
      "%llu, status bit 0 %llu, bit 2 %llu), dropped %llu foreign, %llu stale, %llu bad header; "
      "round trip min %u, median %u, p99 %u, max %u us",
      static_cast<unsigned long long>(h.exchanges), static_cast<unsigned long long>(failed),
      static_cast<unsigned long long>(resends), static_cast<unsigned long long>(h.resendNoReply),
      static_cast<unsigned long long>(h.resendBadChecksum),
      static_cast<unsigned long long>(h.resendWrongSequence),
      static_cast<unsigned long long>(h.resendStatusBit0),
      static_cast<unsigned long long>(h.resendStatusBit2), static_cast<unsigned long long>(h.foreignFrames),
      static_cast<unsigned long long>(h.staleReplies), static_cast<unsigned long long>(h.badHeaderFrames),
      h.rttMinUs, h.rttMedianUs, h.rttP99Us, h.rttMaxUs);
  // Steady only with no failures and no resends; dropped frames and round-trip times do not change
  // the outcome.
  const bool steady = failed == 0 && resends == 0;
  return {steady ? Outcome::kOk : Outcome::kProblem, device, check + " link",
          std::string(text) + (steady ? "" : ": an unsteady link (cable, switch, or a busy card)")};
}

}  // namespace

std::string AnswersText(std::uint16_t model, std::uint16_t firmware) {
  return "answers: model " + ModelText(model) + ", firmware " + FirmwareText(firmware);
}

std::string ModelText(std::uint16_t word) { return "QEL" + Hex4(word) + "E"; }

std::string FirmwareText(std::uint16_t word) {
  // Bits 15-9 the year after 2000, 8-5 the month, 4-0 the day.
  char date[16];
  // Seven bits of year, four of month and five of day, each printed as at least two digits.
  std::snprintf(date, sizeof date, "20%02u-%02u-%02u", (word >> 9) & 0x7Fu, (word >> 5) & 0x0Fu,
                word & 0x1Fu);
  return Hex4(word) + " of " + date;
}

Finding CheckCard(const std::string &device, int position, int card_id, std::optional<Finding> *link,
                  const std::function<void()> &opened) {
  const std::string check = "card " + std::to_string(card_id);
  QELHandle card = nullptr;
  const std::int32_t status = QEL_Open(&card, position, card_id);
  if (status != QEL_OK)
    return {Outcome::kProblem, device, check,
            OpenFailureText(status) + " (QEL_Open status " + std::to_string(status) + ": " +
                QEL_StatusText(status) + ")"};
  // Called only after a successful open, before any read of the card.
  if (opened) opened();
  std::uint16_t model = 0, firmware = 0;
  const std::int32_t model_status = QEL_GetParam16(card, kParamModel, &model, 0);
  const std::int32_t firmware_status = QEL_GetParam16(card, kParamFirmware, &firmware, 0);
  // The burst runs only when the caller asks for it and both reads worked.
  if (link != nullptr && model_status == QEL_OK && firmware_status == QEL_OK)
    *link = LinkBurst(card, device, check);
  // Closed before the result is built; the handle is not used after this.
  QEL_Close(card);
  // When both reads failed, the model's status is the one reported.
  const std::int32_t failed = model_status != QEL_OK ? model_status : firmware_status;
  if (failed != QEL_OK)
    return {Outcome::kProblem, device, check,
            "opens, but reading its model and firmware failed (status " + std::to_string(failed) + ": " +
                QEL_StatusText(failed) + "): an unsteady link or a busy card"};
  return {Outcome::kOk, device, check, AnswersText(model, firmware)};
}

std::vector<Finding> ScanCards(const std::string &device, int position, bool expected) {
  // Room for every card ID from 0 to 63.
  QELFoundCard cards[64];
  std::int32_t count = 0;
  const std::int32_t status = QEL_ScanCards(position, cards, 64, &count);
  if (status != QEL_OK)
    return {{Outcome::kProblem, device, "scan",
             "the scan failed: " + OpenFailureText(status) + " (QEL_ScanCards status " +
                 std::to_string(status) + ")"}};
  if (count == 0)
    return {
        {expected ? Outcome::kProblem : Outcome::kNote, device, "scan",
         "no card answers on any of the 64 card IDs: check power, cable and that no bridge lies between"}};
  std::string ids;
  // The answering IDs, in the library's order, joined with commas.
  for (std::int32_t i = 0; i < count; ++i) ids += (i > 0 ? ", " : "") + std::to_string(cards[i].cardID);
  std::vector<Finding> out{
      {Outcome::kOk, device, "scan",
       std::to_string(count) + (count == 1 ? " card answers: " : " cards answer: ") + ids}};
  for (std::int32_t i = 0; i < count; ++i)
    out.push_back({Outcome::kOk, device, "card " + std::to_string(cards[i].cardID),
                   AnswersText(cards[i].model, cards[i].firmware)});
  return out;
}

}  // namespace qel::doctor
