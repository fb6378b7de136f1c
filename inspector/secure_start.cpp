/*
 * Detects a start in the loader's secure-execution mode and strips the environment down to a fixed
 * list of allowed names. Names are collected in a first pass over environ and removed afterwards,
 * because unsetenv changes environ while it is being walked.
 */
#include "secure_start.h"

#include <sys/auxv.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char **environ;

namespace probix {
namespace {

// What a window needs from the environment and cannot run code through.
constexpr std::string_view kKept[] = {
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "XAUTHORITY",
    "XDG_RUNTIME_DIR",
    "XDG_SESSION_TYPE",
    "HOME",
    "USER",
    "LOGNAME",
    "LANG",
    "LANGUAGE",
    "TZ",
    "TERM",
};
constexpr std::string_view kKeptPrefixes[] = {"LC_"};
constexpr std::string_view kPlatform = "QT_QPA_PLATFORM";

// e.g. "xcb" passes; "", a name over 64 characters, or "xcb:arg" fails.
bool PlainName(std::string_view value) {
  if (value.empty() || value.size() > 64) return false;
  for (char c : value)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

bool Kept(std::string_view name, std::string_view value) {
  for (std::string_view k : kKept)
    if (name == k) return true;
  for (std::string_view p : kKeptPrefixes)
    if (name.substr(0, p.size()) == p) return true;
  return name == kPlatform && PlainName(value);
}

}  // namespace

bool SecureExecution() { return getauxval(AT_SECURE) != 0; }

void ReduceEnvironment() {
  std::vector<std::string> unwanted;
  for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    // An entry without '=' is all name with an empty value.
    const std::size_t eq = entry.find('=');
    const std::string_view name = entry.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : entry.substr(eq + 1);
    if (!Kept(name, value)) unwanted.emplace_back(name);
  }
  for (const std::string &name : unwanted) unsetenv(name.c_str());
  // PATH is set only after the removal pass, so it survives whether or not it was there before.
  setenv("PATH", "/usr/bin:/bin", 1);
}

}  // namespace probix
