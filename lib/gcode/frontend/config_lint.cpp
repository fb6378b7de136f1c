// Configuration entries with their lines, and the configuration checks.
#include "gcode/frontend/config_lint.h"

#include "gcode/frontend/lexer.h"
#include "gcode/gcode.h"
#include "gcode/number.h"

namespace qel::gcode::frontend {

namespace {

bool LineEnd(char c) { return c == '\r' || c == '\n'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr const char *kFrontKeys[] = {kKeyMmPerUnit, kKeyArcTol, kKeyHelixTol};
constexpr const char *kScaleKeys[] = {"XdistScale", "YdistScale", "ZdistScale", "AdistScale", "BdistScale"};

bool IsNumber(std::string_view v) {
  if (v.empty()) return false;
  std::size_t i = (v[0] == '+' || v[0] == '-') ? 1 : 0;
  bool digit = false;
  for (; i < v.size() && ((v[i] >= '0' && v[i] <= '9') || v[i] == '.'); ++i) digit = digit || v[i] != '.';
  if (digit && i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    bool exp_digit = false;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) exp_digit = true;
    if (!exp_digit) return false;
  }
  return digit && i == v.size();
}

}  // namespace

bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (Lower(a[k]) != Lower(b[k])) return false;
  return true;
}

std::vector<ConfigEntry> ReadConfigEntries(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<ConfigEntry> out;
  std::size_t i = 0;
  std::int32_t line = 1;
  const std::size_t n = text.size();
  auto token_end = [&](std::size_t p) {
    while (p < n && !Blank(text[p]) && !LineEnd(text[p])) ++p;
    return p;
  };
  auto skip_space = [&] {
    while (i < n && (Blank(text[i]) || LineEnd(text[i]))) {
      if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= n || text[i + 1] != '\n'))) ++line;
      ++i;
    }
  };
  auto skip_line = [&] {
    while (i < n && !LineEnd(text[i])) ++i;
  };
  while (true) {
    skip_space();
    if (i >= n) return out;
    if (text[i] == ';') {
      skip_line();
      continue;
    }
    std::size_t end = token_end(i);
    ConfigEntry e{text.substr(i, end - i), {}, line, false};
    i = end;
    while (i < n && Blank(text[i])) ++i;
    if (i < n && text[i] == '=') {
      e.has_equals = true;
      ++i;
      while (i < n && Blank(text[i])) ++i;
      if (i < n && !LineEnd(text[i]) && text[i] != ';') {
        end = token_end(i);
        e.value = text.substr(i, end - i);
        i = end;
      }
    } else {
      skip_line();
    }
    out.push_back(e);
  }
}

std::vector<Diagnostic> LintConfig(std::string_view text, const bool (&axes_used)[5]) {
  std::vector<Diagnostic> out;
  std::vector<ConfigEntry> entries = ReadConfigEntries(text);
  for (const ConfigEntry &e : entries) {
    bool front = false;
    for (const char *k : kFrontKeys) front = front || SameKey(e.key, k);
    const std::string key(e.key);
    if (!front && !IsConfigKey(e.key)) {
      out.push_back(
          {e.line, true, key, "not a configuration key (keys ignore letter case; see docs/gcode.md)"});
    } else if (!e.has_equals) {
      out.push_back({e.line, true, key, "no '=' after the key: the interpreter would store 0"});
    } else if (e.value.empty()) {
      out.push_back({e.line, true, key, "no value after '=': the interpreter would store 0"});
    } else if (!IsNumber(e.value)) {
      out.push_back({e.line, true, key, "the value '" + std::string(e.value) + "' is not a number"});
    }
  }
  auto given = [&](const char *key) {
    for (const ConfigEntry &e : entries)
      if (SameKey(e.key, key) && ReadDecimalPrefix(e.value) != 0) return true;
    return false;
  };
  for (int a = 0; a < 5; ++a)
    if (axes_used[a] && !given(kScaleKeys[a]))
      out.push_back(
          {0, true, kScaleKeys[a],
           std::string("the program moves ") + "XYZAB"[a] + " but its distance scale is missing or 0"});
  bool any = false;
  for (bool u : axes_used) any = any || u;
  if (any && !given("timeScale"))
    out.push_back({0, true, "timeScale", "missing or 0: every velocity would be sent as 0"});
  return out;
}

}  // namespace qel::gcode::frontend
