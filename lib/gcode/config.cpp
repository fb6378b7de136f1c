// The configuration file: its entries, the key table, and QEL_GInitCfg with
// the start writes and the per-axis writes it makes.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "gcode/card_ops.h"
#include "gcode/file.h"
#include "gcode/gcode.h"
#include "gcode/number.h"
#include "gcode/text.h"
#include "link/guard.h"
#include "link/registers.h"

namespace qel::gcode {

namespace {

// Cap on entries that ParseConfig accepts. Comment lines starting with ';' do not count; a 129th
// entry refuses the file.
constexpr std::size_t kMaxEntries = 128;

// ORs a coolant bit number into its byte; false for a value above 15.
bool OrCoolant(Config &c, double v, unsigned shift) {
  // The value is a bit number, and it is ORed in as a number, not as 1 << bit. Coolant1=3 and
  // Coolant2=5 give 0x0503. A repeated key ORs again rather than replacing.
  std::int32_t bit = Trunc32(v);
  // Only the upper bound is tested; the & 0xFF below keeps any value inside its byte.
  if (bit > 15) return false;
  c.coolant = static_cast<std::uint16_t>(c.coolant | ((static_cast<std::uint32_t>(bit) & 0xFFu) << shift));
  return true;
}

// One configuration key: its name as matched by SameKey, and the function that converts the value
// and stores it in Config.
struct Key {
  const char *name;
  bool (*store)(Config &, double);  // false: the configuration is refused
};

// The keys in the order they are tested: one row per key, alike but for its
// name, field and conversion (a table, the one list of the keys).
#define QEL_KEY(name, field, conv)  \
  {                                 \
    name, [](Config &c, double v) { \
      c.field = conv(v);            \
      return true;                  \
    }                               \
  }
// Identity conversion, so the macro rows for double fields have a conversion like the truncated
// ones.
constexpr double AsDouble(double v) { return v; }
// Names are unique, so each entry stores into at most one field. A key absent from the file leaves
// its Config field as the freshly built Machine has it.
const Key kKeys[] = {
    QEL_KEY("fastVel", fast_vel, AsDouble),
    QEL_KEY("workVel", work_vel, AsDouble),
    QEL_KEY("fastAcc", fast_acc, AsDouble),
    QEL_KEY("workAcc", work_acc, AsDouble),
    QEL_KEY("homeType", home_type, Trunc16),
    QEL_KEY("homeDir", home_dir, Trunc16),
    QEL_KEY("homeStop", home_stop, Trunc16),
    QEL_KEY("homeEdge", home_edge, Trunc16),
    QEL_KEY("homestpos", home_stop_pos, Trunc32),
    QEL_KEY("XaxisMap", axis_map[kAxisX], Trunc16),
    QEL_KEY("YaxisMap", axis_map[kAxisY], Trunc16),
    QEL_KEY("ZaxisMap", axis_map[kAxisZ], Trunc16),
    QEL_KEY("AaxisMap", axis_map[kAxisA], Trunc16),
    QEL_KEY("BaxisMap", axis_map[kAxisB], Trunc16),
    QEL_KEY("MainAxisMap", axis_map[kAxisMain], Trunc16),
    QEL_KEY("timeScale", time_scale, AsDouble),
    QEL_KEY("XdistScale", dist_scale[kAxisX], AsDouble),
    QEL_KEY("YdistScale", dist_scale[kAxisY], AsDouble),
    QEL_KEY("ZdistScale", dist_scale[kAxisZ], AsDouble),
    QEL_KEY("AdistScale", dist_scale[kAxisA], AsDouble),
    QEL_KEY("BdistScale", dist_scale[kAxisB], AsDouble),
    QEL_KEY("MaindistScale", dist_scale[kAxisMain], AsDouble),
    QEL_KEY("encpctr", encpctr, Trunc16),
    QEL_KEY("aioctr", aioctr, Trunc16),
    QEL_KEY("steptime", steptime, Trunc16),
    QEL_KEY("smooth", smooth, Trunc16),
    QEL_KEY("exitfilt", exitfilt, Trunc16),
    QEL_KEY("stopfilt", stopfilt, Trunc16),
    QEL_KEY("accellim", accellim, AsDouble),
    QEL_KEY("vellim", vellim, AsDouble),
    QEL_KEY("mcsaccel", mcsaccel, AsDouble),
    {"Coolant1", [](Config &c, double v) { return OrCoolant(c, v, 0); }},
    {"Coolant2", [](Config &c, double v) { return OrCoolant(c, v, 8); }},
    QEL_KEY("batchStream", batch_stream, Trunc16),  // extension: the batched stream (stream.h)
    QEL_KEY("roomWait", room_wait, AsDouble),       // extension: the bound of the FIFO room wait (stream.h)
};
#undef QEL_KEY

// Value of a per-axis write: 16-bit values as stored, scaled ones computed
// left to right from the axis's distance scale S and timeScale T.
struct AxisWrite {
  // The register written on every axis, and the function that computes its value from the
  // configuration and that axis's distance scale.
  reg::Register reg;
  std::int64_t (*value)(const Config &c, double s);
};

// Scaled values are truncated to 32 bits before the write.
std::int64_t Scaled(double x) { return Trunc32(x); }

using reg::kAllOnes;

// The sixteen writes made on every card axis, in order; the last one decides
// whether the configuration succeeds.
const std::array<AxisWrite, 16> kAxisWrites = {{
    {reg::kSetupFirst, [](const Config &, double) { return kAllOnes; }},
    {reg::kSetupSecond, [](const Config &, double) { return kAllOnes; }},
    {reg::kStepTime, [](const Config &c, double) -> std::int64_t { return c.steptime; }},
    {reg::kAccelLimit,
     [](const Config &c, double s) {
       // Acceleration scales by distance per time squared. With s = 1000, timeScale = 1000 and
       // accellim = 500, the result is 1000 / 1000 / 1000 * 500 = 0.5 times kFixedOne.
       return Scaled(s / c.time_scale / c.time_scale * c.accellim * kFixedOne);
     }},
    {reg::kVelocityLimit,
     [](const Config &c, double s) { return Scaled(s / c.time_scale * c.vellim * kFixedOne); }},
    {reg::kFastVelocity,
     [](const Config &c, double s) { return Scaled(s / c.time_scale * c.fast_vel * kFixedOne); }},
    {reg::kMcsAccel1,
     [](const Config &c, double s) {
       // The same mcsaccel value goes to both MCS acceleration registers; the next entry repeats
       // this formula.
       return Scaled(s / c.time_scale / c.time_scale * c.mcsaccel * kFixedOne);
     }},
    {reg::kMcsAccel2,
     [](const Config &c, double s) {
       return Scaled(s / c.time_scale / c.time_scale * c.mcsaccel * kFixedOne);
     }},
    {reg::kEncoderControl, [](const Config &c, double) -> std::int64_t { return c.encpctr; }},
    {reg::kSmoothing, [](const Config &c, double) -> std::int64_t { return c.smooth; }},
    {reg::kSetupCleared, [](const Config &, double) -> std::int64_t { return 0; }},
    {reg::kAioControl, [](const Config &c, double) -> std::int64_t { return c.aioctr; }},
    {reg::kSetupThird, [](const Config &, double) { return kAllOnes; }},
    {reg::kExitFilter, [](const Config &c, double) -> std::int64_t { return c.exitfilt; }},
    {reg::kStopFilter, [](const Config &c, double) -> std::int64_t { return c.stopfilt; }},
    {reg::kSetupLast, [](const Config &, double) { return kAllOnes; }},
}};

// The start writes on axis 0: the FIFO 2 and FIFO 3 queue resets among them.
struct StartWrite {
  reg::Register reg;
  std::int64_t value;
};
// Written once on axis 0 before any per-axis write, so the FIFO 2 and FIFO 3 queues and their wait
// timeouts start from reset.
const std::array<StartWrite, 6> kStartWrites = {{
    {reg::kQueueFifo2, kAllOnes},
    {reg::kWaitFifo2.timeout, 0},
    {reg::kPathTrigger, kAllOnes},
    {reg::kQueueFifo3, kAllOnes},
    {reg::kWaitFifo3.timeout, 0},
    {reg::kPathTriggerFifo3, kAllOnes},
}};

// Everything after the reset; false on any failure of the table.
bool Configure(Machine &m, std::string_view text, QELHandle handle) {
  // Parses into m.config, which the caller has just reset. An unparsable or oversized file refuses
  // before any card access.
  if (!ParseConfig(text, &m.config)) return false;
  // Absolute mode and a feed ratio of 1 are the starting modal state of every configured run.
  m.feed_ratio = 1.0;
  m.absolute = 1;
  std::int64_t axes = 0;
  // The axis count comes from the card. A failed read refuses before anything is written.
  if (card::Read(handle, reg::kAxisCount, 0, &axes) != QEL_OK) return false;
  // Only the low 16 bits count, read as signed. A count above 32767 turns negative, and the axis
  // loop then writes nothing.
  m.axis_count = static_cast<std::int16_t>(static_cast<std::uint16_t>(axes));
  // These writes are fire-and-forget: a failure here does not stop the configuration.
  for (const StartWrite &w : kStartWrites)
    card::Write(handle, w.reg, w.value, 0, card::kImmediate);  // results not examined
  for (std::int32_t axis = 0; axis < m.axis_count; ++axis) {
    // Axes past the logical ones have scale 0, so their scaled writes are 0 while the plain 16-bit
    // values are still written.
    double scale = axis < kLogicalAxes ? m.config.dist_scale[static_cast<std::size_t>(axis)] : 0.0;
    std::int32_t last = QEL_OK;
    // last is overwritten on each write, so only the final kSetupLast write decides. Earlier
    // failures neither stop the loop nor count.
    for (const AxisWrite &w : kAxisWrites)
      last = card::Write(handle, w.reg, w.value(m.config, scale), axis, card::kImmediate);
    // Stops at the first axis whose last write fails. Later axes stay unwritten and configured
    // stays false.
    if (last != QEL_OK) return false;
  }
  // Set only once every axis has passed, after all start and axis writes.
  m.configured = true;
  return true;
}

}  // namespace

// A key is any run of characters up to a blank or a line end, so "fastVel=100" reads as one key
// without '='. A further token after a value starts a new entry, and ';' marks a comment only
// where a key would begin. Returns false as soon as a new entry would exceed most; out then holds
// the first most entries.
bool ReadConfigEntries(std::string_view text, std::size_t most, std::vector<ConfigEntry> *out) {
  using text::IsLineEnd;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // Text past the first NUL byte is ignored.
  text = text.substr(0, text.find('\0'));
  out->clear();
  std::size_t i = 0;
  std::int32_t line = 1;
  const std::size_t n = text.size();
  auto token_end = [&](std::size_t p) {
    while (p < n && !blank(text[p]) && !IsLineEnd(text[p])) ++p;
    return p;
  };
  auto skip_space = [&] {
    while (i < n && (blank(text[i]) || IsLineEnd(text[i]))) {
      // line advances at each line end that EndsLine reports, so each entry carries the 1-based
      // line its key starts on.
      if (gcode::text::EndsLine(text, i)) ++line;
      ++i;
    }
  };
  auto skip_line = [&] {
    while (i < n && !IsLineEnd(text[i])) ++i;
  };
  while (true) {
    skip_space();
    if (i >= n) return true;
    if (text[i] == ';') {
      skip_line();
      continue;
    }
    // Tested only when another entry is about to be read. A file with exactly most entries
    // followed by comments still succeeds.
    if (out->size() == most) return false;
    std::size_t end = token_end(i);
    ConfigEntry e{text.substr(i, end - i), {}, line, false};
    i = end;
    while (i < n && blank(text[i])) ++i;
    if (i < n && text[i] == '=') {
      e.has_equals = true;
      ++i;
      while (i < n && blank(text[i])) ++i;
      // '=' followed by the line end or ';' leaves the value empty, which ParseConfig reads as 0.
      if (i < n && !IsLineEnd(text[i]) && text[i] != ';') {
        end = token_end(i);
        // The value also ends only at a blank or line end: "100;x" is taken whole, and
        // ReadDecimalPrefix then reads its numeric prefix.
        e.value = text.substr(i, end - i);
        i = end;
      }
    } else {
      skip_line();  // no '=': value 0, the rest of the line is not read
    }
    out->push_back(e);
  }
}

std::vector<ConfigEntry> ReadConfigEntries(std::string_view text) {
  std::vector<ConfigEntry> entries;
  // size_t(-1) as the limit means the count never refuses, so the return value can be ignored.
  ReadConfigEntries(text, static_cast<std::size_t>(-1), &entries);
  return entries;
}

// Case-insensitive comparison of equal-length strings: "FASTVEL" matches "fastVel", "fastVel2"
// does not.
bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (gcode::text::Upper(a[k]) != gcode::text::Upper(b[k])) return false;
  return true;
}

bool ParseConfig(std::string_view text, Config *config) {
  std::vector<ConfigEntry> entries;
  if (!ReadConfigEntries(text, kMaxEntries, &entries)) return false;
  // Unknown keys are skipped silently. A repeated known key stores again, so the later value wins,
  // except for the coolant keys, which OR.
  for (const ConfigEntry &e : entries) {
    const double value = ReadDecimalPrefix(e.value);  // 0 without a value
    for (const Key &key : kKeys) {
      if (SameKey(e.key, key.name) && !key.store(*config, value)) return false;
    }
  }
  return true;
}

bool IsConfigKey(std::string_view key) {
  for (const Key &k : kKeys)
    if (SameKey(key, k.name)) return true;
  return false;
}

}  // namespace qel::gcode

// Returns 1 when the card is configured, 0 otherwise. Guard also yields 0 for a failure it
// catches.
extern "C" QEL_API uint8_t QEL_GInitCfg(QELHandle handle, const char *path) {
  using namespace qel::gcode;
  return qel::Guard<uint8_t>(0, [&]() -> uint8_t {
    Interpreter &in = TheInterpreter();
    std::string text;
    // An unreadable file leaves the previous machine state untouched; only the error becomes
    // kErrFile.
    if (path == nullptr || !ReadWholeFile(path, &text)) {
      in.error = kErrFile;
      return 0;
    }
    // The machine is replaced before configuring, so a failed configuration leaves configured
    // false rather than the old settings.
    in.machine = Machine{};
    in.error = kErrNone;
    in.stop = 0;
    in.pause = 0;
    const bool ok = Configure(in.machine, text, handle);
    // Batch mode follows the parsed key even when the card writes then fail.
    in.batch = in.machine.config.batch_stream != 0 ? 1 : 0;
    return ok ? 1 : 0;
  });
}
