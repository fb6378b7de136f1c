// Opening a card through the library and reading what identifies it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qelnet.h"
#include "report.h"

namespace qel::doctor {

// Card parameters that identify a card: its model word and its firmware word.
inline constexpr std::int32_t kParamModel = QEL_PARAM_MODEL;
inline constexpr std::int32_t kParamFirmware = QEL_PARAM_FIRMWARE;

// The model as the card's label gives it ("QEL3412E").
std::string ModelText(std::uint16_t word);
// The firmware word as version and build date ("1F2B of 2015-09-11").
std::string FirmwareText(std::uint16_t word);

// "answers: model QEL3412E, firmware 1F2B of 2015-09-11"
std::string AnswersText(std::uint16_t model, std::uint16_t firmware);

// Opens card card_id on adapter position (of the library's last listing),
// reads its model and firmware and closes it again.  When it answers and
// link is given, a burst of reads follows and *link gets the handle's link
// health.  opened (when given) runs once the card is open, before any
// exchange: where the program gives up its rights.
Finding CheckCard(const std::string &device, int position, int card_id,
                  std::optional<Finding> *link = nullptr, const std::function<void()> &opened = {});

// Asks every card ID on adapter position at once (QEL_ScanCards): one finding
// naming the IDs that answer, then one per card with its model and firmware.
// No card answering is a problem when `expected` says one should.
std::vector<Finding> ScanCards(const std::string &device, int position, bool expected);

}  // namespace qel::doctor
