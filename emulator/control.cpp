// Text commands that tests send to a running emulator, and number parsing
// shared with the command line.
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "qelemu/emulator.h"

namespace qelemu {

// The text may have an optional leading minus, then decimal digits or 0x/0X hex digits, with no
// plus sign or spaces. A negative magnitude may reach 2^63, so "-0x8000000000000000" gives
// INT64_MIN, while positives stop at 2^63-1.
bool parse_number(std::string_view text, std::int64_t &out) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  // The size check makes "0x" alone take the decimal path, where from_chars stops at 'x' and the
  // end check fails.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  std::uint64_t magnitude = 0;
  // from_chars on an unsigned type rejects any sign of its own, so "--5" fails.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (negative) {
    if (magnitude > std::uint64_t{1} << 63) return false;
    // The unsigned subtraction wraps; for example, magnitude 5 gives 2^64-5, which the cast turns
    // into -5.
    out = static_cast<std::int64_t>(0 - magnitude);
  } else {
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

// Values are comma-separated and must fit in 32 bits. An empty item, as in "1,,2" or a trailing
// comma, fails because parse_number rejects empty text. On failure, out keeps the values parsed so
// far.
bool parse_value_list(std::string_view text, std::vector<std::int32_t> &out) {
  out.clear();
  for (;;) {
    const std::size_t comma = text.find(',');
    std::int64_t v = 0;
    if (!parse_number(text.substr(0, comma), v) || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
      return false;
    out.push_back(static_cast<std::int32_t>(v));
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// kIdle and any value outside the enum both give "idle".
const char *path_state_name(PathState s) {
  switch (s) {
    case PathState::kRunning:
      return "running";
    case PathState::kHolding:
      return "holding";
    case PathState::kIdle:
      break;
  }
  return "idle";
}

std::string format_motion_status(const MotionStatus &m) {
  // snprintf cuts the line short if it would pass 160 bytes.
  char buf[160];
  std::snprintf(buf, sizeof buf, "time_ms=%.3f underruns=%llu max_dv=%.6g state=%s done=%llu", m.time_ms,
                static_cast<unsigned long long>(m.underruns), m.max_dv, path_state_name(m.state),
                static_cast<unsigned long long>(m.done));
  return buf;
}

namespace {

// Runs of spaces, tabs, CR and LF count as one separator, so no empty words come back.
std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
    std::size_t j = i;
    while (j < line.size() && !(line[j] == ' ' || line[j] == '\t' || line[j] == '\r' || line[j] == '\n')) ++j;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

// The argument helpers throw BadCommand, and run_control_command turns it into an "error: ..."
// reply.
struct BadCommand : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Both bounds are inclusive; a value outside them, or text that does not parse, throws with the
// word and its label.
std::int64_t number(std::string_view word, std::int64_t lo, std::int64_t hi, const char *what) {
  std::int64_t v = 0;
  if (!parse_number(word, v) || v < lo || v > hi)
    throw BadCommand(std::string("bad ") + what + " '" + std::string(word) + "'");
  return v;
}

int count_arg(std::string_view word) {
  return static_cast<int>(number(word, 0, std::numeric_limits<int>::max(), "count"));
}

// Card IDs run 0..63, addresses 0..1023 and axes 0..15, all inclusive.
int card_arg(std::string_view word) { return static_cast<int>(number(word, 0, 63, "card id")); }
int address_arg(std::string_view word) { return static_cast<int>(number(word, 0, 1023, "address")); }
int axis_arg(std::string_view word) { return static_cast<int>(number(word, 0, 15, "axis")); }

// The fault commands, on the shared faults or on one card's (`card ID ...`).
// Returns false when cmd is not one of them.
bool fault_command(const std::vector<std::string_view> &w, Faults &f) {
  const std::string_view cmd = w[0];
  auto need = [&](std::size_t lo, std::size_t hi) {
    if (w.size() < lo + 1 || w.size() > hi + 1)
      throw BadCommand("wrong number of arguments for '" + std::string(cmd) + "'");
  };
  // The fault-count table gives a member pointer, a maximum and a label, so every named counter
  // takes exactly one value, stored through f.*(fc->count).
  if (const FaultCount *fc = find_fault_count(cmd)) {
    need(1, 1);
    f.*(fc->count) = static_cast<int>(number(w[1], 0, fc->max, fc->what));
  } else if (cmd == "status") {
    need(1, 2);
    f.status_word = static_cast<std::uint16_t>(number(w[1], 0, 0xFFFF, "status word"));
    // The count is optional and defaults to 1.
    f.status_count = w.size() > 2 ? count_arg(w[2]) : 1;
  } else if (cmd == "reset") {
    need(0, 0);
    f = Faults{};
  } else {
    // f is left unchanged, so the caller can try other commands.
    return false;
  }
  return true;
}

std::string describe_faults(const Faults &f) {
  std::ostringstream s;
  s << "ok status 0x" << std::hex << f.status_word << std::dec << ' ' << f.status_count;
  // The status word prints in hex, then each counter in kFaultCounts table order.
  for (const auto &each : kFaultCounts) s << ' ' << each.name << ' ' << f.*(each.count);
  return s.str();
}

// The reply timing commands, on the shared timing or on one card's:
// `reply-delay-us N`, `reply-jitter-us N` set that part; `reply-timing`
// shows both. Returns nullopt when w[0] is not one of them.
std::optional<std::string> timing_command(const std::vector<std::string_view> &w, ReplyTiming &t,
                                          bool &changed) {
  const std::string_view cmd = w[0];
  // A member pointer picks the field, so both setters share the argument check and the
  // 0..kMaxReplyDelayUs range.
  std::uint32_t ReplyTiming::*part = nullptr;
  if (cmd == "reply-delay-us") part = &ReplyTiming::delay_us;
  if (cmd == "reply-jitter-us") part = &ReplyTiming::jitter_us;
  if (part != nullptr) {
    if (w.size() != 2) throw BadCommand("wrong number of arguments for '" + std::string(cmd) + "'");
    t.*part = static_cast<std::uint32_t>(number(w[1], 0, kMaxReplyDelayUs, "microseconds"));
    // changed tells the caller to store t back; "reply-timing" only reads it.
    changed = true;
    return "ok";
  }
  if (cmd == "reply-timing") {
    if (w.size() != 1) throw BadCommand("wrong number of arguments for 'reply-timing'");
    return "ok " + std::to_string(t.delay_us) + " " + std::to_string(t.jitter_us);
  }
  return std::nullopt;
}

// `card ID COMMAND ...`: a fault command, `faults` or a reply timing command,
// for that card alone.
std::string card_command(Emulator &emu, const std::vector<std::string_view> &w) {
  if (w.size() < 3) throw BadCommand("'card' wants a card id and a fault command");
  const int id = card_arg(w[1]);
  const std::vector<std::string_view> rest(w.begin() + 2, w.end());
  // The card's timing and faults are copied, changed and stored back only when a command altered
  // them.
  ReplyTiming t = emu.card_reply_timing(id);
  bool changed = false;
  if (auto answer = timing_command(rest, t, changed)) {
    if (changed) emu.set_card_reply_timing(id, t);
    return *answer;
  }
  Faults f = emu.card_faults(id);
  if (rest[0] == "faults") {
    if (rest.size() != 1) throw BadCommand("wrong number of arguments for 'faults'");
    return describe_faults(f);
  }
  // Any other word after "card ID" is an error, not passed on to the top-level commands.
  if (!fault_command(rest, f)) throw BadCommand("'" + std::string(rest[0]) + "' is not a fault command");
  emu.set_card_faults(id, f);
  return "ok";
}

}  // namespace

// Order matters: "card" comes first, then timing, and "reset" is tested before fault_command.
// Top-level reset therefore calls clear_faults, while "card ID reset" assigns fresh Faults to that
// card.
std::string run_control_command(Emulator &emu, std::string_view line) {
  const auto w = split(line);
  // A line holding only whitespace is refused before any emulator call.
  if (w.empty()) return "error: empty command";
  const std::string_view cmd = w[0];
  auto need = [&](std::size_t lo, std::size_t hi) {
    if (w.size() < lo + 1 || w.size() > hi + 1)
      throw BadCommand("wrong number of arguments for '" + std::string(cmd) + "'");
  };
  try {
    // The shared faults and timing are copied for every command; commands change the copies and
    // store them only on success.
    Faults f = emu.faults();
    ReplyTiming t = emu.reply_timing();
    bool changed = false;
    if (cmd == "card") {
      return card_command(emu, w);
    } else if (auto answer = timing_command(w, t, changed)) {
      if (changed) emu.set_reply_timing(t);
      return *answer;
    } else if (cmd == "reset") {
      need(0, 0);
      emu.clear_faults();
      return "ok";
    } else if (fault_command(w, f)) {
      emu.set_faults(f);
      return "ok";
    } else if (cmd == "reset-cards") {
      need(0, 0);
      emu.reset_cards();
      return "ok";
    } else if (cmd == "ping") {
      need(0, 0);
      return "ok";
    } else if (cmd == "set") {
      need(4, 4);
      emu.set_param(card_arg(w[1]), address_arg(w[2]), axis_arg(w[3]),
                    number(w[4], std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max(), "value"));
      return "ok";
    } else if (cmd == "get") {
      need(3, 3);
      return "ok " + std::to_string(emu.param(card_arg(w[1]), address_arg(w[2]), axis_arg(w[3])));
    } else if (cmd == "fill") {
      need(2, 2);
      // The FIFO number is 1..3 here, unlike the 0..4 selector of "clears".
      return "ok " +
             std::to_string(emu.fifo_fill(card_arg(w[1]), static_cast<int>(number(w[2], 1, 3, "fifo"))));
    } else if (cmd == "requests") {
      need(1, 1);
      return "ok " + std::to_string(emu.requests(card_arg(w[1])));
    } else if (cmd == "capture") {
      need(3, 3);
      std::vector<std::int32_t> values;
      if (!parse_value_list(w[3], values)) throw BadCommand("bad capture values '" + std::string(w[3]) + "'");
      emu.feed_capture(card_arg(w[1]), axis_arg(w[2]), values);
      return "ok";
    } else if (cmd == "waiting") {
      need(2, 2);
      return "ok " + std::to_string(emu.capture_waiting(card_arg(w[1]), axis_arg(w[2])).size());
    } else if (cmd == "segments") {
      need(1, 1);
      const std::vector<Segment> kept = emu.segments(card_arg(w[1]));
      // The reply is the seq of the latest kept segment, or 0 when none is kept.
      return "ok " + std::to_string(kept.empty() ? 0 : kept.back().seq);
    } else if (cmd == "motion") {
      need(1, 1);
      return "ok " + format_motion_status(emu.motion(card_arg(w[1])));
    } else if (cmd == "started") {
      need(1, 1);
      return emu.interpolation_started(card_arg(w[1])) ? "ok 1" : "ok 0";
    } else if (cmd == "clears") {
      need(2, 2);
      return "ok " + std::to_string(emu.fifo_clears(card_arg(w[1]),
                                                    static_cast<int>(number(w[2], 0, 4, "FIFO selector"))));
    } else if (cmd == "faults") {
      need(0, 0);
      return describe_faults(f);
    } else {
      return "error: unknown command '" + std::string(cmd) + "'";
    }
  } catch (const BadCommand &e) {
    return std::string("error: ") + e.what();
  } catch (const std::out_of_range &e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace qelemu
