// qelrun - runs a G-code program file on a card, or checks it without one.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "adapters.h"
#include "bounded_file.h"
#include "error_text.h"
#include "gcode/file.h"
#include "gcode/gcode.h"
#include "gcode/text.h"
#include "interrupt.h"
#include "line_map.h"
#include "program_check.h"
#include "progress.h"
#include "qelnet.h"
#include "rights.h"

namespace {

// Printed for -h and --help; the exit statuses it lists are the constants below, plus 0.
constexpr const char *kUsage =
    "usage: qelrun --config FILE [--strict] [--exact-stop] [--batch] [--progress] [--adapter NAME|POSITION]\n"
    "              [--card ID] PROGRAM\n"
    "       qelrun --check [--strict] [--config FILE] PROGRAM\n"
    "       qelrun --list-adapters | --errors\n"
    "\n"
    "Configures the card's G-code interpreter from FILE and runs the program file\n"
    "PROGRAM on card ID (default 0) behind the network adapter NAME (as\n"
    "--list-adapters shows it, or its POSITION there; default: $QEL_TEST_ADAPTER).\n"
    "The program is checked first, so a refused program sends nothing.  qelrun\n"
    "returns once the last block is queued into the card's FIFO; the card goes on\n"
    "running it.\n"
    "\n"
    "The program is ordinary RS274 milling G-code (as CAM post-processors write\n"
    "it): qelrun translates it into the interpreter's dialect first and reports\n"
    "every construct it cannot run with its line (see docs/gcode.md).  Before a\n"
    "run it prints a summary: blocks, moves, bounding box, path length and time.\n"
    "The translated program runs on a planned path: every segment's velocity and\n"
    "end velocity are chosen so that the card needs no more than the configured\n"
    "accelerations and takes corners within cornerTol (G61 stops where it is\n"
    "programmed); the time is estimated on that plan, acceleration included.\n"
    "\n"
    "  --batch    queue the blocks as the batched stream: the same writes and\n"
    "             segments in fewer exchanges (each block's setup in one batch\n"
    "             write, the FIFO fill counted locally); default: the\n"
    "             configuration's batchStream key\n"
    "  --progress show the progress line also when standard error is not a\n"
    "             terminal (see below)\n"
    "  --check    check the program (and the configuration, when given) without\n"
    "             a card: everything that the run would refuse is refused here\n"
    "  --strict   hand the file to the interpreter unchanged (its own dialect)\n"
    "  --exact-stop\n"
    "             every segment stops at its end (the planned cruise velocities,\n"
    "             no look-ahead): the slowest path, for comparison\n"
    "  --list-adapters\n"
    "             list the network adapters with their positions (also: --list)\n"
    "  --errors   list the interpreter's error codes and their meanings\n"
    "\n"
    "On failure it prints the interpreter's error code with its meaning and the\n"
    "program line where the run ended.\n"
    "\n"
    "Ctrl-C: on a terminal the first Ctrl-C pauses the run before its next block\n"
    "(Enter goes on) and a second one stops it; without a terminal, and on\n"
    "SIGTERM, the first one stops it.  A pause or stop takes effect between\n"
    "blocks: the block in progress is queued whole, and what is queued still runs\n"
    "on the card.  On a terminal, keys act on the card at once: space holds the\n"
    "path where it is and resumes it, s stops it there and clears what the card\n"
    "holds (a card that moves as the kinematic card model does).\n"
    "\n"
    "Progress: when standard error is a terminal (or with --progress) a line there\n"
    "shows, a few times a second, the program line being cut, the position (X Y Z\n"
    "in machine units), the feed override and the time left (the summary's\n"
    "estimate for the segments left), e.g.\n"
    "  line 42  X 12.500 Y -3.000 Z 1.000  feed 100%  1:05 left\n"
    "and qelrun waits until the card has run the whole program (a card that does\n"
    "not report its path: until it has stood idle for a second); Ctrl-C ends the\n"
    "wait, and the card goes on (s stops it).\n"
    "\n"
    "Exit status: 0 the whole program was checked (--check) or queued; 1 the\n"
    "program, the configuration or the card failed; 2 bad usage; 130 stopped by\n"
    "Ctrl-C or SIGTERM before the end, or by s.\n";

// One stop status, 130, covers Ctrl-C, SIGTERM and the s key alike.
constexpr int kExitFailed = 1, kExitUsage = 2, kExitStopped = 130;
// Read with QEL_GetParam16 after the card has taken the configuration, so the axis maps are
// checked against the card itself.
constexpr std::int32_t kAxisCountParam = 634;  // the card's axis count

// The reason goes to standard error with a pointer to --help, and the caller returns exit status
// 2.
int Usage(const std::string &why) {
  std::fprintf(stderr, "qelrun: %s (try --help)\n", why.c_str());
  return kExitUsage;
}

int Fail(const std::string &why) {
  std::fprintf(stderr, "qelrun: %s\n", why.c_str());
  return kExitFailed;
}

// The flags mirror their options. config, adapter and program point into argv or the environment
// and are not copied.
struct Options {
  bool check = false, list = false, strict = false, batch = false, progress = false, exact_stop = false;
  const char *config = nullptr;
  const char *adapter = nullptr;
  int card = 0;
  const char *program = nullptr;
};

// Parses a whole decimal integer within [min, max]. Empty text, trailing characters ("7x"),
// overflow (strtol sets errno) or a value out of range ("64" for 0..63) return false and leave
// *out unchanged.
bool ReadInt(const char *text, long min, long max, int *out) {
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < min || v > max) return false;
  *out = static_cast<int>(v);
  return true;
}

// The text of 1-based line `line`, without its line end.
std::string LineText(std::string_view text, std::int32_t line) {
  // Skips line - 1 line ends, as EndsLine recognises them, before cutting the line out.
  std::size_t p = 0;
  for (std::int32_t l = 1; l < line && p < text.size(); ++p)
    if (qel::gcode::text::EndsLine(text, p)) ++l;
  return std::string(text.substr(p, qel::gcode::text::LineEndFrom(text, p) - p));
}

// "PROGRAM:LINE: what" and the line itself.
int FailAt(const Options &o, std::string_view text, std::int32_t line, const std::string &what) {
  // Two lines go to standard error: the location in PROGRAM:LINE form, then the source line
  // itself, numbered.
  std::fprintf(stderr, "qelrun: %s:%d: %s\n", o.program, line, what.c_str());
  std::fprintf(stderr, "  %d | %s\n", line, LineText(text, line).c_str());
  return kExitFailed;
}

std::string ErrorLine(std::int32_t code) {
  return "error " + std::to_string(code) + ": " + qel::tools::GcodeErrorText(code);
}

// Reports a finding of the program or of its configuration; exit status 1.
int Report(const Options &o, std::string_view source, const qel::tools::Finding &f) {
  // A configuration finding names the configuration file, with a line only when it has one (line >
  // 0). A program finding always names a line, using 1 when it has none, and shows that line.
  if (f.in_config) {
    if (f.line > 0)
      std::fprintf(stderr, "qelrun: %s:%d: %s\n", o.config, f.line, f.what.c_str());
    else
      std::fprintf(stderr, "qelrun: %s: %s\n", o.config, f.what.c_str());
    return kExitFailed;
  }
  return FailAt(o, source, f.line > 0 ? f.line : 1, f.what);
}

// The program through the front end (or unchanged) and every check; 0 when
// it is good.
int Check(const Options &o, std::string_view source, const std::string *config,
          qel::tools::PreparedProgram *p) {
  *p = qel::tools::PrepareProgram(source, config, o.strict);
  // Notes go to standard output and never fail the check.
  for (const qel::tools::Finding &n : p->notes)
    std::printf("qelrun: %s:%d: %s\n", o.program, n.line, n.what.c_str());
  // Every configuration error is printed here, before the return below.
  for (const qel::tools::Finding &f : p->errors)
    if (f.in_config) Report(o, source, f);
  // If the first error is in the configuration, all such errors were printed above. Otherwise only
  // the first program error is reported, after the configuration errors.
  if (!p->errors.empty())
    return p->errors.front().in_config ? kExitFailed : Report(o, source, p->errors.front());
  // The summary is printed only for a program that passes every check.
  std::fputs(qel::tools::SummaryText(*p, o.program).c_str(), stdout);
  return 0;
}

// What the progress line needs to know of the run: the source line of each
// segment, the axes X, Y, Z on the card and their scales, the estimate.
qel::tools::RunPlan PlanOf(const qel::tools::PreparedProgram &p, const std::string &config_text) {
  qel::tools::RunPlan plan;
  // Each segment's line in the translated text is mapped back to its source line, so the progress
  // line shows the line of the file as written.
  for (std::int32_t line : qel::tools::SegmentLines(p.text))
    plan.segment_lines.push_back(qel::tools::SourceLine(p, line));
  qel::gcode::Config config;
  // If the configuration does not parse, the axis maps and scales keep RunPlan's defaults. Run's
  // CheckConfig has already refused such a file before it gets here.
  if (qel::gcode::ParseConfig(config_text, &config)) {
    for (std::size_t i = 0; i < plan.card_axis.size(); ++i) {
      plan.card_axis[i] = config.axis_map[i];
      plan.dist_scale[i] = config.dist_scale[i];
    }
  }
  if (!p.map.empty()) plan.seconds = p.translation.summary.seconds;
  return plan;
}

int CheckConfig(const char *path, std::string *text) {
  // An unreadable file is reported as error code 7 with its library text, the same code used for
  // an unreadable program in main.
  if (!qel::gcode::ReadWholeFile(path, text)) return Fail(std::string(path) + ": " + ErrorLine(7));
  // A zero byte ends the configuration as it ends the program. Without one, find returns npos and
  // min keeps the whole text.
  text->resize(std::min(text->size(), text->find('\0')));
  qel::gcode::Config config;
  if (!qel::gcode::ParseConfig(*text, &config))
    return Fail(std::string(path) + ": refused: more than 128 entries, or a Coolant1 or Coolant2 above 15");
  return 0;
}

// The configuration and the program are both checked before the card is opened, so a refused
// program sends nothing to the card.
int Run(const Options &o, const std::string &source) {
  std::string config;
  if (int rc = CheckConfig(o.config, &config)) return rc;
  qel::tools::PreparedProgram prepared;
  if (int rc = Check(o, source, &config, &prepared)) return rc;
  const std::string &text = prepared.text;
  std::int32_t adapter = 0;
  QELHandle card = nullptr;
  std::int32_t status = QEL_OK;
  {
    // Rights are raised only inside this block, around the adapter lookup and QEL_Open.
    const qel::rights::RaisedForOpen raised;
    if (std::string why; !qel::tools::ResolveAdapter("qelrun", o.adapter, &adapter, &why)) return Fail(why);
    status = QEL_Open(&card, adapter, o.card);
  }
  // The configuration file is read next (by the library): no rights from here on.
  std::string dropped;
  // Rights are dropped even when the open failed. A card that did open is closed by hand here,
  // because the Closer does not exist yet.
  if (!qel::rights::DropRights(&dropped)) {
    if (status == QEL_OK) QEL_Close(card);
    return Fail(dropped);
  }
  // The open status is checked only after the drop, so no path out of here keeps raised rights.
  if (status != QEL_OK)
    return Fail("cannot open card " + std::to_string(o.card) + " on " + o.adapter + ": " +
                qel::tools::StatusLine(status));
  // Closes the card on every return from here on. It is declared before the Interrupts object, so
  // it is destroyed after it: the watcher is joined and the handlers restored before the card
  // closes.
  struct Closer {
    QELHandle h;
    ~Closer() { QEL_Close(h); }
  } closer{card};

  // From here on Ctrl-C and SIGTERM act between card commands, never inside one.
  qel::tools::Interrupts interrupts(isatty(STDIN_FILENO) != 0, card);
  // QEL_GInitCfg reads the configuration file itself. A result of 0 means it refused the file: the
  // message shows the interpreter's error code when there is one, and a general reason otherwise.
  if (QEL_GInitCfg(card, o.config) == 0) {
    const std::int32_t err = QEL_GGetError();
    if (err != QEL_GERR_NONE) return Fail(std::string(o.config) + ": " + ErrorLine(err));
    return Fail(std::string(o.config) + ": the card did not take the configuration (axis count or settings)");
  }
  // The axis maps against the card's own axis count (the check before the
  // open knew only the configuration's bound); nothing has moved yet.
  if (std::uint16_t axes = 0; QEL_GetParam16(card, kAxisCountParam, &axes, 0) == QEL_OK) {
    // Every finding is reported before the run is refused. If the axis count cannot be read, this
    // check is skipped.
    const std::vector<qel::tools::Finding> found = qel::tools::CheckOnCard(prepared, config, axes);
    for (const qel::tools::Finding &f : found) Report(o, source, f);
    if (!found.empty()) return kExitFailed;
  }
  // Batch streaming is switched on only by --batch; without it, nothing is set here.
  if (o.batch) QEL_GSetBatchStream(1);
  // A stop that came during the open or the configuration ends the run before any block is sent.
  if (interrupts.Stopped()) {
    std::fprintf(stderr, "qelrun: %s: stopped before the first block\n", o.program);
    return kExitStopped;
  }
  std::optional<qel::tools::Progress> progress;
  // The progress line is shown when asked for or when standard error is a terminal. It is reset
  // before each report below, so it is gone before the messages print.
  progress.emplace(card, PlanOf(prepared, config), o.progress || isatty(STDERR_FILENO) != 0);
  std::int32_t index = 0;
  // A translated program runs on its planned path; --strict, the dialect's own.
  // --exact-stop: the same cruise velocities, every segment ending at 0.
  std::vector<QELPlannedBlock> plan = prepared.translation.plan;
  // Only this copy of the plan changes: every segment ends at velocity 0 but keeps its planned
  // cruise velocity.
  if (o.exact_stop)
    for (QELPlannedBlock &b : plan) b.endVel = 0;
  // An empty plan runs the text in the interpreter's own dialect; otherwise the planned velocities
  // go with it. In both cases index receives the block-table entry where the run ended.
  const std::uint8_t ok = plan.empty() ? QEL_GFun(card, text.c_str(), &index)
                                       : QEL_GFunPlanned(card, text.c_str(), plan.data(),
                                                         static_cast<std::int32_t>(plan.size()), &index);
  // Read at once, so a signal that arrives while the result is being reported cannot turn an error
  // into a stop.
  const bool stopped = interrupts.Stopped();
  const std::int32_t err = QEL_GGetError();
  char reason[512];
  std::int32_t detail_error = 0, position = -1;
  // A position of 0 or more is taken below as a byte offset into the translated text.
  QEL_GGetErrorDetail(&detail_error, reason, sizeof reason, &position);
  auto line_of = [&](std::int32_t text_line) { return qel::tools::SourceLine(prepared, text_line); };
  if (ok == 0) {
    progress.reset();
    // Only the checking pass fails this way, and it passed above; report what the library says.
    const std::int32_t at =
        position >= 0 ? qel::tools::TextLine(text, static_cast<std::size_t>(position)) : 1;
    // The line is mapped from the translated text back to the source, and FailAt prints that
    // source line.
    return FailAt(o, source, line_of(at), "error " + std::to_string(err) + ": " + reason);
  }
  // index counts block-table entries, line-number-only ones included, so it indexes this list. A
  // value at or past the count means every entry was queued.
  const std::vector<std::int32_t> lines = qel::tools::EntryLines(text);
  const auto entries = static_cast<std::int32_t>(lines.size());
  if (index >= entries) {
    // RunEnded comes first, so a Ctrl-C during the wait no longer pauses or stops the interpreter.
    // The predicate ends the wait on the s key's stop or on any signal counted after this
    // snapshot.
    interrupts.RunEnded();
    const int signals = interrupts.Signals();
    const bool ran =
        progress->FollowToEnd([&] { return interrupts.Stopped() || interrupts.Signals() != signals; });
    progress.reset();
    // The s key during the wait stopped the path on the card, so the run counts as stopped even
    // though every block was queued.
    if (interrupts.PathStopped()) {
      std::fprintf(stderr, "qelrun: %s: queued to its end, then stopped on the card where the path stood\n",
                   o.program);
      return kExitStopped;
    }
    std::printf("qelrun: %s: queued to its end (%d block-table entries); %s\n", o.program, entries,
                ran ? "the card has run it" : "the card runs what it holds");
    return 0;
  }
  progress.reset();
  const std::int32_t line = line_of(index >= 0 ? lines[static_cast<std::size_t>(index)] : 1);
  // A stop is reported ahead of any error code. The blocks before this line are queued and still
  // run on the card.
  if (stopped) {
    std::fprintf(stderr, "qelrun: %s:%d: stopped before this line; the blocks before it are queued\n",
                 o.program, line);
    std::fprintf(stderr, "  %d | %s\n", line, LineText(source, line).c_str());
    return kExitStopped;
  }
  if (err != QEL_GERR_NONE) return FailAt(o, source, line, "error " + std::to_string(err) + ": " + reason);
  return FailAt(o, source, line,
                "error 0: a card command of this block failed; the blocks before it are queued");
}

}  // namespace

// LowerRights runs before anything else, so option parsing and file reading happen without the
// raised rights.
int main(int argc, char **argv) {
  // Raised rights (CAP_NET_RAW) are effective only while the card opens.
  qel::rights::LowerRights();
  Options o;
  // The environment gives the default adapter, and a later --adapter replaces it.
  o.adapter = std::getenv("QEL_TEST_ADAPTER");
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but comes last falls through to the unknown-option error, since
    // it starts with '-'.
    const bool has_value = i + 1 < argc;
    // --help and --errors act as soon as they are met, so options after them are never checked.
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--batch") {
      o.batch = true;
    } else if (a == "--progress") {
      o.progress = true;
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "--strict") {
      o.strict = true;
    } else if (a == "--exact-stop") {
      o.exact_stop = true;
    } else if (a == "--errors") {
      std::fputs(qel::tools::GcodeErrorTable().c_str(), stdout);
      return 0;
    } else if (a == "--list" || a == qel::tools::kListAdaptersOption) {
      o.list = true;
    } else if (a == "--config" && has_value) {
      o.config = argv[++i];
    } else if (a == "--adapter" && has_value) {
      o.adapter = argv[++i];
    } else if (a == "--card" && has_value) {
      if (!ReadInt(argv[++i], 0, 63, &o.card)) return Usage("--card wants a number 0..63");
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option or missing value: " + a);
    } else if (o.program == nullptr) {
      o.program = argv[i];
    } else {
      return Usage("one program at a time");
    }
  }
  // Listing the adapters needs no program and no configuration, so it comes before those checks.
  // The rights are raised for it as they are for an open.
  if (o.list) {
    const qel::rights::RaisedForOpen raised;
    return qel::tools::ListAdaptersCommand("qelrun");
  }
  if (o.program == nullptr) return Usage("no program file");
  // Only --check can go without a configuration or an adapter.
  if (!o.check && o.config == nullptr) return Usage("--config FILE is needed to run a program");
  if (!o.check && (o.adapter == nullptr || *o.adapter == '\0'))
    return Usage("no adapter: give --adapter NAME or set QEL_TEST_ADAPTER");

  std::string text;
  std::string why;
  // A program that cannot be read is shown with error code 7, as an unreadable configuration is in
  // CheckConfig.
  if (!qel::tools::ReadInputFile(o.program, &text, &why))
    return Fail(std::string(o.program) + ": " + ErrorLine(7) + " (" + why + ")");
  text.resize(std::min(text.size(), text.find('\0')));  // a zero byte ends the program
  if (o.check) {
    std::string config;
    if (o.config != nullptr)
      if (int rc = CheckConfig(o.config, &config)) return rc;
    qel::tools::PreparedProgram prepared;
    // With --check nothing goes to a card. A configuration, when given, is checked first and
    // handed to PrepareProgram; otherwise null is passed.
    return Check(o, text, o.config != nullptr ? &config : nullptr, &prepared);
  }
  return Run(o, text);
}
