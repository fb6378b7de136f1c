// qelnet-doctor - tells why a program on libQELnet cannot reach its card.
#include <qelnet.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters.h"
#include "card.h"
#include "checks.h"
#include "deployment.h"
#include "links.h"
#include "listing.h"
#include "privileges.h"
#include "program.h"
#include "report.h"
#include "rights.h"

namespace {

using namespace qel::doctor;

// Printed to stdout by main for -h or --help, which then exits with status 0 before anything is
// checked.
constexpr const char kUsage[] =
    "usage: qelnet-doctor [ADAPTER] [--card ID] [--scan] [--program FILE]\n"
    "       qelnet-doctor --list-adapters\n"
    "\n"
    "Answers \"why can my program not open the card?\": checks the rights of this\n"
    "process to capture and send raw frames, the library's adapter listing, and\n"
    "for the network adapter ADAPTER (its name, or its position in the library's\n"
    "listing) whether it is up with a carrier, a port of a bridge or bond,\n"
    "wireless, and whether a raw capture opens on it.  Without ADAPTER every\n"
    "adapter the library lists is checked (pseudo-devices such as any, lo, nflog\n"
    "are skipped with a note).  It also checks the deployment: that the lock\n"
    "folder /run/qelnet belongs to root and the group qelnet alone, and\n"
    "that this user is in that group.\n"
    "\n"
    "  --card ID   also open card ID (0..63) through the library and show its\n"
    "              model and firmware; without ADAPTER, on every adapter\n"
    "  --scan      also list the cards that answer (all 64 card IDs asked at\n"
    "              once), with their model and firmware\n"
    "  --program FILE\n"
    "              also check that the program file FILE gets the rights when it\n"
    "              runs (file capabilities, set-user-ID root, nosuid mounts), and\n"
    "              that only root and the group qelnet may run it when it has a\n"
    "              capability\n"
    "  --user NAME|UID\n"
    "              judge --program and the group for the user the program runs\n"
    "              as (default: the user running qelnet-doctor); root needs no\n"
    "              file capability and no group\n"
    "  --list-adapters\n"
    "              list the adapters with their positions (as ADAPTER takes them)\n"
    "              and exit\n"
    "  -h, --help  this text\n"
    "\n"
    "One line per finding: ok, problem (with what to do) or note; then a verdict.\n"
    "Nothing is sent to the network without --card or --scan.\n"
    "The rights shown are those of qelnet-doctor itself: run it the way your\n"
    "program runs (same user, or with the same file capabilities), and name your\n"
    "program with --program.\n"
    "\n"
    "Exit status: 0 every check passed; 1 a check failed; 2 bad usage.\n";

// The exit status of every usage error. It is kept apart from the 1 that Report::Verdict returns
// for a failed check, so a script can tell the two apart.
constexpr int kExitUsage = 2;

// The command line as ParseArguments fills it. An empty optional means the option was absent, so
// Run can tell "not given" from a value; an empty user means Run judges for ThisUser().
struct Options {
  bool list_adapters = false;
  std::optional<std::string> adapter;
  std::optional<int> card;
  bool scan = false;
  std::optional<std::string> program;
  std::optional<RunsAs> user;
};

// Prints the reason to stderr and returns 2, so a parser can end with return Usage(...).
int Usage(const std::string &why) {
  std::fprintf(stderr, "qelnet-doctor: %s (try --help)\n", why.c_str());
  return kExitUsage;
}

// Accepts only a whole decimal number 0..63. "7" gives 7; "7x" fails because ptr stops short of
// the end; "64" and "-1" fail the range test; an empty text fails with an error code.
std::optional<int> CardId(std::string_view text) {
  int id = -1;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || ptr != text.data() + text.size() || id < 0 || id > 63) return std::nullopt;
  return id;
}

// 0 with the options, or the exit status of a usage error or of --help.
int ParseArguments(int argc, char **argv, Options *o, bool *help) {
  // Arguments are read left to right. A repeated --card, --user or --program replaces the earlier
  // value, while a second bare word is refused.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Help returns at once, so any argument after it, even a bad one, is never looked at.
    if (a == "-h" || a == "--help") {
      *help = true;
      return 0;
    }
    if (a == qel::tools::kListAdaptersOption) {
      o->list_adapters = true;
    } else if (a == "--card") {
      // Each value must be a separate argument; a trailing "--card" is a usage error rather than a
      // read past argv.
      if (i + 1 >= argc) return Usage("--card wants a card ID 0..63");
      o->card = CardId(argv[++i]);
      if (!o->card) return Usage("--card wants a card ID 0..63, not '" + std::string(argv[i]) + "'");
    } else if (a == "--scan") {
      o->scan = true;
    } else if (a == "--user") {
      if (i + 1 >= argc) return Usage("--user wants a user name or ID");
      // An empty result from FindUser is reported as an unknown user and ends parsing with status
      // 2.
      o->user = FindUser(argv[++i]);
      if (!o->user) return Usage("no user '" + std::string(argv[i]) + "'");
    } else if (a == "--program") {
      // An empty next argument is refused as well, so --program "" never reaches stat with an
      // empty path.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Usage("--program wants the path of a program file");
      o->program = argv[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option '" + std::string(a) + "'");
    } else if (o->adapter) {
      return Usage("one adapter at a time");
    } else {
      o->adapter = std::string(a);
    }
  }
  // 0 with *help still false tells main to go on to Run.
  return 0;
}

// Each device by its name and, where it differs, the description that the
// library's listing shows (what programs compare an adapter's text with).
std::string ListingText(const std::vector<Listed> &listing) {
  // For qel0 shown as "qel0" and eth0 shown as "Ethernet" this gives: 2 devices, in this order: 0
  // qel0, 1 eth0 ("Ethernet").
  std::string text = std::to_string(listing.size()) + " devices, in this order:";
  for (std::size_t i = 0; i < listing.size(); ++i) {
    text += (i > 0 ? ", " : " ") + std::to_string(i) + " " + listing[i].name;
    if (listing[i].shown != listing[i].name) text += " (\"" + listing[i].shown + "\")";
  }
  return text;
}

// The adapter named on the command line; false (with a finding) when it is
// none the library could open a card on.
bool ResolveAdapter(const std::string &wanted, const std::vector<Listed> &listing,
                    const std::vector<Link> &links, int *position, Report *report) {
  // The rule of every tool, so that qelrun and qelflash take the same ADAPTER.
  *position = qel::tools::FindAdapter(ShownTexts(listing), wanted);
  // The reason is chosen in three steps, each overriding the one before. The default says the
  // adapter is not listed. If this namespace has an interface of that name, the reason becomes
  // that libpcap does not list it. If a listed device has exactly that name, the listing shows it
  // under another text, so the user is given that text or its position.
  if (*position < 0) {
    std::string why = FindLink(links, wanted) != nullptr
                          ? "exists, but libpcap does not list it, so the library cannot open it"
                          : "is not in the library's listing (see the listing line above)";
    for (std::size_t i = 0; i < listing.size(); ++i) {
      if (listing[i].name != wanted) continue;
      why = "is listed by its description \"" + listing[i].shown + "\": name it so, or by its position " +
            std::to_string(i) + ", as every tool does";
      break;
    }
    report->Add(Outcome::kProblem, wanted, "position", why);
    return false;
  }
  // The position is non-negative here and is taken as an index into listing, since ShownTexts
  // gives one text per device, position by position.
  const Listed &d = listing[static_cast<std::size_t>(*position)];
  // A named adapter that is a pseudo-device or the loopback is a problem. When every adapter is
  // checked, the same device is only a skipped note.
  if (const char *what = PseudoDeviceWhat(d, links)) {
    report->Add(
        Outcome::kProblem, d.name, "position",
        "position " + std::to_string(*position) + " is " + what + ", not an adapter a card can hang on");
    return false;
  }
  return true;
}

// Findings come in a fixed order: library identity, rights, lock folder, group, program file,
// listing, then each target adapter. A failed listing or an unresolved ADAPTER ends the run early
// with the verdict so far.
int Run(const Options &o) {
  Report report(stdout);
  std::string ident = QEL_ReserveGInfo(nullptr);
  // Trailing spaces are cut. A text of spaces only makes find_last_not_of return npos, npos + 1
  // wraps to 0, and erase(0) leaves it empty.
  ident.erase(ident.find_last_not_of(' ') + 1);
  report.Add(Outcome::kNote, "", "library", ident);
  report.Add(CheckCapabilities());
  report.Add(CheckLockFolder());
  // --user changes only the group and program checks. The rights check before it still reports
  // this process.
  const RunsAs user = o.user ? *o.user : ThisUser();
  report.Add(CheckGroupMembership(user));
  if (o.program) report.Add(CheckProgram(*o.program, user));

  std::vector<Listed> listing;
  std::string why;
  bool listed = false;
  {
    // The block limits the raised right to the listing read. It ends at the closing brace, before
    // any adapter is checked.
    const qel::rights::RaisedForOpen raised;
    listed = ReadListing(&listing, &why);
  }
  // Without a listing no adapter can be resolved or checked, so the run stops here.
  if (!listed) {
    report.Add(Outcome::kProblem, "", "listing", why);
    return report.Verdict();
  }
  // An empty listing is a problem, but the run goes on. A named ADAPTER is then reported by
  // ResolveAdapter, and without one the no-adapter check below stays silent because it needs a
  // non-empty listing.
  report.Add(listing.empty() ? Outcome::kProblem : Outcome::kOk, "", "listing", ListingText(listing));

  std::vector<Link> links;
  std::string links_error;
  // On a failed read links is left empty, which PseudoDeviceWhat and FindLink take as unknown
  // interfaces. links_error still goes into each adapter's context.
  if (!ReadLinks(&links, &links_error)) links.clear();

  std::vector<int> targets;
  if (o.adapter) {
    int position = -1;
    if (!ResolveAdapter(*o.adapter, listing, links, &position, &report)) return report.Verdict();
    targets.push_back(position);
  } else {
    for (std::size_t i = 0; i < listing.size(); ++i) {
      if (const char *what = PseudoDeviceWhat(listing[i], links))
        report.Add(Outcome::kNote, listing[i].name, "skipped", what);
      else
        targets.push_back(static_cast<int>(i));
    }
    // Only raised when the listing had devices; an empty listing was already a problem above.
    if (targets.empty() && !listing.empty())
      report.Add(Outcome::kProblem, "", "adapters", "the library lists no network adapter");
  }

  // Set once the --card ID answers on any target; used for the closing every-adapter problem.
  bool answered = false;
  for (int position : targets) {
    const AdapterContext c{listing, position, links, links_error};
    // The raised right is effective only while this adapter's capture and card open.
    const qel::rights::RaisedForOpen raised;
    // CheckAdapter adds its findings to report itself.
    CheckAdapter(c, &report);
    if (o.scan) {
      // The third argument tells ScanCards whether a single ADAPTER was named.
      for (Finding &f : ScanCards(c.device().name, position, o.adapter.has_value())) report.Add(std::move(f));
    }
    if (!o.card) continue;
    std::optional<Finding> link;
    // After the last adapter's card is open nothing needs a right any more.
    const bool last = position == targets.back();
    // The lambda captures last by value. Only the final target's callback drops the rights, so
    // earlier targets leave them for the next adapter's open.
    Finding card = CheckCard(c.device().name, position, *o.card, &link, [last] {
      if (last) qel::rights::DropRights();
    });
    answered = answered || card.outcome == Outcome::kOk;
    // Scanning every adapter, a card is expected behind one of them only.
    if (!o.adapter && card.outcome == Outcome::kProblem) card.outcome = Outcome::kNote;
    // Report::Add drops a finding equal to one already printed, so a card found by --scan and
    // opened by --card shows once.
    report.Add(std::move(card));
    // CheckCard may fill link with a second finding, which is printed after the card's own.
    if (link) report.Add(std::move(*link));
  }
  // Dropped here as well, which also covers runs without --card and runs with no target.
  qel::rights::DropRights();
  // Only when every adapter was checked: with a named ADAPTER its card problem already stands on
  // its own line.
  if (o.card && !o.adapter && !targets.empty() && !answered)
    report.Add(Outcome::kProblem, "", "card " + std::to_string(*o.card), "answers on no adapter");
  return report.Verdict();
}

}  // namespace

int main(int argc, char **argv) {
  // Rights are lowered before any argument is parsed, so every later step runs lowered unless it
  // raises a right in a scope.
  qel::rights::LowerRights();
  Options o;
  bool help = false;
  // A non-zero rc can only be the usage status 2.
  if (int rc = ParseArguments(argc, argv, &o, &help)) return rc;
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // --list-adapters wins over ADAPTER and the other options. The right is raised only for that
  // command.
  if (o.list_adapters) {
    const qel::rights::RaisedForOpen raised;
    return qel::tools::ListAdaptersCommand("qelnet-doctor");
  }
  // Any std::exception from Run ends with one stderr line and exit status 1.
  try {
    return Run(o);
  } catch (const std::exception &e) {  // out of memory, at worst: one line, no trace
    std::fprintf(stderr, "qelnet-doctor: stopped: %s\n", e.what());
    return 1;
  }
}
