// The libpcap transport on a real veth pair: the read time-out is an honest
// deadline, replies are handed over at once, and the filter passes only
// broadcast frames.  Runs only inside scripts/netns-run; the far end qel1 is
// reached in the card's namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/transport.h"
#include "peer_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The far end of the pair, as a raw socket made in the card's namespace.
class Peer {
 public:
  explicit Peer(const char *ifname) {
    fd_ = qelpeer::InCardNamespace([ifname] {
      const int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
      sockaddr_ll a{};
      a.sll_family = AF_PACKET;
      a.sll_protocol = htons(ETH_P_ALL);
      a.sll_ifindex = static_cast<int>(if_nametoindex(ifname));
      if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
      }
      return fd;
    });
  }
  ~Peer() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool Send(const Bytes &f) { return ::send(fd_, f.data(), f.size(), 0) == static_cast<ssize_t>(f.size()); }
  // Next incoming frame with this EtherType within timeout_ms.
  Bytes Receive(std::uint16_t ethertype, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::uint8_t buf[2048];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return {};
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      sockaddr_ll from{};
      socklen_t fl = sizeof from;
      const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
      if (n < 14 || from.sll_pkttype == PACKET_OUTGOING) continue;
      if (((buf[12] << 8) | buf[13]) == ethertype) return Bytes(buf, buf + n);
    }
  }

 private:
  int fd_ = -1;
};

Bytes Frame(std::uint8_t dst0, std::uint16_t ethertype, std::uint8_t tag) {
  Bytes f(64, 0);
  for (int i = 0; i < 6; ++i) f[i] = i == 0 ? dst0 : 0xFF;
  for (int i = 6; i < 12; ++i) f[i] = 0x02;
  f[12] = static_cast<std::uint8_t>(ethertype >> 8);
  f[13] = static_cast<std::uint8_t>(ethertype);
  f[14] = tag;
  return f;
}

class PcapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Refuse to touch anything but the pair made for this test.
    std::string why;
    ASSERT_TRUE(qelpeer::InTestNamespace(why)) << "run me through scripts/netns-run: " << why;
  }

  void SetUp() override {
    capture = qel::link::PcapTransport().Open("qel0");
    ASSERT_NE(capture, nullptr);
    ASSERT_TRUE(peer.ok());
    Drain();
  }

  void Drain() {
    const std::uint8_t *d = nullptr;
    std::size_t n = 0;
    while (capture->Read(&d, &n) == qel::link::ReadResult::kFrame) {
    }
  }

  std::unique_ptr<qel::link::Capture> capture;
  Peer peer{"qel1"};
};

TEST_F(PcapTest, DevicesAreListedWithTheirNames) {
  std::vector<qel::link::DeviceInfo> devices;
  ASSERT_TRUE(qel::link::PcapTransport().List(devices));
  EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [](const auto &d) { return d.name == "qel0"; }));
}

TEST_F(PcapTest, EmptyReadEndsAtItsDeadline) {
  for (int i = 0; i < 5; ++i) {
    const std::uint8_t *d = nullptr;
    std::size_t n = 0;
    const auto t0 = Clock::now();
    ASSERT_EQ(capture->Read(&d, &n), qel::link::ReadResult::kEmpty);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    EXPECT_GE(ms, 40.0);
    EXPECT_LT(ms, 400.0);  // returns at its deadline, not never
  }
}

TEST_F(PcapTest, BroadcastFramesArriveAtOnceOthersNever) {
  const std::uint8_t *d = nullptr;
  std::size_t n = 0;
  ASSERT_TRUE(peer.Send(Frame(0x00, 0xA55A, 1)));  // unicast to somebody: filtered out
  ASSERT_TRUE(peer.Send(Frame(0xFF, 0xA55A, 2)));
  const auto t0 = Clock::now();
  ASSERT_EQ(capture->Read(&d, &n), qel::link::ReadResult::kFrame);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  ASSERT_EQ(n, 64u);
  EXPECT_EQ(d[14], 2);
  // Without immediate mode the frame would wait for the block time-out (40 ms).
  EXPECT_LT(ms, 20);
  EXPECT_EQ(capture->Read(&d, &n), qel::link::ReadResult::kEmpty);
}

TEST_F(PcapTest, SentFramesLeaveExactAndAreNotReadBack) {
  Bytes req = Frame(0x03, 0xBADC, 7);
  req[6] = 0xFF;  // requests come from FF:FF:FF:FF:FF:FF
  for (int i = 20; i < 64; ++i) req[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(capture->Send(req.data(), req.size()));
  EXPECT_EQ(peer.Receive(0xBADC, 1000), req);
  const std::uint8_t *d = nullptr;
  std::size_t n = 0;
  EXPECT_EQ(capture->Read(&d, &n), qel::link::ReadResult::kEmpty);
}

}  // namespace
