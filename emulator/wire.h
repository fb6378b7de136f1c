// The wire: request frames in, reply frames out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "card.h"

namespace qelemu {

constexpr std::size_t kHeaderBytes = 20;
constexpr std::size_t kMinFrame = 64;

std::uint16_t get16(const std::uint8_t *p);
void put16(Frame &f, std::size_t at, std::uint16_t v);
std::uint16_t header_sum(const std::uint8_t *p);

// A zeroed frame of `size` bytes to the broadcast address from `src`.
Frame broadcast_frame(std::size_t size, const std::array<std::uint8_t, 6> &src, std::uint8_t type_hi,
                      std::uint8_t type_lo);

// The request in a frame addressed to a card ID 0..63, or nothing when a card
// stays silent: too short, another EtherType or address, a wrong header
// checksum (not even the sequence byte can be trusted), or a frame shorter
// than its length word says. Bytes after the payload carry no meaning.
std::optional<Request> parse_request(const std::uint8_t *data, std::size_t len);

// True for a frame with the request EtherType (the frame log shows those).
bool is_request_frame(const std::uint8_t *data, std::size_t len);

// The reply to `seq` from card `id`: broadcast destination, EtherType A5 5A,
// status word, header checksum, payload, zero-padded to 64 bytes.
Frame build_reply(int id, std::uint8_t seq, std::uint16_t status, const std::vector<std::uint16_t> &payload);

}  // namespace qelemu
