/*
 * Judges whether this process can capture raw frames. CheckCapabilities reads the permitted
 * capability mask from /proc/self/status through CapabilityMask, then calls a missing CAP_NET_RAW,
 * or capabilities beyond it (named by RightsBeyondRaw), a problem for a user other than root.
 * CheckCapture really creates, activates and closes a libpcap capture on one device. It turns
 * activation failures into readable text through a fixed table, falling back to libpcap's own
 * status text.
 */
#include "privileges.h"

#include <pcap/pcap.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>

namespace qel::doctor {
namespace {

// How libpcap's activation failures read to a technician.
struct CaptureError {
  int code;
  const char *text;
};
// Codes not in this table are described by pcap_statustostr in CaptureErrorText.
constexpr CaptureError kCaptureErrors[] = {
    {PCAP_ERROR_PERM_DENIED, "no permission to capture (CAP_NET_RAW is missing)"},
    {PCAP_ERROR_PROMISC_PERM_DENIED, "no permission for promiscuous mode"},
    {PCAP_ERROR_NO_SUCH_DEVICE, "there is no such device"},
    {PCAP_ERROR_IFACE_NOT_UP, "the adapter is not up"},
    {PCAP_ERROR_RFMON_NOTSUP, "the adapter does not support this capture"},
};

std::string CaptureErrorText(int code) {
  for (const CaptureError &e : kCaptureErrors)
    if (e.code == code) return e.text;
  return pcap_statustostr(code);
}

}  // namespace

// Reads the status text line by line, and only the first line that starts with the key decides.
// The value after spaces or tabs must be hexadecimal to the end of the line:
// "CapPrm:\t0000000000002000" gives 0x2000, bit 13. A trailing "\r" or a missing number returns
// nothing.
std::optional<std::uint64_t> CapabilityMask(std::string_view status_text, std::string_view kKey) {
  std::size_t at = 0;
  while (at < status_text.size()) {
    std::size_t end = status_text.find('\n', at);
    if (end == std::string_view::npos) end = status_text.size();
    std::string_view line = status_text.substr(at, end - at);
    // When no newline is left, end is the size, so at passes the end and the loop stops.
    at = end + 1;
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t mask = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), mask, 16);
    if (ec != std::errc() || ptr == line.data() || ptr != line.data() + line.size()) return std::nullopt;
    return mask;
  }
  return std::nullopt;
}

std::string RightsBeyondRaw(std::uint64_t mask) {
  // CAP_NET_RAW is cleared first, so a mask with only that bit gives an empty text.
  mask &= ~(std::uint64_t{1} << kCapNetRaw);
  if (mask == 0) return {};
  int count = 0;
  // Each step clears the lowest set bit, so count is the number of capabilities left.
  for (std::uint64_t m = mask; m != 0; m &= m - 1) ++count;
  // CAP_NET_ADMIN is named when present, otherwise the lowest set bit. 0x3000 leaves 0x1000,
  // giving "CAP_NET_ADMIN". 0x2009 leaves 0x9, count 2, giving "capability 0 and 1 more".
  std::string text = HasCapability(mask, kCapNetAdmin)
                         ? "CAP_NET_ADMIN"
                         : "capability " + std::to_string(__builtin_ctzll(mask));
  if (count > 1) text += " and " + std::to_string(count - 1) + " more";
  return text;
}

Finding CheckCapabilities() {
  std::ifstream in("/proc/self/status");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The text is capped at 1 MiB before parsing.
  if (text.size() > (1u << 20)) text.resize(1u << 20);
  const std::optional<std::uint64_t> mask = CapabilityMask(text, "CapPrm:");
  const bool root = geteuid() == 0;
  if (!mask)
    return {Outcome::kNote, "", "rights", "cannot read the capabilities of this process (/proc/self/status)"};
  if (!HasCapability(*mask, kCapNetRaw))
    return {
        Outcome::kProblem, "", "rights",
        std::string(root ? "this process (root)" : "this process") + " lacks CAP_NET_RAW; " + kHowToGrant};
  // Root passes whatever else it holds; the beyond-raw check applies only to other users.
  if (root)
    return {Outcome::kOk, "", "rights", "this process (root) has CAP_NET_RAW; " + std::string(kHowToGrant)};
  if (const std::string beyond = RightsBeyondRaw(*mask); !beyond.empty())
    return {Outcome::kProblem, "", "rights",
            "this process has CAP_NET_RAW and more than a card needs (" + beyond +
                "): give it cap_net_raw alone: sudo setcap cap_net_raw=ep /path/to/the-program"};
  return {Outcome::kOk, "", "rights", "this process has CAP_NET_RAW, the one right a card needs"};
}

Finding CheckCapture(const std::string &device) {
  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_t *p = pcap_create(device.c_str(), err);
  if (p == nullptr)
    return {Outcome::kProblem, device, "capture", std::string("libpcap cannot make a capture: ") + err};
  pcap_set_snaplen(p, 65536);
  pcap_set_promisc(p, 1);
  pcap_set_immediate_mode(p, 1);
  pcap_set_timeout(p, 40);
  const int rc = pcap_activate(p);
  // The error text is copied before pcap_close, since the handle is gone afterwards.
  const std::string detail = pcap_geterr(p);
  pcap_close(p);
  if (rc < 0) {
    std::string text = "cannot open a raw capture: " + CaptureErrorText(rc);
    if (!detail.empty()) text += " (libpcap: " + detail + ")";
    // The grant hint is added for permission failures and also for the generic PCAP_ERROR.
    if (rc == PCAP_ERROR_PERM_DENIED || rc == PCAP_ERROR_PROMISC_PERM_DENIED || rc == PCAP_ERROR)
      text += std::string("; ") + kHowToGrant;
    return {Outcome::kProblem, device, "capture", text};
  }
  // A positive status is a libpcap warning; the capture did open, so it counts as ok.
  if (rc > 0)
    return {Outcome::kOk, device, "capture",
            "a raw capture opens, with a warning: " + std::string(pcap_statustostr(rc))};
  return {Outcome::kOk, device, "capture", "a raw capture opens (promiscuous, as the library opens it)"};
}

}  // namespace qel::doctor
