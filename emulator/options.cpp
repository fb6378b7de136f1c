/*
 * Command-line options are described by one table of rows, each with an optional heading, a name,
 * an argument label, a kind, a range, help text and an apply function. ParseOptions walks argv,
 * finds each row by name and takes a value for any row that is not a switch. It checks numbers
 * against the range OptionRange gives, then either stores a fault count through a member pointer
 * or calls the row's apply function. UsageText renders the same table, so the help text, the
 * printed ranges and what parsing accepts all come from one place. Defaults and checks that depend
 * on several options run only after all arguments are read.
 */
#include "options.h"

#include <net/if.h>
#include <sys/un.h>

#include <algorithm>
#include <limits>

namespace qelemu {

namespace {

// Bound for counts that are cast to int.
constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
// Bound for 16-bit words that are cast to std::uint16_t.
constexpr std::int64_t kWordMax = 0xFFFF;

// The usage text is this head, then the rows of kTable, then kUsageTail.
const char kUsageHead[] =
    "usage: qelemu --interface IF [options]\n"
    "Answers QEL card requests (EtherType 0xBADC) on the network interface IF.\n"
    "\n";
const char kUsageTail[] =
    "Numbers are decimal or 0x hex. Control commands: drop K, status WORD [K], bad-checksum K,\n"
    "wrong-seq K, late-duplicate K, short-reply K, foreign N, reset, reset-cards,\n"
    "set ID ADDR AXIS VALUE, get ID ADDR AXIS, fill ID FIFO, requests ID, faults, ping,\n"
    "capture ID AXIS V1,V2,..., waiting ID AXIS, segments ID, started ID, clears ID SELECTOR, motion ID,\n"
    "reply-delay-us N, reply-jitter-us N, reply-timing; card ID followed by a fault or reply command.\n";

// The help column of the usage text.
constexpr std::size_t kHelpColumn = 24;

using Row = OptionRow;
// An empty string means the value was accepted; every apply function returns a message otherwise.
std::string Ok() { return {}; }

// Declared ahead because kTable names it before its body, and the body in turn calls FindOption,
// which reads kTable.
std::string ApplyCapture(Options &o, const std::string &text, std::int64_t);

// Row order is the order of the usage text, and a heading prints just above its row. Number rows
// are range-checked before apply runs, so their lambdas cast without checking. Fault-count rows
// carry a range of 0..0 and no apply function: OptionRange takes their range from FaultOf, and
// ParseOptions stores their value itself.
const std::vector<OptionRow> kTable = {
    {nullptr, "--interface", "IF", Row::kText, 0, 0, "network interface to serve (required)",
     [](Options &o, const std::string &v, std::int64_t) {
       // IFNAMSIZ counts the terminating NUL, so a name may have at most IFNAMSIZ - 1 characters.
       if (v.empty() || v.size() >= IFNAMSIZ) return "bad interface name '" + v + "'";
       o.interface = v;
       return Ok();
     }},
    {nullptr, "--card", "ID", Row::kNumber, 0, 63,
     "serve card ID {range}; repeat for several cards (default: card 0)",
     [](Options &o, const std::string &, std::int64_t n) {
       // Each repeat appends, and duplicates are kept.
       o.cards.push_back(static_cast<int>(n));
       return Ok();
     }},
    {nullptr, "--axes", "N", Row::kNumber, 1, 16, "axis count of every card, {range} (default 4)",
     [](Options &o, const std::string &, std::int64_t n) {
       o.axes = static_cast<int>(n);
       return Ok();
     }},
    {nullptr, "--model", "WORD", Row::kNumber, 0, kWordMax, "model word, parameter 635 (default 0x3412)",
     [](Options &o, const std::string &, std::int64_t n) {
       o.model = static_cast<std::uint16_t>(n);
       return Ok();
     }},
    {nullptr, "--firmware", "WORD", Row::kNumber, 0, kWordMax,
     "firmware word, parameter 511 (default 0x1F2B)",
     [](Options &o, const std::string &, std::int64_t n) {
       o.firmware = static_cast<std::uint16_t>(n);
       return Ok();
     }},
    {nullptr, "--log", "FILE", Row::kText, 0, 0, "frame log, one line per frame; '-' for standard output",
     [](Options &o, const std::string &v, std::int64_t) {
       o.log_path = v;
       return Ok();
     }},
    {nullptr, "--pcap", "FILE", Row::kText, 0, 0,
     "capture file (libpcap format) of every frame received and sent",
     [](Options &o, const std::string &v, std::int64_t) {
       o.pcap_path = v;
       return Ok();
     }},
    {nullptr, "--control", "PATH", Row::kText, 0, 0, "Unix datagram socket for run-time commands",
     [](Options &o, const std::string &v, std::int64_t) {
       // sun_path also needs room for its terminating NUL.
       if (v.empty() || v.size() >= sizeof(sockaddr_un::sun_path))
         return std::string("control socket path is empty or too long");
       o.control_path = v;
       return Ok();
     }},
    {nullptr, "--reply-delay-us", "N", Row::kNumber, 0, kMaxReplyDelayUs,
     "every card answers N microseconds after it takes up a request, one\n"
     "request at a time, in arrival order ({range}, default 0)",
     [](Options &o, const std::string &, std::int64_t n) {
       o.reply.delay_us = static_cast<std::uint32_t>(n);
       return Ok();
     }},
    {nullptr, "--reply-jitter-us", "N", Row::kNumber, 0, kMaxReplyDelayUs,
     "... plus a random 0..N microseconds per reply ({range}, default 0)",
     [](Options &o, const std::string &, std::int64_t n) {
       o.reply.jitter_us = static_cast<std::uint32_t>(n);
       return Ok();
     }},
    {"Motion commands:", "--path", "FILE", Row::kText, 0, 0,
     "path record: one line per segment as it starts; '-' for standard output",
     [](Options &o, const std::string &v, std::int64_t) {
       o.path_path = v;
       return Ok();
     }},
    {nullptr, "--segment-ms", "N", Row::kNumber, 0, 0xFFFF'FFFF,
     "card time each queued segment runs, ms ({range}, default 0: at once)",
     [](Options &o, const std::string &, std::int64_t n) {
       // The range 0..0xFFFF'FFFF fits the std::uint32_t it is stored in.
       o.timing.segment_ms = static_cast<std::uint32_t>(n);
       return Ok();
     }},
    {nullptr, "--segment-by-velocity", nullptr, Row::kSwitch, 0, 0,
     "a segment with velocities runs its length divided by its velocity\n(others keep --segment-ms)",
     [](Options &o, const std::string &, std::int64_t) {
       o.timing.by_velocity = true;
       return Ok();
     }},
    {nullptr, "--hold-until-start", nullptr, Row::kSwitch, 0, 0,
     "segments wait in their FIFO until the interpolation start",
     [](Options &o, const std::string &, std::int64_t) {
       o.timing.hold_until_start = true;
       return Ok();
     }},
    {nullptr, "--kinematic", nullptr, Row::kSwitch, 0, 0,
     "the card moves as a machine: acceleration, feed ratio and override,\n"
     "the path record written as each segment starts (docs/protocol.md)",
     [](Options &o, const std::string &, std::int64_t) {
       o.timing.kinematic = true;
       return Ok();
     }},
    {nullptr, "--motion", "FILE", Row::kText, 0, 0,
     "motion log of the kinematic card: positions and path velocity every\n"
     "card ms, and events; '-' for standard output",
     [](Options &o, const std::string &v, std::int64_t) {
       o.motion_path = v;
       return Ok();
     }},
    {nullptr, "--clock", "real|virtual", Row::kText, 0, 0,
     "card time: the wall clock (default), or virtual: it stands still but\n"
     "for a FIFO-2 fill read that finds the FIFO full, and once requests\n"
     "have stopped for 500 ms it runs to the end of what is queued",
     [](Options &o, const std::string &v, std::int64_t) {
       // Any other spelling is refused, so virtual_clock is set only here.
       if (v != "real" && v != "virtual") return "--clock is real or virtual, not '" + v + "'";
       o.virtual_clock = v == "virtual";
       return Ok();
     }},
    {nullptr, "--capture", "[CARD/]AXIS:V1,V2,...", Row::kText, 0, 0,
     "capture values waiting on AXIS (of CARD, default every\nserved card); repeatable", ApplyCapture},
    {"Serial flash of every card (service channels 14 and 15):", "--flash-signature", "N", Row::kNumber, 16,
     21, "{range}: a part of 128 KiB, 256 KiB, ... 4 MiB (default 18: 512 KiB)",
     [](Options &o, const std::string &, std::int64_t n) {
       o.flash.signature = static_cast<int>(n);
       return Ok();
     }},
    {nullptr, "--flash-file", "FILE", Row::kText, 0, 0,
     "image loaded at start when it exists, saved when changed (within 1 s)\n"
     "and at exit; with several cards, card ID uses FILE.ID",
     [](Options &o, const std::string &v, std::int64_t) {
       if (v.empty()) return std::string("--flash-file needs a file name");
       o.flash.file = v;
       return Ok();
     }},
    {nullptr, "--flash-busy-us", "N", Row::kNumber, 0, 60'000'000,
     "transfer busy bit per byte sent, microseconds ({range}, default 0)",
     [](Options &o, const std::string &, std::int64_t n) {
       o.flash.byte_busy_us = static_cast<std::uint32_t>(n);
       return Ok();
     }},
    {nullptr, "--flash-program-us", "N", Row::kNumber, 0, 60'000'000,
     "write in progress after a page program ({range}, default 800)",
     [](Options &o, const std::string &, std::int64_t n) {
       o.flash.program_us = static_cast<std::uint32_t>(n);
       return Ok();
     }},
    {nullptr, "--flash-sector-erase-ms", "N", Row::kNumber, 0, 600'000,
     "... after a 64 KiB sector erase ({range}, default 100)",
     [](Options &o, const std::string &, std::int64_t n) {
       // The value is given in ms but stored in µs; 600'000 ms times 1000 is 6e8 µs, which still
       // fits a std::uint32_t.
       o.flash.sector_erase_us = static_cast<std::uint32_t>(n * 1000);
       return Ok();
     }},
    {nullptr, "--flash-chip-erase-ms", "N", Row::kNumber, 0, 600'000,
     "... after a chip erase ({range}, default 1000)",
     [](Options &o, const std::string &, std::int64_t n) {
       o.flash.chip_erase_us = static_cast<std::uint32_t>(n * 1000);
       return Ok();
     }},
    {"Faults injected into the replies:", "--status", "WORD", Row::kNumber, 0, kWordMax,
     "the next --status-count replies carry status WORD",
     [](Options &o, const std::string &, std::int64_t n) {
       o.faults.status_word = static_cast<std::uint16_t>(n);
       // Marks that --status appeared, so ParseOptions can default the count to 1 even when WORD
       // is 0.
       o.status_given = true;
       return Ok();
     }},
    {nullptr, "--status-count", "K", Row::kNumber, 0, kIntMax, "... that many replies ({range}, default 1)",
     [](Options &o, const std::string &, std::int64_t n) {
       o.faults.status_count = static_cast<int>(n);
       return Ok();
     }},
    {nullptr, "--drop", "K", Row::kFaultCount, 0, 0, "next K replies are not sent ({range})", nullptr},
    {nullptr, "--bad-checksum", "K", Row::kFaultCount, 0, 0,
     "next K replies get a wrong header checksum ({range})", nullptr},
    {nullptr, "--wrong-seq", "K", Row::kFaultCount, 0, 0,
     "next K replies carry a wrong sequence byte ({range})", nullptr},
    {nullptr, "--late-duplicate", "K", Row::kFaultCount, 0, 0,
     "next K replies are sent again right before the following reply\n({range})", nullptr},
    {nullptr, "--short-reply", "K", Row::kFaultCount, 0, 0,
     "next K read replies lose their last value word and checksum\n({range})", nullptr},
    {nullptr, "--foreign", "N", Row::kFaultCount, 0, 0,
     "N foreign broadcast frames go out before every reply ({range})", nullptr},
    {nullptr, "--help", nullptr, Row::kSwitch, 0, 0, "this text",
     [](Options &o, const std::string &, std::int64_t) {
       o.help = true;
       return Ok();
     }},
};

// Strips the leading "--" from the name, so "--drop" is looked up as "drop"; the result may be
// nullptr, which OptionRange allows for.
const FaultCount *FaultOf(const OptionRow &row) {
  return find_fault_count(std::string_view(row.name).substr(2));
}

// For --card this gives "0..63".
std::string RangeText(const OptionRow &row) {
  std::int64_t lo = 0, hi = 0;
  OptionRange(row, &lo, &hi);
  return std::to_string(lo) + ".." + std::to_string(hi);
}

// A number of the option's range, or the message that refuses it.
std::string ReadNumber(const OptionRow &row, const std::string &text, std::int64_t *out) {
  std::int64_t lo = 0, hi = 0;
  OptionRange(row, &lo, &hi);
  // A value that does not parse and one out of range get the same message; for example, --axes 17
  // gives "bad value '17' for --axes (1..16)".
  if (!parse_number(text, *out) || *out < lo || *out > hi)
    return "bad value '" + text + "' for " + row.name + " (" + RangeText(row) + ")";
  return {};
}

// "[CARD/]AXIS:V1,V2,...": CARD as --card takes it, AXIS one of the most axes
// --axes gives.
std::string ApplyCapture(Options &o, const std::string &text, std::int64_t) {
  // The text before the colon names the target, and the values follow it; for example, "1/2:5,6"
  // gives card 1, axis 2 and the values 5 and 6.
  CaptureFeed feed;
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return "--capture needs [CARD/]AXIS:V1,V2,..., not '" + text + "'";
  std::string target = text.substr(0, colon);
  std::int64_t n = 0;
  const std::size_t slash = target.find('/');
  if (slash != std::string::npos) {
    // The dereference needs no check, because "--card" is a row of kTable.
    const OptionRow &card = *FindOption("--card");
    if (!parse_number(target.substr(0, slash), n) || n < card.lo || n > card.hi)
      return "bad card '" + target.substr(0, slash) + "' for --capture (" + RangeText(card) + ")";
    feed.card = static_cast<int>(n);
    target = target.substr(slash + 1);
  }
  const OptionRow &axes = *FindOption("--axes");
  // The axis is bounded only by the largest --axes allows (0..15), because --axes may come later
  // in argv; ParseOptions checks it against the count actually given.
  if (!parse_number(target, n) || n < 0 || n > axes.hi - 1)
    return "bad axis '" + target + "' for --capture (0.." + std::to_string(axes.hi - 1) + ")";
  feed.axis = static_cast<int>(n);
  if (!parse_value_list(std::string_view(text).substr(colon + 1), feed.values))
    return "bad capture values in '" + text + "' (32-bit numbers, comma-separated)";
  o.captures.push_back(std::move(feed));
  return Ok();
}

}  // namespace

// The same rows that parsing and the usage text use.
const std::vector<OptionRow> &OptionTable() { return kTable; }

// An exact, linear match: the first row with that name wins.
const OptionRow *FindOption(std::string_view name) {
  for (const OptionRow &row : kTable)
    if (name == row.name) return &row;
  return nullptr;
}

void OptionRange(const OptionRow &row, std::int64_t *lo, std::int64_t *hi) {
  *lo = row.lo;
  *hi = row.hi;
  // A fault-count row ignores its own lo and hi: its range is 0..max of its FaultCount, or 0..0 if
  // no FaultCount has that name.
  if (row.kind == OptionRow::kFaultCount) {
    const FaultCount *fc = FaultOf(row);
    *lo = 0;
    *hi = fc != nullptr ? fc->max : 0;
  }
}

std::string UsageText() {
  std::string text = kUsageHead;
  for (const OptionRow &row : kTable) {
    if (row.heading != nullptr) text += std::string(row.heading) + "\n";
    std::string left = std::string("  ") + row.name + (row.arg != nullptr ? std::string(" ") + row.arg : "");
    // Pads the name and argument out to column 24; from 23 characters on, only two spaces follow
    // instead. For example, "  --interface IF" is 16 characters and gets 8 spaces, while "
    // --segment-by-velocity" is 23 and gets 2.
    left += left.size() < kHelpColumn - 1 ? std::string(kHelpColumn - left.size(), ' ') : std::string("  ");
    std::string help = row.help;
    // Only the first "{range}" is replaced; 7 is that marker's length.
    if (const std::size_t at = help.find("{range}"); at != std::string::npos)
      help.replace(at, 7, RangeText(row));
    std::size_t start = 0;
    // Splits the help at each '\n' and indents continuation lines to the help column. The
    // condition start <= size lets the last piece print when no newline follows it.
    for (bool first = true; start <= help.size(); first = false) {
      const std::size_t end = std::min(help.find('\n', start), help.size());
      text += (first ? left : std::string(kHelpColumn, ' ')) + help.substr(start, end - start) + "\n";
      start = end + 1;
    }
  }
  return text + kUsageTail;
}

// Returns an empty string on success, or the first message that refuses an argument.
std::string ParseOptions(int argc, const char *const *argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "-h") name = "--help";
    const OptionRow *row = FindOption(name);
    if (row == nullptr) return "unknown option '" + name + "'";
    std::string text;
    std::int64_t number = 0;
    // Switches take no value, so argv[i + 1] is left as the next option name.
    if (row->kind != OptionRow::kSwitch) {
      if (i + 1 >= argc) return "option " + name + " needs a value";
      text = argv[++i];
    }
    if (row->kind == OptionRow::kNumber || row->kind == OptionRow::kFaultCount) {
      if (std::string why = ReadNumber(*row, text, &number); !why.empty()) return why;
    }
    if (row->kind == OptionRow::kFaultCount) {
      // count points to an int member of the faults, chosen by the option's name.
      o->faults.*(FaultOf(*row)->count) = static_cast<int>(number);
    } else if (std::string why = row->apply(*o, text, number); !why.empty()) {
      return why;
    }
    // --help stops parsing at once, before any later checks, so "--help" is accepted alone,
    // without --interface.
    if (o->help) return {};
  }
  if (o->interface.empty()) return "--interface IF is required";
  // A --status given without --status-count, or with --status-count 0, applies to one reply.
  if (o->status_given && o->faults.status_count == 0) o->faults.status_count = 1;
  // Defaults are applied after the loop, so the order of the arguments does not change them.
  if (o->cards.empty()) o->cards.push_back(0);
  // Captures are checked only now because --axes and --card may follow --capture; for example,
  // with --axes 4, "--capture 5:1" passes ApplyCapture but is refused here.
  for (const auto &feed : o->captures) {
    if (feed.axis >= o->axes) return "--capture: axis " + std::to_string(feed.axis) + " is not on the cards";
    if (feed.card >= 0 && std::find(o->cards.begin(), o->cards.end(), feed.card) == o->cards.end())
      return "--capture: card " + std::to_string(feed.card) + " is not served";
  }
  return {};
}

}  // namespace qelemu
