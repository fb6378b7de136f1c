// Fault injection on the replies.
#include "faults.h"

#include "wire.h"

namespace qelemu {

Faults FaultInjector::card_faults(int id) const {
  const auto it = cards_.find(id);
  return it == cards_.end() ? Faults{} : it->second.faults;
}

void FaultInjector::clear() {
  faults = Faults{};
  for (auto &[id, scoped] : cards_) scoped.faults = Faults{};
}

void FaultInjector::forget_duplicates() {
  pending_duplicate_.reset();
  for (auto &[id, scoped] : cards_) scoped.pending_duplicate.reset();
}

namespace {

// The status fault that the next reply of a card takes: the card's own, else the shared one.
Faults *status_source(Faults *own, Faults &shared) {
  if (own != nullptr && own->status_count > 0) return own;
  return shared.status_count > 0 ? &shared : nullptr;
}

}  // namespace

bool FaultInjector::refuses_next(int id) const {
  const auto it = cards_.find(id);
  const Faults own = it == cards_.end() ? Faults{} : it->second.faults;
  const Faults &f = own.status_count > 0 ? own : faults;
  return f.status_count > 0 && (f.status_word & (kStatusRetry | kStatusRefused)) != 0;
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
  const auto it = cards_.find(id);
  Scoped *scoped = it == cards_.end() ? nullptr : &it->second;
  Faults *own = scoped != nullptr ? &scoped->faults : nullptr;
  // One firing of a counted fault: from the card's own count, else from the shared one.
  enum class From { kNone, kOwn, kShared };
  auto take = [&](int Faults::*count) {
    if (own != nullptr && own->*count > 0) {
      --(own->*count);
      return From::kOwn;
    }
    if (faults.*count > 0) {
      --(faults.*count);
      return From::kShared;
    }
    return From::kNone;
  };

  const int foreign = faults.foreign_frames + (own != nullptr ? own->foreign_frames : 0);
  for (int i = 0; i < foreign; ++i) sent.push_back(foreign_frame(id, seq));
  if (pending_duplicate_) {
    sent.push_back(std::move(*pending_duplicate_));
    pending_duplicate_.reset();
  }
  if (scoped != nullptr && scoped->pending_duplicate) {
    sent.push_back(std::move(*scoped->pending_duplicate));
    scoped->pending_duplicate.reset();
  }
  if (Faults *st = status_source(own, faults)) {
    out.status = st->status_word;
    --st->status_count;
  }
  const bool cut = out.is_read && take(&Faults::short_reply) != From::kNone;
  Frame f = build_reply(id, seq, out.status, out.payload);
  if (cut) {
    // The value words minus the last one; no checksum, no padding.
    const std::size_t values = out.payload.size() - 1;
    f.resize(kHeaderBytes + 2 * (values - 1));
  }
  if (take(&Faults::wrong_sequence) != From::kNone) {
    f[14] = static_cast<std::uint8_t>(f[14] + 0x80);
    put16(f, 18, header_sum(f.data()));
  }
  if (take(&Faults::bad_checksum) != From::kNone) {
    put16(f, 18, static_cast<std::uint16_t>(header_sum(f.data()) ^ 0x5A5A));
  }
  switch (take(&Faults::late_duplicate)) {
    case From::kOwn:
      scoped->pending_duplicate = f;
      break;
    case From::kShared:
      pending_duplicate_ = f;
      break;
    case From::kNone:
      break;
  }
  if (take(&Faults::drop) != From::kNone) return;
  sent.push_back(std::move(f));
}

}  // namespace qelemu
