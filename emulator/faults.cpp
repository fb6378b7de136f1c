// Fault injection on the replies.
#include "faults.h"

#include "wire.h"

namespace qelemu {

bool FaultInjector::refuses_next() const {
  return faults.status_count > 0 && (faults.status_word & (kStatusRetry | kStatusRefused)) != 0;
}

Frame FaultInjector::foreign_frame(int id, std::uint8_t seq) {
  const unsigned kind = foreign_counter_++ % 4;
  Frame f;
  switch (kind) {
    case 0:  // other broadcast traffic, another EtherType
      f = broadcast_frame(kMinFrame, {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30}, 0x88, 0xB5);
      for (std::size_t i = 14; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i);
      break;
    case 1:  // a well-formed reply from another card, same sequence byte, wrong values
      f = build_reply((id + 1) & 0x3F, seq, 0, std::vector<std::uint16_t>(8, 0xDEAD));
      break;
    case 2:  // a stale reply from this card: other sequence byte, wrong values
      f = build_reply(id, static_cast<std::uint8_t>(seq ^ 0x5A), 0, std::vector<std::uint16_t>(8, 0xBEEF));
      break;
    default:  // ARP-like broadcast
      f = broadcast_frame(kMinFrame, {0x02, 0x00, 0x5E, 0x10, 0x20, 0x31}, 0x08, 0x06);
      break;
  }
  return f;
}

void FaultInjector::deliver(int id, std::uint8_t seq, Outcome out, std::vector<Frame> &sent) {
  Faults &ft = faults;
  for (int i = 0; i < ft.foreign_frames; ++i) sent.push_back(foreign_frame(id, seq));
  if (pending_duplicate_) {
    sent.push_back(std::move(*pending_duplicate_));
    pending_duplicate_.reset();
  }
  if (ft.status_count > 0) {
    out.status = ft.status_word;
    --ft.status_count;
  }
  bool cut = false;
  if (out.is_read && ft.short_reply > 0) {
    cut = true;
    --ft.short_reply;
  }
  Frame f = build_reply(id, seq, out.status, out.payload);
  if (cut) {
    // The value words minus the last one; no checksum, no padding.
    const std::size_t values = out.payload.size() - 1;
    f.resize(kHeaderBytes + 2 * (values - 1));
  }
  if (ft.wrong_sequence > 0) {
    f[14] = static_cast<std::uint8_t>(f[14] + 0x80);
    put16(f, 18, header_sum(f.data()));
    --ft.wrong_sequence;
  }
  if (ft.bad_checksum > 0) {
    put16(f, 18, static_cast<std::uint16_t>(header_sum(f.data()) ^ 0x5A5A));
    --ft.bad_checksum;
  }
  if (ft.late_duplicate > 0) {
    pending_duplicate_ = f;
    --ft.late_duplicate;
  }
  if (ft.drop > 0) {
    --ft.drop;
    return;
  }
  sent.push_back(std::move(f));
}

}  // namespace qelemu
