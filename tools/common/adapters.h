// The network adapters as every tool takes them: listed through the library
// (so a position shown is the one QEL_Open takes), chosen by name or by
// position, and shown on request with the common option --list-adapters.
#pragma once

#include <qelnet.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qel::tools {

// The option every tool that takes an adapter understands.
inline constexpr char kListAdaptersOption[] = "--list-adapters";
inline constexpr char kListAdaptersHelp[] =
    "  --list-adapters            list the network adapters with their positions and exit\n";

// The library's listing, position by position, however many adapters the
// system has: the buffer grows until the count fits.  QEL_OK or the status of
// the failed listing.
inline std::int32_t ListAdapters(std::vector<std::string> *names) {
  names->clear();
  std::vector<char> slots;
  std::int32_t count = 0;
  std::int32_t status = QEL_FindNetCardN(nullptr, 0, &count);
  // Adapters may appear between two calls: list again while the count grows.
  for (int attempt = 0; status == QEL_OK && count > 0 && attempt < 8; ++attempt) {
    slots.assign(static_cast<std::size_t>(count) * QEL_ADAPTER_NAME_SLOT, '\0');
    const std::int32_t room = count;
    status = QEL_FindNetCardN(slots.data(), room, &count);
    if (status != QEL_OK || count <= room) break;
  }
  if (status != QEL_OK) return status;
  const std::size_t filled = std::min(static_cast<std::size_t>(count), slots.size() / QEL_ADAPTER_NAME_SLOT);
  for (std::size_t i = 0; i < filled; ++i) {
    const char *slot = slots.data() + i * QEL_ADAPTER_NAME_SLOT;
    names->emplace_back(slot, strnlen(slot, QEL_ADAPTER_NAME_SLOT));
  }
  return QEL_OK;
}

// The one rule by which every tool (qelrun, qelflash, qelnet-doctor, Probix's
// console) finds the adapter the user names, in the library's listing (the
// texts --list-adapters prints, position by position):
//   1. the whole text of a listed adapter, letter for letter (a device named
//      like a number, "1", is found by its name before position 1);
//   2. else decimal digits alone (no sign, no space, no 0x) that give a
//      position inside the listing;
//   3. else no adapter: -1.
inline int FindAdapter(const std::vector<std::string> &names, std::string_view wanted) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == wanted) return static_cast<int>(i);
  if (wanted.empty() || wanted.front() < '0' || wanted.front() > '9') return -1;  // from_chars takes a '-'
  int position = -1;
  const auto [end, ec] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), position);
  if (ec == std::errc() && end == wanted.data() + wanted.size() &&
      static_cast<std::size_t>(position) < names.size())
    return position;
  return -1;
}

// "  3  qel0", one line per adapter, as --list-adapters prints them.
inline void PrintAdapters(std::FILE *out, const std::vector<std::string> &names) {
  for (std::size_t i = 0; i < names.size(); ++i) std::fprintf(out, "%3zu  %s\n", i, names[i].c_str());
}

// "status 3: <the library's text>", for one-line reasons.
inline std::string StatusLine(std::int32_t status) {
  return "status " + std::to_string(status) + ": " + QEL_StatusText(status);
}

// Lists the adapters and finds `wanted` among them; on failure, false with
// the one-line reason in *why.  `tool` names the program for the hint.
inline bool ResolveAdapter(std::string_view tool, std::string_view wanted, std::int32_t *position,
                           std::string *why) {
  std::vector<std::string> names;
  if (const std::int32_t status = ListAdapters(&names); status != QEL_OK) {
    *why = "cannot list the network adapters (" + StatusLine(status) + ")";
    return false;
  }
  const int found = FindAdapter(names, wanted);
  if (found < 0 && names.empty()) {
    *why = "the library lists no network adapter, so there is none named or numbered '" +
           std::string(wanted) + "'";
    return false;
  }
  if (found < 0) {
    *why = "no network adapter named '" + std::string(wanted) + "', nor a position 0.." +
           std::to_string(static_cast<long>(names.size()) - 1) + " (see " + std::string(tool) + " " +
           kListAdaptersOption + ")";
    return false;
  }
  *position = found;
  return true;
}

// What --list-adapters does: the listing on standard output; 0, or 1 with a
// one-line reason on standard error.
inline int ListAdaptersCommand(const char *tool) {
  std::vector<std::string> names;
  if (const std::int32_t status = ListAdapters(&names); status != QEL_OK) {
    std::fprintf(stderr, "%s: cannot list the network adapters (%s)\n", tool, StatusLine(status).c_str());
    return 1;
  }
  PrintAdapters(stdout, names);
  return 0;
}

}  // namespace qel::tools
