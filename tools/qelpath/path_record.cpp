/*
 * Turns path record text into Segment values. Fields hands out a line's fields strictly in order,
 * so Parse accepts the keys only in the sequence documented for the record, and an optional group
 * is read only when the next field carries its key. ParsePathRecord pulls non-blank lines with
 * NextRecordLine, checks the segment bound, and hands each line to ParsePathLine and Parse. It
 * stops at the first bad line. ReadReal, SlotAxisOf and SlotAbsolute also serve the motion log
 * reader and the drawing.
 */
#include "path_record.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace qel::tools {

namespace {

template <typename T>
bool ReadInt(std::string_view text, T min, T max, T *out) {
  std::int64_t v = 0;
  const char *first = text.data(), *last = text.data() + text.size();
  if (first != last && *first == '+') return false;
  // Parsing goes through a 64-bit value, so the range check works for every T up to int64; empty
  // text and values outside int64 fail here.
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last || v < static_cast<std::int64_t>(min) ||
      v > static_cast<std::int64_t>(max))
    return false;
  *out = static_cast<T>(v);
  return true;
}

// A comma-separated list of 32-bit values; empty text is an empty list.
bool ReadList(std::string_view text, std::vector<std::int32_t> *out) {
  out->clear();
  if (text.empty()) return true;
  while (true) {
    // Sixteen values pass; a seventeenth is refused.
    if (out->size() == kMaxSlots) return false;
    const std::size_t comma = text.find(',');
    std::int32_t v = 0;
    // An empty item, as in "1,,2" or a trailing comma, fails ReadInt.
    if (!ReadInt<std::int32_t>(text.substr(0, comma), std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max(), &v))
      return false;
    out->push_back(v);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// Splits a line into its space-separated fields, one at a time.
class Fields {
 public:
  explicit Fields(std::string_view line) : rest_(line) {}
  // The next field's value when its key is `key`; no value otherwise.
  std::optional<std::string_view> Take(std::string_view key) {
    if (rest_.empty()) return std::nullopt;
    const std::size_t space = rest_.find(' ');
    const std::string_view field = rest_.substr(0, space);
    // When the key does not match, rest_ stays put, so the caller can try another key on the same
    // field.
    if (field.size() <= key.size() || field.substr(0, key.size()) != key || field[key.size()] != '=')
      return std::nullopt;
    rest_ = space == std::string_view::npos ? std::string_view() : rest_.substr(space + 1);
    return field.substr(key.size() + 1);
  }

 private:
  std::string_view rest_;
};

bool Parse(std::string_view line, Segment *s, std::string *reason) {
  Fields f(line);
  // A required field: a missing or misplaced key refuses the line and names the key.
  auto field = [&](std::string_view key, std::string_view *value) {
    auto v = f.Take(key);
    if (!v) return Refused(reason, "expected the field " + std::string(key) + "=");
    *value = *v;
    return true;
  };
  std::string_view v;
  if (!field("card", &v)) return false;
  // T is deduced as int from the bounds and from card's type.
  if (!ReadInt(v, 0, 63, &s->card)) return Refused(reason, "card wants a number 0..63");
  if (!field("seq", &v)) return false;
  if (!ReadInt<std::int64_t>(v, 1, std::numeric_limits<std::int64_t>::max(), &s->seq))
    return Refused(reason, "seq wants a positive number");
  if (!field("fifo", &v)) return false;
  if (v != "2" && v != "3") return Refused(reason, "fifo wants 2 or 3");
  s->fifo = v[0] - '0';
  if (!field("kind", &v)) return false;
  if (v == "line")
    s->kind = SegmentKind::kLine;
  else if (v == "arc-line")
    s->kind = SegmentKind::kArcLine;
  else
    return Refused(reason, "kind wants line or arc-line");
  std::vector<std::int32_t> slots;
  if (!field("slots", &v)) return false;
  if (!ReadList(v, &slots)) return Refused(reason, "slots wants at most 16 comma-separated numbers");
  // The slots must number 0, 1, 2, … in order: slots=0,1 passes and slots=1,0 is refused. An empty
  // list passes, and end must then be empty too.
  for (std::size_t k = 0; k < slots.size(); ++k)
    if (slots[k] != static_cast<std::int32_t>(k)) return Refused(reason, "slots must count 0, 1, 2, ...");
  if (!field("end", &v)) return false;
  if (!ReadList(v, &s->end) || s->end.size() != slots.size())
    return Refused(reason, "end wants one 32-bit value per slot");
  if (s->kind == SegmentKind::kArcLine) {
    std::vector<std::int32_t> centre;
    if (!field("centre", &v)) return false;
    if (!ReadList(v, &centre) || centre.size() != 2) return Refused(reason, "centre wants two 32-bit values");
    s->centre0 = centre[0];
    s->centre1 = centre[1];
    if (!field("dir", &v)) return false;
    if (v != "0" && v != "1") return Refused(reason, "dir wants 0 or 1");
    s->ccw = v == "1";
  }
  // vel is optional, but once it is there, endvel must follow straight after.
  if (auto vel = f.Take("vel")) {
    std::int32_t a = 0, b = 0;
    constexpr auto lo = std::numeric_limits<std::int32_t>::min(),
                   hi = std::numeric_limits<std::int32_t>::max();
    if (!ReadInt(*vel, lo, hi, &a)) return Refused(reason, "vel wants a 32-bit value");
    if (!field("endvel", &v)) return false;
    if (!ReadInt(v, lo, hi, &b)) return Refused(reason, "endvel wants a 32-bit value");
    s->vel = a;
    s->end_vel = b;
  }
  if (auto axes = f.Take("axes")) {
    if (!ReadList(*axes, &s->axes) || s->axes.size() != s->end.size())
      return Refused(reason, "axes wants one axis per slot");
    // -1 marks a slot that drives none of the card's axes; every other value must name an axis
    // 0..15.
    for (std::int32_t a : s->axes)
      if (a < -1 || a >= static_cast<std::int32_t>(kMaxSlots))
        return Refused(reason, "axes wants axes -1..15");
    std::vector<std::int32_t> flags;
    if (!field("abs", &v)) return false;
    if (!ReadList(v, &flags) || flags.size() != s->end.size())
      return Refused(reason, "abs wants one flag per slot");
    for (std::int32_t b : flags) {
      if (b != 0 && b != 1) return Refused(reason, "abs wants flags 0 or 1");
      s->absolute.push_back(b == 1);
    }
  }
  // Once t is present, v, vend and acc must follow in that order, each 0 or more.
  if (auto t = f.Take("t")) {
    Segment::Run run;
    if (!ReadReal(*t, 0, &run.t)) return Refused(reason, "t wants a card time, ms, 0 or more");
    for (auto [key, out] :
         {std::pair{"v", &run.v}, std::pair{"vend", &run.vend}, std::pair{"acc", &run.acc}}) {
      if (!field(key, &v)) return false;
      if (!ReadReal(v, 0, out)) return Refused(reason, std::string(key) + " wants a number, 0 or more");
    }
    s->run = run;
  }
  // Any fields left over are never looked at, so a line with extra keys still parses.
  return true;  // later keys, if any, are for later readers
}

}  // namespace

bool ReadReal(std::string_view text, double min, double *out) {
  double v = 0;
  const char *first = text.data(), *last = text.data() + text.size();
  // An empty text or a leading '+' fails before from_chars is reached.
  if (first == last || *first == '+') return false;
  auto [ptr, ec] = std::from_chars(first, last, v);
  // from_chars for double reads "inf" and "nan", and isfinite refuses them; "-0" passes a min of
  // 0, because -0.0 is not below 0.
  if (ec != std::errc() || ptr != last || !std::isfinite(v) || v < min) return false;
  *out = v;
  return true;
}

int SlotAxisOf(const Segment &s, std::size_t k) {
  // A slot beyond the record's axes list drives the axis with its own index.
  return k < s.axes.size() ? s.axes[k] : static_cast<int>(k);
}

// A slot beyond the abs list counts as absolute.
bool SlotAbsolute(const Segment &s, std::size_t k) { return k >= s.absolute.size() || s.absolute[k]; }

std::optional<Segment> ParsePathLine(std::string_view line, std::string *reason) {
  if (line.size() > kMaxLineLength) {
    *reason = "line longer than " + std::to_string(kMaxLineLength) + " characters";
    return std::nullopt;
  }
  Segment s;
  if (!Parse(line, &s, reason)) return std::nullopt;
  return s;
}

bool NextRecordLine(std::string_view *text, std::string_view *line, std::size_t *number) {
  while (!text->empty()) {
    ++*number;
    const std::size_t nl = text->find('\n');
    *line = text->substr(0, nl);
    *text = nl == std::string_view::npos ? std::string_view() : text->substr(nl + 1);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    // Lines holding only spaces or tabs are skipped.
    if (line->find_first_not_of(" \t") != std::string_view::npos) return true;
  }
  return false;
}

bool ParsePathRecord(std::string_view text, std::vector<Segment> *segments, RecordError *error) {
  segments->clear();
  std::size_t number = 0;
  std::string_view line;
  while (NextRecordLine(&text, &line, &number)) {
    // The bound is checked before parsing, so the error points at the first line beyond
    // kMaxSegments.
    if (segments->size() == kMaxSegments) {
      *error = {number, "more than " + std::to_string(kMaxSegments) + " segments"};
      return false;
    }
    std::string reason;
    auto s = ParsePathLine(line, &reason);
    if (!s) {
      *error = {number, reason};
      return false;
    }
    segments->push_back(std::move(*s));
  }
  return true;
}

}  // namespace qel::tools
