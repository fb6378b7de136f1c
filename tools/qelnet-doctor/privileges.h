// Whether this process may capture and send raw frames: its effective
// capabilities, and a real capture opened the way the library opens one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "report.h"

namespace qel::doctor {

// Capability numbers of the kernel (linux/capability.h).
inline constexpr int kCapNetAdmin = 12;
inline constexpr int kCapNetRaw = 13;

// Whether capability cap is in mask.
inline bool HasCapability(std::uint64_t mask, int cap) { return ((mask >> cap) & 1u) != 0; }

// The mask of the capability line key ("CapEff:", "CapPrm:") in the text of
// /proc/PID/status; nothing when the line is missing or not a hexadecimal number.
std::optional<std::uint64_t> CapabilityMask(std::string_view status_text, std::string_view key);
inline std::optional<std::uint64_t> EffectiveCapabilities(std::string_view status_text) {
  return CapabilityMask(status_text, "CapEff:");
}

// The names of the capabilities in mask other than CAP_NET_RAW ("CAP_NET_ADMIN, 3 more").
std::string RightsBeyondRaw(std::uint64_t mask);

// The finding about the capabilities this process holds (its permitted set,
// read from /proc/self/status: qelnet-doctor keeps them out of its effective
// set except while it opens a capture).
Finding CheckCapabilities();

// The finding of opening a promiscuous, immediate-mode capture on device and
// closing it again.
Finding CheckCapture(const std::string &device);

// How to give a program the one right it needs, for the texts of the findings.
inline constexpr const char *kHowToGrant =
    "a program needs CAP_NET_RAW alone (promiscuous mode included): "
    "sudo setcap cap_net_raw=ep /path/to/your-program, or run it as root";

}  // namespace qel::doctor
