// qelemu: serves emulated QEL cards on a network interface.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pcap_file.h"
#include "qelemu/emulator.h"

namespace {

constexpr std::uint16_t kRequestEtherType = 0xBADC;

const char kUsage[] =
    "usage: qelemu --interface IF [options]\n"
    "Answers QEL card requests (EtherType 0xBADC) on the network interface IF.\n"
    "\n"
    "  --interface IF        network interface to serve (required)\n"
    "  --card ID             serve card ID 0..63; repeat for several cards (default: card 0)\n"
    "  --axes N              axis count of every card, 1..16 (default 4)\n"
    "  --model WORD          model word, parameter 635 (default 0x3412)\n"
    "  --firmware WORD       firmware word, parameter 511 (default 0x1F2B)\n"
    "  --log FILE            frame log, one line per frame; '-' for standard output\n"
    "  --pcap FILE           capture file (libpcap format) of every frame received and sent\n"
    "  --control PATH        Unix datagram socket for run-time commands\n"
    "  --reply-delay-us N    every card answers N microseconds after it takes up a request, one\n"
    "                        request at a time, in arrival order (default 0; at most 10000000)\n"
    "  --reply-jitter-us N   ... plus a random 0..N microseconds per reply (default 0)\n"
    "Motion commands:\n"
    "  --path FILE           path record: one line per segment as it arrives; '-' for standard output\n"
    "  --segment-ms N        card time each queued segment runs, ms (default 0: at once)\n"
    "  --segment-by-velocity a segment with velocities runs its length divided by its velocity\n"
    "                        (others keep --segment-ms)\n"
    "  --hold-until-start    segments wait in their FIFO until the interpolation start\n"
    "  --capture [CARD/]AXIS:V1,V2,...   capture values waiting on AXIS (of CARD, default every\n"
    "                        served card); repeatable\n"
    "Serial flash of every card (service channels 14 and 15):\n"
    "  --flash-signature N   16..21: a part of 128 KiB, 256 KiB, ... 4 MiB (default 18: 512 KiB)\n"
    "  --flash-file FILE     image loaded at start when it exists, saved when changed (within 1 s)\n"
    "                        and at exit; with several cards, card ID uses FILE.ID\n"
    "  --flash-busy-us N     transfer busy bit per byte sent, microseconds (default 0)\n"
    "  --flash-program-us N  write in progress after a page program (default 800)\n"
    "  --flash-sector-erase-ms N  ... after a 64 KiB sector erase (default 100)\n"
    "  --flash-chip-erase-ms N    ... after a chip erase (default 1000)\n"
    "Faults injected into the replies:\n"
    "  --status WORD --status-count K   next K replies carry status WORD (count default 1)\n"
    "  --drop K              next K replies are not sent\n"
    "  --bad-checksum K      next K replies get a wrong header checksum\n"
    "  --wrong-seq K         next K replies carry a wrong sequence byte\n"
    "  --late-duplicate K    next K replies are sent again right before the following reply\n"
    "  --short-reply K       next K read replies lose their last value word and checksum\n"
    "  --foreign N           N foreign broadcast frames go out before every reply\n"
    "  --help                this text\n"
    "Numbers are decimal or 0x hex. Control commands: drop K, status WORD [K], bad-checksum K,\n"
    "wrong-seq K, late-duplicate K, short-reply K, foreign N, reset, reset-cards,\n"
    "set ID ADDR AXIS VALUE, get ID ADDR AXIS, fill ID FIFO, requests ID, faults, ping,\n"
    "capture ID AXIS V1,V2,..., waiting ID AXIS, segments ID, started ID, clears ID SELECTOR,\n"
    "reply-delay-us N, reply-jitter-us N, reply-timing; card ID followed by a fault or reply command.\n";

[[noreturn]] void bad_option(const std::string &msg) {
  std::fprintf(stderr, "qelemu: %s\n(see qelemu --help)\n", msg.c_str());
  std::exit(2);
}

std::int64_t number_option(const std::string &name, const char *text, std::int64_t lo, std::int64_t hi) {
  std::int64_t v = 0;
  if (!qelemu::parse_number(text, v) || v < lo || v > hi)
    bad_option("bad value '" + std::string(text) + "' for " + name + " (" + std::to_string(lo) + ".." +
               std::to_string(hi) + ")");
  return v;
}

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
  qelemu::Faults faults;
  bool status_given = false;
  std::string path_path;
  qelemu::PathTiming timing;
  qelemu::ReplyTiming reply;
  std::vector<CaptureFeed> captures;
  qelemu::FlashConfig flash;
};

// "[CARD/]AXIS:V1,V2,...".
CaptureFeed capture_option(const std::string &text) {
  CaptureFeed feed;
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) bad_option("--capture needs [CARD/]AXIS:V1,V2,..., not '" + text + "'");
  std::string target = text.substr(0, colon);
  const std::size_t slash = target.find('/');
  if (slash != std::string::npos) {
    feed.card = static_cast<int>(number_option("--capture card", target.substr(0, slash).c_str(), 0, 63));
    target = target.substr(slash + 1);
  }
  feed.axis = static_cast<int>(number_option("--capture axis", target.c_str(), 0, 15));
  if (!qelemu::parse_value_list(std::string_view(text).substr(colon + 1), feed.values))
    bad_option("bad capture values in '" + text + "' (32-bit numbers, comma-separated)");
  return feed;
}

// The flash image of each card: FILE with one card, FILE.ID with several.
std::string flash_file_of(const Options &o, int id) {
  if (o.flash.file.empty() || o.cards.size() == 1) return o.flash.file;
  return o.flash.file + "." + std::to_string(id);
}

Options parse_options(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    auto value = [&]() -> const char * {
      if (i + 1 >= argc) bad_option("option " + name + " needs a value");
      return argv[++i];
    };
    const qelemu::FaultCount *fc =
        name.starts_with("--") ? qelemu::find_fault_count(std::string_view(name).substr(2)) : nullptr;
    if (fc != nullptr) {
      o.faults.*(fc->count) = static_cast<int>(number_option(name, value(), 0, fc->max));
    } else if (name == "--interface") {
      o.interface = value();
      if (o.interface.empty() || o.interface.size() >= IFNAMSIZ)
        bad_option("bad interface name '" + o.interface + "'");
    } else if (name == "--card") {
      o.cards.push_back(static_cast<int>(number_option(name, value(), 0, 63)));
    } else if (name == "--axes") {
      o.axes = static_cast<int>(number_option(name, value(), 1, 16));
    } else if (name == "--model") {
      o.model = static_cast<std::uint16_t>(number_option(name, value(), 0, 0xFFFF));
    } else if (name == "--firmware") {
      o.firmware = static_cast<std::uint16_t>(number_option(name, value(), 0, 0xFFFF));
    } else if (name == "--log") {
      o.log_path = value();
    } else if (name == "--control") {
      o.control_path = value();
      if (o.control_path.empty() || o.control_path.size() >= sizeof(sockaddr_un::sun_path))
        bad_option("control socket path is empty or too long");
    } else if (name == "--pcap") {
      o.pcap_path = value();
    } else if (name == "--path") {
      o.path_path = value();
    } else if (name == "--segment-ms") {
      o.timing.segment_ms = static_cast<std::uint32_t>(number_option(name, value(), 0, 0xFFFF'FFFF));
    } else if (name == "--segment-by-velocity") {
      o.timing.by_velocity = true;
    } else if (name == "--reply-delay-us") {
      o.reply.delay_us =
          static_cast<std::uint32_t>(number_option(name, value(), 0, qelemu::kMaxReplyDelayUs));
    } else if (name == "--reply-jitter-us") {
      o.reply.jitter_us =
          static_cast<std::uint32_t>(number_option(name, value(), 0, qelemu::kMaxReplyDelayUs));
    } else if (name == "--hold-until-start") {
      o.timing.hold_until_start = true;
    } else if (name == "--capture") {
      o.captures.push_back(capture_option(value()));
    } else if (name == "--flash-signature") {
      o.flash.signature = static_cast<int>(number_option(name, value(), 16, 21));
    } else if (name == "--flash-file") {
      o.flash.file = value();
      if (o.flash.file.empty()) bad_option("--flash-file needs a file name");
    } else if (name == "--flash-busy-us") {
      o.flash.byte_busy_us = static_cast<std::uint32_t>(number_option(name, value(), 0, 60'000'000));
    } else if (name == "--flash-program-us") {
      o.flash.program_us = static_cast<std::uint32_t>(number_option(name, value(), 0, 60'000'000));
    } else if (name == "--flash-sector-erase-ms") {
      o.flash.sector_erase_us = static_cast<std::uint32_t>(number_option(name, value(), 0, 600'000) * 1000);
    } else if (name == "--flash-chip-erase-ms") {
      o.flash.chip_erase_us = static_cast<std::uint32_t>(number_option(name, value(), 0, 600'000) * 1000);
    } else if (name == "--status") {
      o.faults.status_word = static_cast<std::uint16_t>(number_option(name, value(), 0, 0xFFFF));
      o.status_given = true;
    } else if (name == "--status-count") {
      o.faults.status_count =
          static_cast<int>(number_option(name, value(), 0, std::numeric_limits<int>::max()));
    } else {
      bad_option("unknown option '" + name + "'");
    }
  }
  if (o.interface.empty()) bad_option("--interface IF is required");
  if (o.status_given && o.faults.status_count == 0) o.faults.status_count = 1;
  if (o.cards.empty()) o.cards.push_back(0);
  for (const auto &feed : o.captures) {
    if (feed.axis >= o.axes)
      bad_option("--capture: axis " + std::to_string(feed.axis) + " is not on the cards");
    if (feed.card >= 0 && std::find(o.cards.begin(), o.cards.end(), feed.card) == o.cards.end())
      bad_option("--capture: card " + std::to_string(feed.card) + " is not served");
  }
  return o;
}

// Log file (frame log, path record), flushed per line so that a test can
// follow it; '-' is standard output.
struct LogFile {
  std::FILE *f = nullptr;
  bool owned = false;
  ~LogFile() {
    if (owned && f != nullptr) std::fclose(f);
  }
  bool open(const std::string &path, const char *what) {
    if (path == "-") {
      f = stdout;
      return true;
    }
    f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
      std::fprintf(stderr, "qelemu: cannot open %s %s: %s\n", what, path.c_str(), std::strerror(errno));
      return false;
    }
    owned = true;
    return true;
  }
  std::function<void(const std::string &)> sink() const {
    std::FILE *out = f;
    return [out](const std::string &line) {
      std::fputs(line.c_str(), out);
      std::fputc('\n', out);
      std::fflush(out);
    };
  }
};

int open_packet_socket(const std::string &ifname) {
  const int ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
  if (ifindex == 0) {
    std::fprintf(stderr, "qelemu: cannot open interface %s: %s\n", ifname.c_str(), std::strerror(errno));
    return -1;
  }
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(kRequestEtherType));
  if (fd < 0) {
    std::fprintf(stderr, "qelemu: cannot open interface %s: raw socket: %s\n", ifname.c_str(),
                 std::strerror(errno));
    return -1;
  }
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(kRequestEtherType);
  addr.sll_ifindex = ifindex;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "qelemu: cannot open interface %s: bind: %s\n", ifname.c_str(),
                 std::strerror(errno));
    close(fd);
    return -1;
  }
  // Replies skip the queueing discipline: lower latency, no reordering.
  int one = 1;
  (void)setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
  return fd;
}

int open_control_socket(const std::string &path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      std::fprintf(stderr, "qelemu: control path %s exists and is not a socket\n", path.c_str());
      return -1;
    }
    unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    std::fprintf(stderr, "qelemu: control socket: %s\n", std::strerror(errno));
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "qelemu: cannot bind control socket %s: %s\n", path.c_str(), std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char **argv) {
  const Options opt = parse_options(argc, argv);

  qelemu::Emulator emu;
  for (int id : opt.cards) {
    emu.add_card(id, opt.axes, opt.model, opt.firmware);
    qelemu::FlashConfig flash = opt.flash;
    flash.file = flash_file_of(opt, id);
    try {
      emu.configure_flash(id, flash);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "qelemu: cannot load flash image %s\n", e.what());
      return 1;
    }
  }
  emu.set_faults(opt.faults);
  emu.set_path_timing(opt.timing);
  emu.set_reply_timing(opt.reply);
  for (const auto &feed : opt.captures)
    for (int id : opt.cards)
      if (feed.card < 0 || feed.card == id) emu.feed_capture(id, feed.axis, feed.values);

  LogFile log;
  if (!opt.log_path.empty()) {
    if (!log.open(opt.log_path, "log file")) return 1;
    emu.set_log(log.sink());
  }
  qelemu::PcapFile pcap;
  if (!opt.pcap_path.empty()) {
    std::string why;
    if (!pcap.open(opt.pcap_path, why)) {
      std::fprintf(stderr, "qelemu: cannot open capture file %s: %s\n", opt.pcap_path.c_str(), why.c_str());
      return 1;
    }
  }
  bool pcap_error_reported = false;
  auto record = [&](const std::uint8_t *data, std::size_t len) {
    if (pcap.is_open() && !pcap.write(data, len) && !pcap_error_reported) {
      std::fprintf(stderr, "qelemu: writing the capture file %s failed: %s\n", opt.pcap_path.c_str(),
                   std::strerror(errno));
      pcap_error_reported = true;
    }
  };
  LogFile path_record;
  if (!opt.path_path.empty()) {
    if (!path_record.open(opt.path_path, "path record")) return 1;
    emu.set_path_log(path_record.sink());
  }

  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  const int sfd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sfd < 0) {
    std::fprintf(stderr, "qelemu: signalfd: %s\n", std::strerror(errno));
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);

  const int pfd = open_packet_socket(opt.interface);
  if (pfd < 0) return 1;
  int cfd = -1;
  if (!opt.control_path.empty()) {
    cfd = open_control_socket(opt.control_path);
    if (cfd < 0) return 1;
  }

  std::printf("qelemu: serving %s\n", opt.interface.c_str());
  std::fflush(stdout);

  const auto start = std::chrono::steady_clock::now();
  std::uint64_t advanced = 0;  // card time handed to the model so far, ms
  auto sync_clock = [&] {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    const auto target = static_cast<std::uint64_t>(elapsed);
    while (advanced < target) {
      const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(target - advanced, 0x7FFFFFFF));
      emu.advance(step);
      advanced += step;
    }
  };

  // A changed flash is saved within a second, and at exit.
  constexpr int kFlashSaveMs = 1000;
  auto last_save = std::chrono::steady_clock::now();
  auto save_flash = [&](bool now) {
    if (!now && std::chrono::steady_clock::now() - last_save < std::chrono::milliseconds(kFlashSaveMs))
      return;
    last_save = std::chrono::steady_clock::now();
    const std::string errors = emu.save_flash();
    if (!errors.empty()) std::fprintf(stderr, "qelemu: saving the flash image failed: %s", errors.c_str());
  };

  std::vector<std::uint8_t> buf(65536);
  bool send_error_reported = false;
  // Every frame whose time has come goes out (at once without a reply delay).
  auto send_due = [&] {
    for (const auto &frame : emu.due(emu.clock_us())) {
      if (send(pfd, frame.data(), frame.size(), 0) < 0) {
        if (!send_error_reported)
          std::fprintf(stderr, "qelemu: send on %s: %s\n", opt.interface.c_str(), std::strerror(errno));
        send_error_reported = true;
        continue;
      }
      record(frame.data(), frame.size());
    }
  };
  // Held replies go out on time: sleep with microsecond slack, not the default 50 us.
  (void)prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  int exit_code = 0;
  for (;;) {
    pollfd fds[3] = {{pfd, POLLIN, 0}, {sfd, POLLIN, 0}, {cfd, POLLIN, 0}};
    // Sleep until a frame comes, or the next FIFO deadline, held reply or flash save.
    std::int64_t timeout_us = opt.flash.file.empty() ? -1 : std::int64_t{kFlashSaveMs} * 1000;
    if (auto d = emu.ms_to_next_deadline())
      timeout_us =
          std::min<std::int64_t>((std::int64_t{*d} + 1) * 1000, timeout_us < 0 ? 60'000'000 : timeout_us);
    if (auto r = emu.next_due_us()) {
      const std::uint64_t now = emu.clock_us();
      const std::int64_t left = *r > now ? static_cast<std::int64_t>(*r - now) : 0;
      timeout_us = timeout_us < 0 ? left : std::min(timeout_us, left);
    }
    timespec ts{static_cast<time_t>(timeout_us / 1'000'000),
                static_cast<long>(timeout_us % 1'000'000) * 1000};
    const int n = ppoll(fds, cfd >= 0 ? 3 : 2, timeout_us < 0 ? nullptr : &ts, nullptr);
    if (n < 0 && errno != EINTR) {
      std::fprintf(stderr, "qelemu: poll: %s\n", std::strerror(errno));
      exit_code = 1;
      break;
    }
    sync_clock();
    send_due();
    if (!opt.flash.file.empty()) save_flash(false);
    if (n <= 0) continue;
    if (fds[1].revents & POLLIN) break;  // SIGINT or SIGTERM
    if (fds[0].revents & POLLNVAL) {
      std::fprintf(stderr, "qelemu: interface socket failed\n");
      exit_code = 1;
      break;
    }
    if (fds[0].revents & POLLERR) {  // e.g. the link went down; reading the error clears it
      int err = 0;
      socklen_t len = sizeof err;
      (void)getsockopt(pfd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    if (fds[0].revents & POLLIN) {
      for (;;) {
        sockaddr_ll from{};
        socklen_t fromlen = sizeof from;
        const ssize_t got =
            recvfrom(pfd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
        if (got < 0) {
          if (errno == EINTR) continue;
          if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENETDOWN)
            std::fprintf(stderr, "qelemu: receive: %s\n", std::strerror(errno));
          break;
        }
        if (from.sll_pkttype == PACKET_OUTGOING) continue;
        record(buf.data(), static_cast<std::size_t>(got));
        emu.arrive(buf.data(), static_cast<std::size_t>(got), emu.clock_us());
        send_due();
      }
    }
    if (cfd >= 0 && (fds[2].revents & POLLIN)) {
      for (;;) {
        char text[512];
        sockaddr_un from{};
        socklen_t fromlen = sizeof from;
        const ssize_t got =
            recvfrom(cfd, text, sizeof text, 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
        if (got < 0) break;
        const std::string answer =
            qelemu::run_control_command(emu, std::string_view(text, static_cast<std::size_t>(got)));
        if (fromlen > sizeof(sa_family_t))
          (void)sendto(cfd, answer.data(), answer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                       fromlen);
      }
    }
  }

  if (!opt.flash.file.empty()) save_flash(true);
  close(pfd);
  if (cfd >= 0) {
    close(cfd);
    unlink(opt.control_path.c_str());
  }
  close(sfd);
  return exit_code;
}
