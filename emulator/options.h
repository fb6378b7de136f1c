// qelemu's command line: one table of its options, from which both the parser
// and the usage text come, so that a range the usage names is the range the
// parser takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qelemu/emulator.h"

namespace qelemu {

// Capture values given on the command line; card -1: every served card.
struct CaptureFeed {
  int card = -1;
  int axis = 0;
  std::vector<std::int32_t> values;
};

struct Options {
  std::string interface;
  std::vector<int> cards;
  int axes = 4;
  std::uint16_t model = 0x3412;
  std::uint16_t firmware = 0x1F2B;
  std::string log_path;
  std::string pcap_path;
  std::string control_path;
  Faults faults;
  bool status_given = false;
  std::string path_path;
  std::string motion_path;
  bool virtual_clock = false;
  PathTiming timing;
  ReplyTiming reply;
  std::vector<CaptureFeed> captures;
  FlashConfig flash;
  bool help = false;  // --help: print UsageText() and do nothing else
};

// One option of the table.  A number option takes lo..hi (its help names the
// range where it holds "{range}"); a fault count takes 0 to its kFaultCounts
// maximum; a text option checks its own value; a switch takes none.
struct OptionRow {
  enum Kind { kSwitch, kText, kNumber, kFaultCount };
  const char *heading;  // a line of the usage text before this option, or null
  const char *name;     // "--axes"
  const char *arg;      // "N" as the usage shows it; null for a switch
  Kind kind;
  std::int64_t lo, hi;  // kNumber: the range taken
  const char *help;     // '\n' starts an indented line of the usage text
  // Stores the value (its text, and its number for kNumber); a message when
  // the value is refused, else empty.  Null for a fault count, which the
  // parser stores in its Faults member.
  std::string (*apply)(Options &o, const std::string &text, std::int64_t number);
};

// The options, in the order the usage text lists them.
const std::vector<OptionRow> &OptionTable();

// The table entry of `name`, or null.
const OptionRow *FindOption(std::string_view name);

// The range an option of kind kNumber or kFaultCount takes.
void OptionRange(const OptionRow &row, std::int64_t *lo, std::int64_t *hi);

// The text of qelemu --help, made from the table.
std::string UsageText();

// Reads the command line into *o; a message (empty on success) when it is
// refused.  With --help, o->help is set and the rest is not read.
std::string ParseOptions(int argc, const char *const *argv, Options *o);

}  // namespace qelemu
