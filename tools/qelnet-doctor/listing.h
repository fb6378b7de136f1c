// The library's adapter listing (QEL_FindNetCard), matched with libpcap's
// device names: position i of the listing is what QEL_Open takes as adapter i.
#pragma once

#include <string>
#include <vector>

#include "links.h"

namespace qel::doctor {

struct Listed {
  std::string name;   // the device name (qel0, eth0, any, ...)
  std::string shown;  // the text of its slot in the library's listing, as the library cuts it
  bool loopback = false;
};

// The library's listing, position by position; false with a reason when it
// cannot be listed or keeps changing while it is read.
bool ReadListing(std::vector<Listed> *out, std::string *why);

// Why a listed device is no adapter a card hangs on (a pseudo-device such as
// any, nflog or dbus-system, or the loopback), or null for a network adapter.
// links: the interfaces of this namespace (empty when unknown).
const char *PseudoDeviceWhat(const Listed &device, const std::vector<Link> &links);

// The texts the library's listing shows, position by position: what the
// adapter rule of every tool (adapters.h, FindAdapter) matches.
std::vector<std::string> ShownTexts(const std::vector<Listed> &listing);

}  // namespace qel::doctor
