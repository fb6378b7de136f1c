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

#include "options.h"
#include "pcap_file.h"
#include "qelemu/emulator.h"

namespace {

constexpr std::uint16_t kRequestEtherType = 0xBADC;

[[noreturn]] void bad_option(const std::string &msg) {
  std::fprintf(stderr, "qelemu: %s\n(see qelemu --help)\n", msg.c_str());
  std::exit(2);
}

using qelemu::Options;

// The flash image of each card: FILE with one card, FILE.ID with several.
std::string flash_file_of(const Options &o, int id) {
  if (o.flash.file.empty() || o.cards.size() == 1) return o.flash.file;
  return o.flash.file + "." + std::to_string(id);
}

Options parse_options(int argc, char **argv) {
  Options o;
  if (const std::string why = qelemu::ParseOptions(argc, argv, &o); !why.empty()) bad_option(why);
  if (o.help) {
    std::fputs(qelemu::UsageText().c_str(), stdout);
    std::exit(0);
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
  // Owner-only from the moment it exists: no other user may even send to it.
  const mode_t old_mask = umask(0077);
  const int bound = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  umask(old_mask);
  if (bound != 0) {
    std::fprintf(stderr, "qelemu: cannot bind control socket %s: %s\n", path.c_str(), std::strerror(errno));
    close(fd);
    return -1;
  }
  // Every datagram comes with its sender's credentials, checked before a command runs.
  const int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) {
    std::fprintf(stderr, "qelemu: control socket %s: SO_PASSCRED: %s\n", path.c_str(), std::strerror(errno));
    close(fd);
    unlink(path.c_str());
    return -1;
  }
  return fd;
}

// The sender of a control datagram as the kernel vouches for it, and whether it
// may command this emulator: its own user, or root.
bool sender_allowed(msghdr &msg) {
  for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS ||
        c->cmsg_len < CMSG_LEN(sizeof(ucred)))
      continue;
    ucred cred{};
    std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
    return cred.uid == geteuid() || cred.uid == 0;
  }
  return false;
}

// The served cards as the options describe them; false (with the reason on
// standard error) when a flash image cannot be loaded.
bool set_up_cards(qelemu::Emulator &emu, const Options &opt) {
  for (int id : opt.cards) {
    emu.add_card(id, opt.axes, opt.model, opt.firmware);
    qelemu::FlashConfig flash = opt.flash;
    flash.file = flash_file_of(opt, id);
    try {
      emu.configure_flash(id, flash);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "qelemu: cannot load flash image %s\n", e.what());
      return false;
    }
  }
  emu.set_faults(opt.faults);
  emu.set_path_timing(opt.timing);
  emu.set_virtual_clock(opt.virtual_clock);
  emu.set_reply_timing(opt.reply);
  for (const auto &feed : opt.captures)
    for (int id : opt.cards)
      if (feed.card < 0 || feed.card == id) emu.feed_capture(id, feed.axis, feed.values);
  return true;
}

// What the emulator writes besides its replies: the frame log, the capture
// file of every frame received and sent, the path record.
class Records {
 public:
  // Opens the files the options name; false (reason on standard error) when one cannot be.
  bool open(qelemu::Emulator &emu, const Options &opt) {
    pcap_path_ = opt.pcap_path;
    if (!opt.log_path.empty()) {
      if (!log_.open(opt.log_path, "log file")) return false;
      emu.set_log(log_.sink());
    }
    if (!opt.pcap_path.empty()) {
      std::string why;
      if (!pcap_.open(opt.pcap_path, why)) {
        std::fprintf(stderr, "qelemu: cannot open capture file %s: %s\n", opt.pcap_path.c_str(), why.c_str());
        return false;
      }
    }
    if (!opt.path_path.empty()) {
      if (!path_record_.open(opt.path_path, "path record")) return false;
      emu.set_path_log(path_record_.sink());
    }
    if (!opt.motion_path.empty()) {
      if (!motion_log_.open(opt.motion_path, "motion log")) return false;
      emu.set_motion_log(motion_log_.sink());
    }
    return true;
  }

  // One frame into the capture file; the first failure is reported once.
  void record(const std::uint8_t *data, std::size_t len) {
    if (pcap_.is_open() && !pcap_.write(data, len) && !pcap_error_reported_) {
      std::fprintf(stderr, "qelemu: writing the capture file %s failed: %s\n", pcap_path_.c_str(),
                   std::strerror(errno));
      pcap_error_reported_ = true;
    }
  }

 private:
  LogFile log_;
  qelemu::PcapFile pcap_;
  std::string pcap_path_;
  bool pcap_error_reported_ = false;
  LogFile path_record_;
  LogFile motion_log_;
};

// SIGINT and SIGTERM as a descriptor to poll (SIGPIPE ignored); -1 (reason on
// standard error) when it cannot be made.
int open_signal_fd() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  const int sfd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sfd < 0) {
    std::fprintf(stderr, "qelemu: signalfd: %s\n", std::strerror(errno));
    return -1;
  }
  signal(SIGPIPE, SIG_IGN);
  return sfd;
}

// The card's clock: the model is advanced by the wall-clock time passed since
// start; or, with the virtual clock, card time stands still while requests
// come (the model lets it run while a host waits for FIFO room) and, once
// they have stopped for kQuietMs, runs on to the end of what is queued, a
// chunk per turn of the main loop so that control commands are still served.
class CardClock {
 public:
  static constexpr int kQuietMs = 500;
  static constexpr std::uint64_t kChunkMs = 5000;
  explicit CardClock(bool virtual_clock) : virtual_(virtual_clock) {}

  bool is_virtual() const { return virtual_; }
  void frame_came() { last_frame_ = std::chrono::steady_clock::now(); }

  // Microseconds until the virtual clock runs on (0: now), or nothing.
  std::optional<std::int64_t> virtual_wait_us(const qelemu::Emulator &emu) const {
    if (!virtual_ || !emu.ms_to_next_deadline()) return std::nullopt;
    const auto quiet_end = last_frame_ + std::chrono::milliseconds(kQuietMs);
    const auto now = std::chrono::steady_clock::now();
    if (now >= quiet_end) return 0;
    return std::chrono::duration_cast<std::chrono::microseconds>(quiet_end - now).count() + 1;
  }

  void sync(qelemu::Emulator &emu) {
    if (virtual_) {
      if (std::chrono::steady_clock::now() - last_frame_ >= std::chrono::milliseconds(kQuietMs))
        (void)emu.settle(kChunkMs);
      return;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
            .count();
    const auto target = static_cast<std::uint64_t>(elapsed);
    while (advanced_ < target) {
      const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(target - advanced_, 0x7FFFFFFF));
      emu.advance(step);
      advanced_ += step;
    }
  }

 private:
  const bool virtual_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_frame_ = start_;
  std::uint64_t advanced_ = 0;  // card time handed to the model so far, ms
};

// A changed flash is saved within a second, and at exit; nothing without --flash-file.
class FlashSaver {
 public:
  static constexpr int kSaveMs = 1000;
  explicit FlashSaver(bool enabled) : enabled_(enabled) {}
  bool enabled() const { return enabled_; }
  void save(qelemu::Emulator &emu, bool now) {
    if (!enabled_) return;
    if (!now && std::chrono::steady_clock::now() - last_save_ < std::chrono::milliseconds(kSaveMs)) return;
    last_save_ = std::chrono::steady_clock::now();
    const std::string errors = emu.save_flash();
    if (!errors.empty()) std::fprintf(stderr, "qelemu: saving the flash image failed: %s", errors.c_str());
  }

 private:
  bool enabled_;
  std::chrono::steady_clock::time_point last_save_ = std::chrono::steady_clock::now();
};

// The poll time-out in microseconds: the model's next deadline or held
// reply, the flash save period, or none (-1).
std::int64_t poll_timeout_us(const qelemu::Emulator &emu, const FlashSaver &flash, const CardClock &clock) {
  std::int64_t timeout = flash.enabled() ? std::int64_t{FlashSaver::kSaveMs} * 1000 : -1;
  if (auto v = clock.virtual_wait_us(emu))
    timeout = std::min<std::int64_t>(*v, timeout < 0 ? 60'000'000 : timeout);
  else if (auto d = emu.ms_to_next_deadline(); d && !clock.is_virtual())
    timeout = std::min<std::int64_t>((std::int64_t{*d} + 1) * 1000, timeout < 0 ? 60'000'000 : timeout);
  if (auto r = emu.next_due_us()) {
    const std::uint64_t now = emu.clock_us();
    const std::int64_t left = *r > now ? static_cast<std::int64_t>(*r - now) : 0;
    timeout = timeout < 0 ? left : std::min(timeout, left);
  }
  return timeout;
}

// The frames waiting on the interface: each one recorded, handed to the model
// and its replies sent (and recorded).
class FrameInput {
 public:
  FrameInput(int fd, const std::string &interface, Records &records)
      : fd_(fd), interface_(interface), records_(records), buf_(65536) {}

  void serve(qelemu::Emulator &emu) {
    for (;;) {
      sockaddr_ll from{};
      socklen_t fromlen = sizeof from;
      const ssize_t got =
          recvfrom(fd_, buf_.data(), buf_.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENETDOWN)
          std::fprintf(stderr, "qelemu: receive: %s\n", std::strerror(errno));
        return;
      }
      if (from.sll_pkttype == PACKET_OUTGOING) continue;
      records_.record(buf_.data(), static_cast<std::size_t>(got));
      emu.arrive(buf_.data(), static_cast<std::size_t>(got), emu.clock_us());
      send_due(emu);
    }
  }

  // Every reply whose time has come goes out (at once without a reply delay).
  void send_due(qelemu::Emulator &emu) {
    for (const auto &frame : emu.due(emu.clock_us())) send_reply(frame);
  }

  // A pending socket error (the link went down, say): reading it clears it.
  void clear_error() {
    int err = 0;
    socklen_t len = sizeof err;
    (void)getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
  }

 private:
  void send_reply(const std::vector<std::uint8_t> &frame) {
    if (send(fd_, frame.data(), frame.size(), 0) < 0) {
      if (!send_error_reported_)
        std::fprintf(stderr, "qelemu: send on %s: %s\n", interface_.c_str(), std::strerror(errno));
      send_error_reported_ = true;
      return;
    }
    records_.record(frame.data(), frame.size());
  }

  int fd_;
  const std::string &interface_;
  Records &records_;
  std::vector<std::uint8_t> buf_;
  bool send_error_reported_ = false;
};

// The longest control command; a longer datagram is refused whole, never run cut short.
constexpr std::size_t kControlBytes = 512;

// The control commands waiting on the control socket, each answered to its sender.
void serve_control(int cfd, qelemu::Emulator &emu) {
  for (;;) {
    char text[kControlBytes];
    sockaddr_un from{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec iov{text, sizeof text};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(cfd, &msg, MSG_CMSG_CLOEXEC);
    if (got < 0) return;
    const socklen_t fromlen = msg.msg_namelen;
    std::string answer;
    if (!sender_allowed(msg))
      answer = "error: refused: commands come from this emulator's own user or root only";
    else if ((msg.msg_flags & MSG_TRUNC) != 0)
      answer = "error: refused: a command is at most " + std::to_string(kControlBytes) + " bytes";
    else
      answer = qelemu::run_control_command(emu, std::string_view(text, static_cast<std::size_t>(got)));
    if (fromlen > sizeof(sa_family_t))
      (void)sendto(cfd, answer.data(), answer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                   fromlen);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const Options opt = parse_options(argc, argv);

  qelemu::Emulator emu;
  if (!set_up_cards(emu, opt)) return 1;
  Records records;
  if (!records.open(emu, opt)) return 1;
  const int sfd = open_signal_fd();
  if (sfd < 0) return 1;
  const int pfd = open_packet_socket(opt.interface);
  if (pfd < 0) return 1;
  int cfd = -1;
  if (!opt.control_path.empty()) {
    cfd = open_control_socket(opt.control_path);
    if (cfd < 0) return 1;
  }

  std::printf("qelemu: serving %s\n", opt.interface.c_str());
  std::fflush(stdout);

  CardClock clock(opt.virtual_clock);
  FlashSaver flash(!opt.flash.file.empty());
  FrameInput frames(pfd, opt.interface, records);
  // Held replies go out on time: sleep with microsecond slack, not the default 50 us.
  (void)prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  int exit_code = 0;
  for (;;) {
    pollfd fds[3] = {{pfd, POLLIN, 0}, {sfd, POLLIN, 0}, {cfd, POLLIN, 0}};
    const std::int64_t timeout_us = poll_timeout_us(emu, flash, clock);
    const timespec ts{static_cast<time_t>(timeout_us / 1'000'000),
                      static_cast<long>(timeout_us % 1'000'000) * 1000};
    const int n = ppoll(fds, cfd >= 0 ? 3 : 2, timeout_us < 0 ? nullptr : &ts, nullptr);
    if (n < 0 && errno != EINTR) {
      std::fprintf(stderr, "qelemu: poll: %s\n", std::strerror(errno));
      exit_code = 1;
      break;
    }
    clock.sync(emu);
    frames.send_due(emu);
    flash.save(emu, false);
    if (n <= 0) continue;
    if (fds[1].revents & POLLIN) break;  // SIGINT or SIGTERM
    if (fds[0].revents & POLLNVAL) {
      std::fprintf(stderr, "qelemu: interface socket failed\n");
      exit_code = 1;
      break;
    }
    if (fds[0].revents & POLLERR) frames.clear_error();
    if (fds[0].revents & POLLIN) {
      clock.frame_came();
      frames.serve(emu);
    }
    if (cfd >= 0 && (fds[2].revents & POLLIN)) serve_control(cfd, emu);
  }

  flash.save(emu, true);
  close(pfd);
  if (cfd >= 0) {
    close(cfd);
    unlink(opt.control_path.c_str());
  }
  close(sfd);
  return exit_code;
}
