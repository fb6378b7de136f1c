// The checks of one network adapter, in the order they are reported.
#pragma once

#include <string>
#include <vector>

#include "links.h"
#include "listing.h"
#include "report.h"

namespace qel::doctor {

struct AdapterContext {
  const std::vector<Listed> &listing;
  int position;                    // in listing
  const std::vector<Link> &links;  // this namespace's interfaces
  const std::string &links_error;  // why links is empty, when it could not be read
  const Listed &device() const { return listing[static_cast<std::size_t>(position)]; }
  const Link *link() const { return FindLink(links, device().name); }
};

// Runs every adapter check on one adapter and adds its findings.
void CheckAdapter(const AdapterContext &c, Report *report);

}  // namespace qel::doctor
