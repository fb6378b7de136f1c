#include "raw_client.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "peer_support.h"

namespace qelbench {
namespace {

constexpr std::uint16_t kReplyType = 0xA55A;
constexpr std::size_t kHeader = 20;

void Put16(std::uint8_t *p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t Get16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint16_t Sum16(const std::uint8_t *p, std::size_t words) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < words; ++i) sum += Get16(p + 2 * i);
  return static_cast<std::uint16_t>(sum);
}

std::uint16_t ItemHeader(int axis, int address) {
  return static_cast<std::uint16_t>(((axis & 0xF) << 10) | (address & 0x3FF));
}

}  // namespace

RawClient::RawClient(const std::string &interface, int card_id) : card_id_(card_id & 0x3F) {
  const unsigned index = if_nametoindex(interface.c_str());
  if (index == 0) {
    error_ = "no interface " + interface;
    return;
  }
  fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kReplyType));
  if (fd_ < 0) {
    error_ = std::string("packet socket: ") + std::strerror(errno);
    return;
  }
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(kReplyType);
  addr.sll_ifindex = static_cast<int>(index);
  if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    error_ = std::string("bind: ") + std::strerror(errno);
    close(fd_);
    fd_ = -1;
    return;
  }
  // Request header bytes 0-13 never change.
  frame_[0] = static_cast<std::uint8_t>(card_id_);
  std::memcpy(frame_ + 1, qelpeer::kCardAddressTail, 5);
  std::memset(frame_ + 6, 0xFF, 6);
  frame_[12] = 0xBA;
  frame_[13] = 0xDC;
}

RawClient::~RawClient() {
  if (fd_ >= 0) close(fd_);
}

void RawClient::FinishRequest(std::initializer_list<std::uint16_t> body, std::uint8_t reply_words,
                              std::uint8_t channel) {
  // Payload: the body's word count, the body, the sum of the body's words.
  std::memset(frame_ + kHeader, 0, sizeof frame_ - kHeader);
  std::uint8_t *p = frame_ + kHeader;
  Put16(p, static_cast<std::uint16_t>(body.size()));
  std::uint16_t sum = 0;
  for (const std::uint16_t w : body) {
    Put16(p += 2, w);
    sum = static_cast<std::uint16_t>(sum + w);
  }
  Put16(p + 2, sum);
  frame_[14] = ++seq_;
  frame_[15] = channel;
  frame_[16] = static_cast<std::uint8_t>(body.size() + 2);
  frame_[17] = reply_words;
  Put16(frame_ + 18, Sum16(frame_, 9));
}

bool RawClient::Write16(int address, int axis, std::uint16_t value) {
  // marker, command word (write, one item), item header, value
  FinishRequest({0xFFA5, 0x4001, ItemHeader(axis, address), value}, 0);
  std::size_t len = 0;
  return Exchange(&len) && (Get16(reply_ + 16) & 0x3) == 0;
}

bool RawClient::Read16(int address, int axis, std::uint16_t *value) {
  // marker, command word (read, one item), item header
  FinishRequest({0xFFA5, 0x0001, ItemHeader(axis, address)}, 2);  // the value and its sum come back
  std::size_t len = 0;
  if (!Exchange(&len) || (Get16(reply_ + 16) & 0x7) != 0 || len < kHeader + 4) return false;
  if (Get16(reply_ + kHeader) != Get16(reply_ + kHeader + 2)) return false;
  *value = Get16(reply_ + kHeader);
  return true;
}

bool RawClient::LineWithVel3(std::int32_t vel, std::int32_t end_vel, const std::int32_t pos[3]) {
  auto lo = [](std::int32_t v) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFF); };
  auto hi = [](std::int32_t v) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) >> 16); };
  // marker, command word (line with velocities, three slots), vel, endVel, slots
  FinishRequest({0xFFA5, 0xC003, lo(vel), hi(vel), lo(end_vel), hi(end_vel), lo(pos[0]), hi(pos[0]),
                 lo(pos[1]), hi(pos[1]), lo(pos[2]), hi(pos[2])},
                0, 9);  // card FIFO 2
  std::size_t len = 0;
  return Exchange(&len) && (Get16(reply_ + 16) & 0x3) == 0;
}

bool RawClient::Exchange(std::size_t *reply_len) {
  if (fd_ < 0) return false;
  if (send(fd_, frame_, sizeof frame_, 0) != static_cast<ssize_t>(sizeof frame_)) return false;
  for (int empty = 0; empty < 6;) {
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, 40);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ++empty;
      continue;
    }
    const ssize_t n = recv(fd_, reply_, sizeof reply_, MSG_DONTWAIT);
    if (n < static_cast<ssize_t>(kHeader)) continue;
    const auto len = static_cast<std::size_t>(n);
    static constexpr std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (reply_[12] != 0xA5 || reply_[13] != 0x5A || reply_[14] != seq_) continue;
    if (std::memcmp(reply_, kBroadcast, 6) != 0 || !qelpeer::IsCardAddress(reply_ + 6, card_id_)) continue;
    if (Sum16(reply_, 9) != Get16(reply_ + 18)) continue;
    *reply_len = len;
    return true;
  }
  return false;
}

}  // namespace qelbench
