// Opening a card through the library and reading what identifies it.
#pragma once

#include <cstdint>
#include <string>

#include "report.h"

namespace qel::doctor {

// Card parameters that identify a card: its model word and its firmware word.
inline constexpr std::int32_t kParamModel = 635;
inline constexpr std::int32_t kParamFirmware = 511;

// The model as the card's label gives it ("QEL3412E").
std::string ModelText(std::uint16_t word);
// The firmware word as version and build date ("1F2B of 2015-09-11").
std::string FirmwareText(std::uint16_t word);

// Opens card card_id on adapter position (of the library's last listing),
// reads its model and firmware and closes it again.
Finding CheckCard(const std::string &device, int position, int card_id);

}  // namespace qel::doctor
