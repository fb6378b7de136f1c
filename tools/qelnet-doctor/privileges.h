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

// The CapEff mask from the text of /proc/PID/status; nothing when the line is
// missing or not a hexadecimal number.
std::optional<std::uint64_t> EffectiveCapabilities(std::string_view status_text);

// The finding about the capabilities of this process (read from /proc/self/status).
Finding CheckCapabilities();

// The finding of opening a promiscuous, immediate-mode capture on device and
// closing it again.
Finding CheckCapture(const std::string &device);

// How to give a program the rights it needs, for the texts of the findings.
inline constexpr const char *kHowToGrant =
    "your program needs CAP_NET_RAW and CAP_NET_ADMIN as well: "
    "sudo setcap cap_net_raw,cap_net_admin=eip /path/to/your-program, or run it as root";

}  // namespace qel::doctor
