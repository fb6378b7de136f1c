// libpcap transport.  The capture is created with immediate mode so that a
// reply is handed over the moment it arrives (without it every exchange would
// cost the whole read time-out), and it is read non-blocking with our own
// poll(), because a blocking pcap_next_ex never reports an empty read on Linux.
#include <pcap/pcap.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "link/transport.h"

namespace qel::link {
namespace {

constexpr int kSnapLen = 65536;
// The capture's ring.  With immediate mode each slot is sized for the
// snapshot length, so the default 2 MiB holds only a few dozen frames: a card
// scan (64 replies at once) beside other broadcast traffic would overflow it.
constexpr int kBufferBytes = 16 << 20;
constexpr char kFilter[] = "ether dst host FF:FF:FF:FF:FF:FF";

class PcapCapture final : public Capture {
 public:
  explicit PcapCapture(pcap_t *p) : p_(p), fd_(pcap_get_selectable_fd(p)) {}
  ~PcapCapture() override { pcap_close(p_); }
  PcapCapture(const PcapCapture &) = delete;
  PcapCapture &operator=(const PcapCapture &) = delete;

  bool Send(const std::uint8_t *data, std::size_t len) override {
    return pcap_sendpacket(p_, data, static_cast<int>(len)) == 0;
  }

  ReadResult Read(const std::uint8_t **data, std::size_t *len) override {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    for (;;) {
      pcap_pkthdr *hdr = nullptr;
      const u_char *bytes = nullptr;
      const int r = pcap_next_ex(p_, &hdr, &bytes);
      if (r == 1) {
        *data = bytes;
        *len = hdr->caplen;
        return ReadResult::kFrame;
      }
      if (r < 0) return ReadResult::kError;
      // Nothing buffered: wait on the descriptor for what is left of this read.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return ReadResult::kEmpty;
      pollfd pfd{fd_, POLLIN, 0};
      const int pr = poll(&pfd, 1, static_cast<int>(left) + 1);
      if (pr < 0 && errno != EINTR) return ReadResult::kError;
      if (pr > 0 && (pfd.revents & (POLLERR | POLLNVAL))) return ReadResult::kError;
    }
  }

  void DiscardReceived() override {
    pcap_pkthdr *hdr = nullptr;
    const u_char *bytes = nullptr;
    for (int n = 0; n < kMaxDiscardedFrames && pcap_next_ex(p_, &hdr, &bytes) == 1; ++n) {
    }
  }

 private:
  pcap_t *p_;
  int fd_;
};

class Pcap final : public Transport {
 public:
  bool List(std::vector<DeviceInfo> &out) override {
    char err[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t *all = nullptr;
    if (pcap_findalldevs(&all, err) != 0) return false;
    out.clear();
    for (pcap_if_t *d = all; d != nullptr; d = d->next) {
      out.push_back({d->name ? d->name : "", d->description ? d->description : ""});
    }
    pcap_freealldevs(all);
    return true;
  }

  bool SharedWithOtherProcesses() const override { return true; }

  std::unique_ptr<Capture> Open(const std::string &device) override {
    char err[PCAP_ERRBUF_SIZE] = {};
    pcap_t *p = pcap_create(device.c_str(), err);
    if (p == nullptr) return nullptr;
    pcap_set_snaplen(p, kSnapLen);
    pcap_set_promisc(p, 1);
    pcap_set_timeout(p, kReadTimeoutMs);
    pcap_set_immediate_mode(p, 1);
    pcap_set_buffer_size(p, kBufferBytes);
    if (pcap_activate(p) < 0 || pcap_get_selectable_fd(p) < 0) {
      pcap_close(p);
      return nullptr;
    }
    bpf_program prog{};
    if (pcap_compile(p, &prog, kFilter, 1, 0xFFFFFF) == 0) {
      pcap_setfilter(p, &prog);
      pcap_freecode(&prog);
    }
    if (pcap_setnonblock(p, 1, err) != 0) {
      pcap_close(p);
      return nullptr;
    }
    return std::make_unique<PcapCapture>(p);
  }
};

std::atomic<Transport *> g_override{nullptr};

}  // namespace

Transport &PcapTransport() {
  static Pcap pcap;  // stateless
  return pcap;
}

Transport &CurrentTransport() {
  Transport *t = g_override.load(std::memory_order_acquire);
  return t != nullptr ? *t : PcapTransport();
}

void SetTransport(Transport *t) { g_override.store(t, std::memory_order_release); }

}  // namespace qel::link
