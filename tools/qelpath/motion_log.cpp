/*
 * Reads a motion log into a MotionLog: ParseMotionLog clears the log, takes each non-blank line
 * from NextRecordLine and hands it to ParseLine. ParseLine appends an event when the line has an
 * event= field and a sample otherwise. It looks keys up anywhere in the line, except that t= must
 * come first. At the first refused line, parsing stops with that line's number and reason, and
 * whatever was appended before it stays in the log.
 */
#include "motion_log.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qel::tools {

namespace {

// The value of `key=` among the space-separated fields of a line, or empty
// with *found false.
std::string_view Value(std::string_view line, std::string_view key, bool *found) {
  std::size_t p = 0;
  while (p < line.size()) {
    // With no further space, find gives npos, so the minimum makes the last field run to the end
    // of the line.
    const std::size_t end = std::min(line.find(' ', p), line.size());
    const std::string_view field = line.substr(p, end - p);
    // The field must be longer than the key, so a bare "key=" with no value is never matched here.
    if (field.size() > key.size() && field.substr(0, key.size()) == key && field[key.size()] == '=') {
      *found = true;
      return field.substr(key.size() + 1);
    }
    // Stepping past the space; two spaces in a row give an empty field, which matches no key.
    p = end + 1;
  }
  *found = false;
  return {};
}

// A comma-separated list of finite numbers (any sign); at most 16.
bool ReadNumbers(std::string_view text, std::vector<double> *out) {
  out->clear();
  while (true) {
    // Sixteen items pass; the check fails only when a seventeenth item follows.
    if (out->size() == kMaxSlots) return false;
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const bool negative = !item.empty() && item[0] == '-';
    double v = 0;
    // ReadReal is asked for 0 or more, so the sign is stripped first and put back after; "--1"
    // still fails, because "-1" is below 0.
    if (!ReadReal(negative ? item.substr(1) : item, 0, &v)) return false;
    out->push_back(negative ? -v : v);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

bool ParseLine(std::string_view line, MotionLog *log, std::string *reason) {
  if (line.size() > kMaxLineLength)
    return Refused(reason, "line longer than " + std::to_string(kMaxLineLength) + " characters");
  // Value would find t= anywhere, so this check alone keeps t as the first field.
  if (line.substr(0, 2) != "t=") return Refused(reason, "expected the field t=");
  bool found = false;
  double t = 0;
  if (!ReadReal(Value(line, "t", &found), 0, &t))
    return Refused(reason, "t wants a card time, ms, 0 or more");
  const std::string_view kind = Value(line, "event", &found);
  if (found) {
    if (kind.empty()) return Refused(reason, "event wants a name");
    if (log->events.size() == kMaxEvents)
      return Refused(reason, "more than " + std::to_string(kMaxEvents) + " events");
    MotionEvent e;
    e.t = t;
    e.kind = std::string(kind);
    // seq is optional and stays 0 when absent; trailing characters or 0 are refused.
    if (const std::string_view seq = Value(line, "seq", &found); found) {
      const auto r = std::from_chars(seq.data(), seq.data() + seq.size(), e.seq);
      if (r.ec != std::errc() || r.ptr != seq.data() + seq.size() || e.seq < 1)
        return Refused(reason, "seq wants a positive number");
    }
    if (const std::string_view dv = Value(line, "dv", &found); found) {
      std::vector<double> each;
      if (!ReadNumbers(dv, &each)) return Refused(reason, "dv wants one number per axis");
      // Only the largest magnitude is kept, e.g. dv=0,-0.25,0.125 gives 0.25.
      for (double d : each) e.dv = std::max(e.dv, std::abs(d));
    }
    log->events.push_back(std::move(e));
    return true;
  }
  if (log->samples.size() == kMaxSamples)
    return Refused(reason, "more than " + std::to_string(kMaxSamples) + " samples");
  MotionSample s;
  s.t = t;
  std::vector<double> pos;
  // An absent pos gives an empty value, which ReadNumbers already refuses.
  if (!ReadNumbers(Value(line, "pos", &found), &pos) || !found)
    return Refused(reason, "pos wants every axis's position, comma-separated");
  // Axes past the third are dropped, and a shorter list leaves the remaining axes at 0.
  for (std::size_t a = 0; a < s.pos.size() && a < pos.size(); ++a) s.pos[a] = pos[a];
  if (!ReadReal(Value(line, "v", &found), 0, &s.v) || !found)
    return Refused(reason, "v wants the path velocity, 0 or more");
  // v3 is optional and stays 0 when absent.
  if (const std::string_view v3 = Value(line, "v3", &found); found && !ReadReal(v3, 0, &s.v3))
    return Refused(reason, "v3 wants the path velocity, 0 or more");
  log->samples.push_back(s);
  return true;
}

}  // namespace

bool ParseMotionLog(std::string_view text, MotionLog *log, RecordError *error) {
  *log = MotionLog{};
  std::size_t number = 0;
  std::string_view line;
  while (NextRecordLine(&text, &line, &number)) {
    std::string reason;
    if (!ParseLine(line, log, &reason)) {
      *error = {number, reason};
      return false;
    }
  }
  return true;
}

}  // namespace qel::tools
