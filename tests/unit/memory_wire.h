// The memory service requests a test sent, as short readable tokens:
//   sel / rel      channel 14, select / release the memory
//   p              channel 14 fetch: a poll of the transfer busy bit
//   AB             channel 15, one byte sent
//   x00            channel 15 exchange: one byte out, one back
//   data:N         channel 15, a data frame of N bytes
//   reg:8123       channel 2, register selection;  w:BEEF / r  channel 3 write / read
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "emu_transport.h"

namespace qeltest {

inline std::string ServiceToken(const Bytes &f) {
  char text[32];
  const unsigned words = f[16], reply = f[17];
  const unsigned w0 = words > 0 ? static_cast<unsigned>(f[20] | (f[21] << 8)) : 0;
  switch (f[15]) {
    case 14:
      if (words == 0) return "p";
      return w0 == 0 ? "sel" : w0 == 1 ? "rel" : "ch14?";
    case 15:
      if (reply > 0)
        std::snprintf(text, sizeof text, "x%02X", w0);
      else if (words == 1)
        std::snprintf(text, sizeof text, "%02X", w0);
      else
        std::snprintf(text, sizeof text, "data:%u", words);
      return text;
    case 2:
      std::snprintf(text, sizeof text, "reg:%04X", w0);
      return text;
    case 3:
      if (words == 0) return "r";
      std::snprintf(text, sizeof text, "w:%04X", w0);
      return text;
    default:
      std::snprintf(text, sizeof text, "ch%u", static_cast<unsigned>(f[15]));
      return text;
  }
}

// The tokens of frames [from, end), joined by spaces.
inline std::string ServiceWire(const std::vector<Bytes> &frames, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < frames.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += ServiceToken(frames[i]);
  }
  return out;
}

// The standard reading of the memory status register.
inline const std::string kStatusRead = "sel 05 p x00 rel";

}  // namespace qeltest
