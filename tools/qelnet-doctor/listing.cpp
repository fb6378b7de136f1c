#include "listing.h"

#include <pcap/pcap.h>
#include <qelnet.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "adapters.h"

namespace qel::doctor {
namespace {

// Devices libpcap lists that are not network adapters, by name prefix.
// (exact: the whole name; else a prefix).
struct PseudoDevice {
  const char *name;
  bool exact;
  const char *what;
};
constexpr PseudoDevice kPseudoDevices[] = {
    {"any", true, "a pseudo-device that captures on every interface at once"},
    {"lo", true, "the loopback interface"},
    {"nflog", false, "a pseudo-device of netfilter logging"},
    {"nfqueue", false, "a pseudo-device of netfilter queues"},
    {"dbus", false, "a pseudo-device of D-Bus messages"},
    {"bluetooth", false, "a Bluetooth pseudo-device"},
    {"usbmon", false, "a pseudo-device of USB traffic"},
};

bool ListPcap(std::vector<Listed> *out, std::string *why) {
  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t *all = nullptr;
  if (pcap_findalldevs(&all, err) != 0) {
    *why = std::string("libpcap cannot list the devices: ") + err;
    return false;
  }
  out->clear();
  for (pcap_if_t *d = all; d != nullptr; d = d->next) {
    Listed l;
    l.name = d->name != nullptr ? d->name : "";
    l.shown = d->description != nullptr ? d->description : l.name;
    l.loopback = (d->flags & PCAP_IF_LOOPBACK) != 0;
    out->push_back(std::move(l));
  }
  pcap_freealldevs(all);
  return true;
}

// Whether the library's slots match libpcap's devices position by position.
bool Matches(const std::vector<Listed> &devices, const std::vector<std::string> &slots) {
  if (slots.size() != devices.size()) return false;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const std::string &slot = slots[i];
    const std::string &want = devices[i].shown;
    // A long text is cut to 255 bytes at a UTF-8 boundary: up to 3 bytes less.
    const std::size_t n = slot.size();
    const std::size_t full = std::min<std::size_t>(want.size(), QEL_ADAPTER_NAME_SLOT - 1);
    if (n > full || full - n > 3 || want.compare(0, n, slot) != 0) return false;
  }
  return true;
}

}  // namespace

bool ReadListing(std::vector<Listed> *out, std::string *why) {
  // The library and libpcap list one after the other; a link that changes
  // state in between may reorder the list, so read again until they agree.
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::vector<Listed> devices;
    if (!ListPcap(&devices, why)) return false;
    std::vector<std::string> slots;
    const std::int32_t status = qel::tools::ListAdapters(&slots);
    if (status != QEL_OK) {
      *why = "the library cannot list the adapters (QEL_FindNetCardN " + qel::tools::StatusLine(status) + ")";
      return false;
    }
    std::vector<Listed> again;
    if (!ListPcap(&again, why)) return false;
    if (Matches(devices, slots) && Matches(again, slots)) {
      // The text the tools find an adapter by is the library's, cut as it is.
      for (std::size_t i = 0; i < devices.size(); ++i) devices[i].shown = slots[i];
      *out = std::move(devices);
      return true;
    }
  }
  *why = "the adapter list changed while it was read (links going up or down?); try again";
  return false;
}

const char *PseudoDeviceWhat(const Listed &device, const std::vector<Link> &links) {
  for (const PseudoDevice &p : kPseudoDevices)
    if (p.exact ? device.name == p.name : device.name.rfind(p.name, 0) == 0) return p.what;
  if (device.loopback) return "a loopback interface";
  if (!links.empty() && FindLink(links, device.name) == nullptr)
    return "not a network interface of this system";
  return nullptr;
}

std::vector<std::string> ShownTexts(const std::vector<Listed> &listing) {
  std::vector<std::string> shown;
  shown.reserve(listing.size());
  for (const Listed &d : listing) shown.push_back(d.shown);
  return shown;
}

}  // namespace qel::doctor
