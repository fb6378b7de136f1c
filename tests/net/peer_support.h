// What the outside peers of the card library in this tree (net_tests and
// qel_bench) share: the check that they run inside the namespace made by
// scripts/netns-run and the library's adapter listing.  Public library
// interface only; the frames themselves are read with tests/common/frames.h.
#pragma once

#include <net/if.h>
#include <qelnet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace qelpeer {

// QEL_TEST_ADAPTER, or null when it is unset or empty.
inline const char *TestAdapterName() {
  const char *v = std::getenv("QEL_TEST_ADAPTER");
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

// True when the process sees exactly the devices of that namespace (lo, qel0,
// qel1) and QEL_TEST_ADAPTER names qel0 or qel1; anything else means real
// adapters may be in reach, and the reason goes to why.
inline bool InTestNamespace(std::string &why) {
  const char *adapter = TestAdapterName();
  if (adapter == nullptr) {
    why = "QEL_TEST_ADAPTER is not set";
    return false;
  }
  struct if_nameindex *list = if_nameindex();
  if (list == nullptr) {
    why = "if_nameindex() failed";
    return false;
  }
  std::set<std::string> seen;
  for (struct if_nameindex *i = list; i->if_index != 0 && i->if_name != nullptr; ++i) seen.insert(i->if_name);
  if_freenameindex(list);
  if (seen != std::set<std::string>{"lo", "qel0", "qel1"}) {
    why = "the network interfaces are not exactly lo, qel0 and qel1 (found:";
    for (const auto &n : seen) why += " " + n;
    why += ")";
    return false;
  }
  if (std::strcmp(adapter, "qel0") != 0 && std::strcmp(adapter, "qel1") != 0) {
    why = "QEL_TEST_ADAPTER must be qel0 or qel1";
    return false;
  }
  return true;
}

// The adapters as QEL_FindNetCard lists them, or nothing when it fails.  A
// listing is refused while a card is open.
inline std::vector<std::string> ListAdapters() {
  // One slot per adapter; a fresh namespace has about ten devices, so 256
  // slots leave plenty of room.
  constexpr int kSlots = 256;
  std::vector<char> slots(static_cast<std::size_t>(kSlots) * QEL_ADAPTER_NAME_SLOT, '\0');
  std::int32_t count = -1;
  std::vector<std::string> names;
  if (QEL_FindNetCard(slots.data(), &count) != QEL_OK || count < 0 || count > kSlots) return names;
  for (int i = 0; i < count; ++i) {
    const char *slot = slots.data() + static_cast<std::size_t>(i) * QEL_ADAPTER_NAME_SLOT;
    names.emplace_back(slot, strnlen(slot, QEL_ADAPTER_NAME_SLOT));
  }
  return names;
}

}  // namespace qelpeer
