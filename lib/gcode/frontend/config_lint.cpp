// Configuration entries with their lines, and the configuration checks.
#include "gcode/frontend/config_lint.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "gcode/gcode.h"
#include "gcode/number.h"
#include "gcode/stream.h"

namespace qel::gcode::frontend {

namespace {

constexpr const char *kFrontKeys[] = {kKeyMmPerUnit, kKeyArcTol, kKeyHelixTol, kKeyCornerTol, kKeyCardAxes};
// The distance scales by logical axis: X, Y, Z, A and B first, in the same order as axes_used and
// the "XYZAB" letters in LintConfig, then the spindle at kMain.
constexpr const char *kScaleKeys[] = {"XdistScale", "YdistScale", "ZdistScale",
                                      "AdistScale", "BdistScale", "MaindistScale"};
constexpr const char *kMapKeys[] = {"XaxisMap", "YaxisMap", "ZaxisMap",
                                    "AaxisMap", "BaxisMap", "MainAxisMap"};
constexpr int kMain = 5;  // the spindle's position in the tables above
// Velocity keys (card value: v x scale / timeScale x 65536) and acceleration
// keys (v x scale / timeScale^2 x 65536).
constexpr const char *kVelocityKeys[] = {"fastVel", "workVel", "vellim"};
constexpr const char *kAccelerationKeys[] = {"fastAcc", "workAcc", "accellim", "mcsaccel"};

// Accepts an optional sign, then digits and points with at least one digit, then an optional
// exponent that must hold a digit: "-1.5e3" passes, while "." and "2e" fail.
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

// A value as a message shows it: its shortest form, whatever the locale.
std::string Text(double v) {
  char buf[64];
  // Without a precision argument, to_chars writes the shortest form that reads back as the same
  // double, with no locale.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return r.ec == std::errc{} ? std::string(buf, r.ptr) : std::string("?");
}

// The last entry of a key (the one that wins), or null.
const ConfigEntry *Last(const std::vector<ConfigEntry> &entries, std::string_view key) {
  // Scans every entry so that a later entry of the same key replaces an earlier one.
  const ConfigEntry *found = nullptr;
  for (const ConfigEntry &e : entries)
    if (SameKey(e.key, key)) found = &e;
  return found;
}

// An entry that is not given reads as 0, which the checks below treat as not set.
double Value(const ConfigEntry *e) { return e != nullptr ? ReadDecimalPrefix(e->value) : 0; }

// Axis maps: inside the card's axes, and no card axis shared by two of the
// logical axes X to B that the program moves or the configuration names.
void CheckMaps(const std::vector<ConfigEntry> &entries, const bool (&axes_used)[5], int card_axes,
               bool main_used, std::vector<Diagnostic> *out) {
  // A cardAxes entry replaces the default only when it is a whole number from 1 to kMaxCardAxes;
  // otherwise it is reported and the default stays.
  int axes = kDefaultCardAxes;
  if (const ConfigEntry *e = Last(entries, kKeyCardAxes)) {
    const double v = Value(e);
    if (!(v >= 1 && v <= kMaxCardAxes) || v != static_cast<int>(v))
      out->push_back({e->line, true, std::string(e->key),
                      "= " + Text(v) + ": the card's axis count is a whole number 1 to " +
                          std::to_string(kMaxCardAxes)});
    else
      axes = static_cast<int>(v);
  }
  const char *bound = Last(entries, kKeyCardAxes) != nullptr ? ", cardAxes" : ", the largest card";
  // The caller's card can only narrow the bound: with cardAxes 8, a card_axes of 4 gives 4, and a
  // card_axes of 12 leaves 8.
  if (card_axes > 0 && card_axes <= axes) {
    axes = card_axes;
    bound = ", the card's axis count";
  }
  // Which logical axis (0 to 4) has claimed each card axis; -1 means free.
  int owner[kMaxCardAxes];
  for (int &o : owner) o = -1;
  for (int a = 0; a <= kMain; ++a) {
    const ConfigEntry *e = Last(entries, kMapKeys[a]);
    if (e == nullptr && (a == kMain || !axes_used[a])) continue;
    // On a known card, a program without a spindle code does not need MainAxisMap.
    if (a == kMain && card_axes > 0 && !main_used) continue;
    const double v = Value(e);
    const std::int32_t line = e != nullptr ? e->line : 0;
    // With axes 4, the values 4, -1 and 2.5 are all refused; 0 to 3 are accepted.
    if (!(v >= 0 && v < axes) || v != static_cast<int>(v)) {
      out->push_back({line, true, kMapKeys[a],
                      "= " + Text(v) + ": not a card axis (the card's axes are 0 to " +
                          std::to_string(axes - 1) + bound + ")"});
      continue;
    }
    const int axis = static_cast<int>(v);
    if (a == kMain) continue;  // the spindle may share a card axis with a rotary axis
    // The first axis to name a card axis keeps it, and each later one is reported: XaxisMap 0 with
    // YaxisMap 0 reports YaxisMap.
    if (owner[axis] >= 0) {
      out->push_back({line, true, kMapKeys[a],
                      "= " + Text(v) + ": card axis " + std::to_string(axis) + " is also " +
                          kMapKeys[owner[axis]] + (e == nullptr ? " (a map not given is 0)" : "")});
      continue;
    }
    owner[axis] = a;
  }
}

// Scales in their sane ranges; velocities and accelerations not negative and
// within the card's 32-bit values at every given scale.
void CheckScales(const std::vector<ConfigEntry> &entries, std::vector<Diagnostic> *out) {
  // The largest accepted distance scale, which the velocity and acceleration bounds use as the
  // worst case.
  double largest = 0;
  for (const char *key : kScaleKeys) {
    const ConfigEntry *e = Last(entries, key);
    const double v = Value(e);
    if (e == nullptr || v == 0) continue;  // a scale the program needs is checked as missing
    if (const std::string fault = ScaleFault(v, kMinDistScale, kMaxDistScale); !fault.empty())
      out->push_back({e->line, true, key, fault});
    else
      largest = std::max(largest, v);
  }
  const ConfigEntry *time_entry = Last(entries, "timeScale");
  const double time = Value(time_entry);
  // The 32-bit bounds need a usable timeScale; when it is missing, 0 or out of range, only the
  // sign checks below run.
  bool time_sane = time_entry != nullptr && time != 0;
  if (time_sane) {
    if (const std::string fault = ScaleFault(time, kMinTimeScale, kMaxTimeScale); !fault.empty()) {
      out->push_back({time_entry->line, true, "timeScale", fault});
      time_sane = false;
    }
  }
  // time_power is 1 for velocities and 2 for accelerations, following the card formulas above.
  auto check = [&](const char *key, int time_power, const char *what) {
    const ConfigEntry *e = Last(entries, key);
    if (e == nullptr) return;
    const double v = Value(e);
    // The negated comparison also catches NaN.
    if (!(v >= 0) || !std::isfinite(v)) {
      out->push_back(
          {e->line, true, key, "= " + Text(v) + ": a " + what + " is a finite number not below 0"});
      return;
    }
    if (!time_sane || largest == 0) return;
    // For example, workVel 100000 with a largest scale of 1000 and a timeScale of 1000 gives
    // 100000 x 65536, about 6.6e9, which is reported.
    const double card = v * largest / std::pow(time, time_power) * kFixedOne;
    if (card > kInt32Max)
      out->push_back({e->line, true, key,
                      "= " + Text(v) + ": the card's " + what + " (" + Text(card) +
                          " at the largest distance scale) is beyond its 32-bit range"});
  };
  if (const ConfigEntry *e = Last(entries, "roomWait")) {
    const double v = Value(e);
    if (!(v >= 0 && v <= stream::kMaxRoomWait))
      out->push_back({e->line, true, "roomWait",
                      "= " + Text(v) + ": the room wait is 0 (the default) to " + Text(stream::kMaxRoomWait) +
                          " seconds"});
  }
  for (const char *key : kVelocityKeys) check(key, 1, "velocity");
  for (const char *key : kAccelerationKeys) check(key, 2, "acceleration");
}

}  // namespace

// NaN is tested first because it would pass both range comparisons below; an empty result means
// the value is accepted.
std::string ScaleFault(double v, double min, double max) {
  if (std::isnan(v)) return "is not a number";
  if (!(v > 0)) return "= " + Text(v) + ": a scale must be above 0";
  if (v < min || v > max)
    return "= " + Text(v) + ": outside the sane range " + Text(min) + " to " + Text(max) +
           " (values would vanish or leave the card's 32-bit range)";
  return {};
}

std::vector<Diagnostic> LintConfig(std::string_view text, const bool (&axes_used)[5], int card_axes,
                                   bool main_used) {
  std::vector<Diagnostic> out;
  std::vector<ConfigEntry> entries = ReadConfigEntries(text);
  // Each entry gets at most one of these diagnostics: the first that applies in this order.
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
  // Any entry of the key with a nonzero leading number counts, not only the last one.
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
  // timeScale is required only when the program moves some axis.
  if (any && !given("timeScale"))
    out.push_back({0, true, "timeScale", "missing or 0: every velocity would be sent as 0"});
  // The cross-entry checks run after the per-entry diagnostics, so these appear last in the
  // result.
  CheckMaps(entries, axes_used, card_axes, main_used, &out);
  CheckScales(entries, &out);
  return out;
}

}  // namespace qel::gcode::frontend
