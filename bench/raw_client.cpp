/*
 * A RawClient opens one AF_PACKET socket bound to a single interface and filtered to the reply
 * EtherType. Each public call builds a sealed payload with the qelwire helpers and hands it to
 * Exchange. Exchange sends one request frame under a fresh sequence byte, waits for the matching
 * reply, and leaves it in reply_. The caller then checks the status word there and, for reads, the
 * value words. If construction failed, fd_ stays -1, every call returns false and error_ holds the
 * reason.
 */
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

namespace qelbench {
namespace {

using qelwire::GetWord;
using qelwire::kHeaderBytes;

// The replies' EtherType, for the packet socket's protocol filter.
constexpr std::uint16_t kReplyProtocol =
    static_cast<std::uint16_t>(qelwire::kReplyType[0] << 8 | qelwire::kReplyType[1]);

}  // namespace

// The card ID keeps only its low six bits, so it lies in 0..63; for example, 65 becomes 1.
RawClient::RawClient(const std::string &interface, int card_id) : card_id_(card_id & 0x3F) {
  // if_nametoindex returns 0 for an unknown name; fd_ then stays -1, so ok() reports false.
  const unsigned index = if_nametoindex(interface.c_str());
  if (index == 0) {
    error_ = "no interface " + interface;
    return;
  }
  fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kReplyProtocol));
  if (fd_ < 0) {
    error_ = std::string("packet socket: ") + std::strerror(errno);
    return;
  }
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(kReplyProtocol);
  addr.sll_ifindex = static_cast<int>(index);
  // Binding to the interface index ties the socket to that interface, so send() later needs no
  // destination address.
  if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    error_ = std::string("bind: ") + std::strerror(errno);
    // Closing the socket and resetting fd_ keeps ok() and the destructor from seeing a half-made
    // socket.
    close(fd_);
    fd_ = -1;
    return;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) close(fd_);
}

// No reply words are asked for; success needs an answer whose status word has both low bits clear.
bool RawClient::Write16(int address, int axis, std::uint16_t value) {
  std::size_t len = 0;
  return Exchange(qelwire::Seal(qelwire::kCommandWrite | 1, {qelwire::ItemHeader(address, axis), value}), 0,
                  &len) &&
         (GetWord(reply_ + qelwire::kStatusAt) & 0x3) == 0;
}

bool RawClient::Read16(int address, int axis, std::uint16_t *value) {
  std::size_t len = 0;
  // The value and its sum come back.
  if (!Exchange(qelwire::Seal(qelwire::kCommandRead | 1, {qelwire::ItemHeader(address, axis)}), 2, &len) ||
      (GetWord(reply_ + qelwire::kStatusAt) & 0x7) != 0 || len < kHeaderBytes + 4)
    return false;
  // The read counts only when the second word matches the first; on a mismatch *value is left
  // untouched.
  if (GetWord(reply_ + kHeaderBytes) != GetWord(reply_ + kHeaderBytes + 2)) return false;
  *value = GetWord(reply_ + kHeaderBytes);
  return true;
}

bool RawClient::LineWithVel3(std::int32_t vel, std::int32_t end_vel, const std::int32_t pos[3]) {
  // Each signed 32-bit value is split into low and high words, low first; for example, -2
  // (0xFFFFFFFE) gives lo 0xFFFE and hi 0xFFFF, ten words in all.
  auto lo = [](std::int32_t v) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFF); };
  auto hi = [](std::int32_t v) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) >> 16); };
  // line with velocities, three slots: vel, endVel, slots
  const qelwire::Words payload =
      qelwire::Seal(0xC003, {lo(vel), hi(vel), lo(end_vel), hi(end_vel), lo(pos[0]), hi(pos[0]), lo(pos[1]),
                             hi(pos[1]), lo(pos[2]), hi(pos[2])});
  std::size_t len = 0;
  return Exchange(payload, 0, &len, 9) &&  // card FIFO 2
         (GetWord(reply_ + qelwire::kStatusAt) & 0x3) == 0;
}

bool RawClient::Exchange(const qelwire::Words &payload, std::uint8_t reply_words, std::size_t *reply_len,
                         std::uint8_t channel) {
  if (fd_ < 0) return false;
  // seq_ is a uint8_t, so it wraps from 255 to 0.
  const qelwire::Bytes frame = qelwire::Request(card_id_, ++seq_, channel, payload, reply_words);
  if (send(fd_, frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size())) return false;
  // Only polls that come back empty count toward the limit of six, so a silent card costs about
  // 240 ms. Frames that are not the reply do not use up attempts.
  for (int empty = 0; empty < 6;) {
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, 40);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ++empty;
      continue;
    }
    // Poll has reported data, so MSG_DONTWAIT never blocks; a frame longer than the 1514-byte
    // buffer is cut short.
    const ssize_t n = recv(fd_, reply_, sizeof reply_, MSG_DONTWAIT);
    if (n < 0) continue;
    const auto len = static_cast<std::size_t>(n);
    // IsReply checks the card ID and the sequence byte, so frames from other cards and stale
    // replies are dropped and the wait goes on.
    if (!qelwire::IsReply(reply_, len, card_id_, seq_)) continue;
    *reply_len = len;
    return true;
  }
  return false;
}

}  // namespace qelbench
