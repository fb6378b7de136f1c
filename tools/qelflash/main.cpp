// qelflash: a technician's tool for a card's serial memory, over libQELnet.
#include <fcntl.h>
#include <qelnet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters.h"
#include "card_memory.h"
#include "password_input.h"
#include "progress_line.h"
#include "rights.h"

namespace {

// --help prints this, then kListAdaptersHelp, then kUsageEnd.
const char kUsage[] =
    "usage: qelflash --adapter NAME|POSITION [--card ID] COMMAND [ARGS]\n"
    "       qelflash --list-adapters\n"
    "Works on the serial memory of QEL card ID (default 0) on a network adapter: NAME\n"
    "as the adapter listing shows it, or its POSITION there (qelflash --list-adapters).\n"
    "\n"
    "Commands:\n"
    "  info                       print the memory's signature and size\n"
    "  dump FILE [--address A] [--length N]\n"
    "                             read the memory (or N bytes from A) into FILE, which\n"
    "                             is made readable by its owner only (0600; an existing\n"
    "                             file loses its group's and others' access)\n"
    "  write FILE [--address A]   write FILE to the memory at A (default 0): erase, program,\n"
    "                             verify; bytes of the erased 64 KiB sectors outside the\n"
    "                             range are read first and kept\n"
    "  password [--password-file FILE]\n"
    "                             set the card password (4 to 100 bytes); asked twice on\n"
    "                             the terminal with echo off, or the first line of FILE\n"
    "                             ('-': standard input).  Never given on the command line,\n"
    "                             where other users could read it.  The rest of the\n"
    "                             password's sector is kept.\n"
    "\n"
    "Options:\n"
    "  --adapter NAME|POSITION    the adapter the card is wired to\n"
    "  --card ID                  the card ID, 0..63 (default 0)\n";
// After the common options.
const char kUsageEnd[] =
    "\n"
    "Numbers are decimal or 0x hex.  On a terminal, a progress line on standard error\n"
    "names the phase (read, erase, program, verify) and shows the bytes done, the rate\n"
    "and the time left.\n"
    "Exit status: 0 success, 1 failure (one line on standard error), 2 bad usage.\n";

// address and length are optional so Parse can tell a given value from a default and reject them
// for commands that take none.
struct Options {
  std::string adapter;
  int32_t card = 0;
  std::string command;
  std::string file;
  std::optional<std::uint32_t> address;
  std::optional<std::size_t> length;
  std::string password_file;
};

// Exits 2 for bad usage, and Fail exits 1, as the help text states; std::exit does not run the
// destructors of local objects.
[[noreturn]] void Usage(const std::string &why) {
  std::fprintf(stderr, "qelflash: %s (see qelflash --help)\n", why.c_str());
  std::exit(2);
}

[[noreturn]] void Fail(const std::string &why) {
  std::fprintf(stderr, "qelflash: %s\n", why.c_str());
  std::exit(1);
}

// Accepts decimal, or hex after a 0x or 0X prefix, only when the whole text parses and is at most
// max; anything else exits through Usage. "0x" alone stays decimal and fails on the x, and a sign
// fails because from_chars takes none for an unsigned value.
std::uint64_t Number(std::string_view name, std::string_view text, std::uint64_t max) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max)
    Usage("bad value '" + std::string(text) + "' for " + std::string(name));
  return v;
}

// Options and words may come in any order. Any argument that is not an option is a word; the first
// word is the command, and the checks after the loop reject bad combinations.
Options Parse(int argc, char **argv) {
  Options o;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so a value is never also read as a word; a
    // missing value ends in Usage.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage("option " + a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(qel::tools::kListAdaptersHelp, stdout);
      std::fputs(kUsageEnd, stdout);
      std::exit(0);
    } else if (a == qel::tools::kListAdaptersOption) {
      qel::rights::RaiseForOpen();  // the listing may need the right; the process ends with it
      std::exit(qel::tools::ListAdaptersCommand("qelflash"));
    } else if (a == "--adapter") {
      o.adapter = value();
    } else if (a == "--card") {
      // The max given to Number keeps each cast lossless.
      o.card = static_cast<int32_t>(Number(a, value(), 63));
    } else if (a == "--address") {
      o.address = static_cast<std::uint32_t>(Number(a, value(), 0xFFFFFF));
    } else if (a == "--length") {
      o.length = static_cast<std::size_t>(Number(a, value(), 0x1000000));
    } else if (a == "--password-file") {
      o.password_file = value();
    } else if (a == "--password") {
      // Named on its own so that a password typed here gets an explanation instead of the
      // unknown-option message.
      Usage("a password is never taken from the command line; use --password-file or the prompt");
    } else if (a.size() > 1 && a[0] == '-') {
      Usage("unknown option '" + a + "'");
    } else {
      words.push_back(a);
    }
  }
  if (o.adapter.empty()) Usage("--adapter NAME|POSITION is required");
  if (words.empty()) Usage("no command");
  o.command = words[0];
  const bool takes_file = o.command == "dump" || o.command == "write";
  if (o.command != "info" && o.command != "password" && !takes_file)
    Usage("unknown command '" + o.command + "'");
  // dump and write need exactly two words, and info and password exactly one: "info x" fails on
  // the count, and "dump" alone fails for lack of FILE.
  if (takes_file != (words.size() == 2) || words.size() > 2) Usage("wrong arguments for " + o.command);
  if (takes_file) o.file = words[1];
  if ((o.address || o.length) && !takes_file) Usage("--address and --length go with dump and write");
  if (o.length && o.command != "dump") Usage("--length goes with dump");
  if (!o.password_file.empty() && o.command != "password") Usage("--password-file goes with password");
  return o;
}

// The adapter's position in the library's listing.
int32_t FindAdapter(const std::string &wanted) {
  // ResolveAdapter gives the position or the reason; on failure Fail exits, so the -1 is never
  // returned.
  int32_t position = -1;
  std::string why;
  if (!qel::tools::ResolveAdapter("qelflash", wanted, &position, &why)) Fail(why);
  return position;
}

// The progress line on standard error when it is a terminal: redrawn at most
// ten times a second, and once more at the end of each phase.  A phase is
// timed from the end of the one before it (the first from the start of the
// job), since its first report comes only after its first chunk of work.
qelflash::Progress Bar() {
  // An empty Progress, which the memory jobs test before each call, so no line is drawn off a
  // terminal.
  if (isatty(STDERR_FILENO) == 0) return {};
  using Clock = std::chrono::steady_clock;
  struct State {
    std::string phase;
    Clock::time_point start, shown, last;
  };
  // last starts at the bar's creation, so the first phase is timed from the start of the job.
  return [state = State{{}, {}, {}, Clock::now()}](const char *phase, std::size_t done,
                                                   std::size_t total) mutable {
    const Clock::time_point now = Clock::now();
    if (state.phase != phase) {
      state.phase = phase;
      // A new phase is timed from the previous phase's last report, and shown is cleared so that
      // its first report is drawn at once.
      state.start = state.last;
      state.shown = {};
    }
    state.last = now;
    const bool end = done >= total;
    // Drawn at most every 100 ms, except the report that ends a phase, which is always drawn.
    if (!end && now - state.shown < std::chrono::milliseconds(100)) return;
    state.shown = now;
    const double seconds = std::chrono::duration<double>(now - state.start).count();
    // The carriage return redraws the same line; the newline at a phase's end leaves that line and
    // starts the next phase below it.
    std::fprintf(stderr, "\r%s%s", qelflash::ProgressLine(phase, done, total, seconds).c_str(),
                 end ? "\n" : "");
    std::fflush(stderr);
  };
}

std::vector<std::uint8_t> ReadFile(const std::string &path, std::size_t max) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) Fail("cannot open " + path + ": " + std::strerror(errno));
  // One byte more than max: got exceeds max only when the file is larger than the memory, which a
  // single fread shows.
  std::vector<std::uint8_t> data(max + 1);
  const std::size_t got = std::fread(data.data(), 1, data.size(), f);
  const bool error = std::ferror(f) != 0;
  std::fclose(f);
  if (error) Fail("cannot read " + path);
  if (got > max) Fail(path + " is larger than the memory (" + std::to_string(max) + " bytes)");
  data.resize(got);
  return data;
}

// A dump holds the password's sector, so its file is its owner's alone: a
// new file is made 0600, and an existing regular file loses every access of
// its group and of others before it is emptied and written (a device or a
// pipe, such as /dev/stdout, is written as it is).
void WriteFile(const std::string &path, const std::vector<std::uint8_t> &data) {
  // Without O_TRUNC the file is emptied only after its access is narrowed. The 0600 mode applies
  // only to a new file, and the umask can only narrow it further.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) Fail("cannot create " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) Fail("cannot examine " + path + ": " + std::strerror(errno));
  if (S_ISREG(st.st_mode)) {
    // Keeps only the owner's bits, e.g. 0644 becomes 0600; nothing is changed when no group or
    // other bit is set.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && fchmod(fd, st.st_mode & S_IRWXU) != 0)
      Fail("cannot make " + path + " its owner's alone: " + std::strerror(errno));
    // Devices and pipes skip both the mode change and the truncation.
    if (ftruncate(fd, 0) != 0) Fail("cannot empty " + path + ": " + std::strerror(errno));
  }
  for (std::size_t done = 0; done < data.size();) {
    // Loops over short writes and retries after EINTR; a zero count is treated as failure so the
    // loop cannot spin.
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("cannot write " + path + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  // close is checked, since a write error can first be reported there.
  if (close(fd) != 0) Fail("cannot write " + path + ": " + std::strerror(errno));
}

// Closes the card on every way out of main.
struct OpenCard {
  // Null until QEL_Open fills it in.
  QELHandle h = nullptr;
  ~OpenCard() {
    if (h != nullptr) QEL_Close(h);
  }
};

// Every command first reads the memory info; the result is the reason for a failure, or empty on
// success.
std::string Run(const Options &o, QELHandle card) {
  qelflash::MemoryInfo info;
  if (std::string why = qelflash::ReadInfo(card, info); !why.empty()) return why;
  if (o.command == "info") {
    std::printf("signature: %u\nsize: %zu bytes (%zu KiB)\npassword length address: %u\n",
                static_cast<unsigned>(info.signature), info.size, info.size / 1024,
                static_cast<unsigned>(QEL_GetLenOffset(card)));
    return {};
  }
  const std::uint32_t address = o.address.value_or(0);
  // Example for dump: a 1 MiB memory at --address 0xF0000 reads the remaining 0x10000 bytes by
  // default.
  if (address >= info.size) return "address " + std::to_string(address) + " is outside the memory";
  if (o.command == "dump") {
    const std::size_t length = o.length.value_or(info.size - address);
    if (length > info.size - address) return "the range runs past the end of the memory";
    std::vector<std::uint8_t> data;
    if (std::string why = qelflash::ReadRange(card, address, length, data, Bar()); !why.empty()) return why;
    WriteFile(o.file, data);
    return {};
  }
  if (o.command == "write") {
    // ReadFile caps the file at the memory's size, and WriteRange then checks that it fits from
    // address.
    const std::vector<std::uint8_t> data = ReadFile(o.file, info.size);
    return qelflash::WriteRange(card, info, address, data, Bar());
  }
  // The password buffer is wiped when Run returns.
  qelflash::Secret password;
  if (std::string why = o.password_file.empty() ? qelflash::PromptPassword(password)
                                                : qelflash::ReadPasswordFile(o.password_file, password);
      !why.empty())
    return why;
  // strlen stops at the first NUL, so a NUL byte from the file ends the password there.
  const std::size_t n = std::strlen(password.c_str());
  if (n < 4 || n > 100) return "a password has 4 to 100 bytes";
  return qelflash::SetPassword(card, info, password.c_str(), Bar());
}

}  // namespace

int main(int argc, char **argv) {
  // CAP_NET_RAW only while the card opens; none at all before a file is read.
  qel::rights::LowerRights();
  const Options o = Parse(argc, argv);
  OpenCard card;
  int32_t status = QEL_OK;
  {
    // The rights are raised for FindAdapter, evaluated as an argument, and for QEL_Open; the
    // destructor lowers them again at the closing brace.
    const qel::rights::RaisedForOpen raised;
    status = QEL_Open(&card.h, FindAdapter(o.adapter), o.card);
  }
  std::string dropped;
  // Runs whether or not the open worked, and before Run reads any file; a failure to drop ends the
  // program.
  if (!qel::rights::DropRights(&dropped)) Fail(dropped);
  if (status != QEL_OK)
    Fail("opening card " + std::to_string(o.card) + " on " + o.adapter + " failed (" +
         qel::tools::StatusLine(status) + ")");
  const std::string why = Run(o, card.h);
  if (!why.empty()) {
    // Fail calls std::exit, which skips OpenCard's destructor, so the card is closed here first.
    QEL_Close(card.h);
    card.h = nullptr;
    Fail(why);
  }
  return 0;
}
