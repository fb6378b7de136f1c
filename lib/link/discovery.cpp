// Card discovery: the identifying read sent to every card ID of an adapter at
// once, the replies collected for one read time-out and matched by card ID
// and sequence byte, and one more round for the IDs that gave no usable reply.
#include <array>
#include <chrono>
#include <memory>

#include "link/card.h"
#include "link/exchange.h"
#include "link/guard.h"
#include "link/registers.h"
#include "link/request.h"
#include "params/params.h"

namespace qel::link {
namespace {

constexpr int kScanRounds = 2;  // the second asks the IDs that gave no usable reply
// The identifying read: model and firmware words of axis 0, in this order.
constexpr std::uint16_t kIdentityParams[] = {reg::kModel.number, reg::kFirmware.number};
constexpr std::size_t kIdentityWords = std::size(kIdentityParams);
// A round collects replies until the line has been quiet for one read
// time-out; traffic that never stops (a flood of foreign frames) ends it at
// this bound, or after this many frames.
constexpr int kMaxRoundMs = 500;
constexpr int kMaxFramesPerRound = 64 * 1024;

enum class Probe { kPending, kFound, kRefused };

struct Scan {
  std::array<Probe, kCardIds> state{};
  std::array<QELFoundCard, kCardIds> found{};
  // The request frame of each card ID, built once: a repeat sends it unchanged.
  std::unique_ptr<QELCard[]> requests = std::make_unique<QELCard[]>(kCardIds);
  std::array<std::size_t, kCardIds> lengths{};

  int pending() const {
    int n = 0;
    for (const Probe p : state) n += p == Probe::kPending;
    return n;
  }
};

// Builds the request of every card ID with the card's next sequence byte
// (adapter held), so that no handle's exchange carries the byte of a late
// reply to the scan, and the scan takes no reply of another exchange.
void BuildRequests(Adapter &adapter, Scan &scan) {
  const std::shared_ptr<Adapter> unowned(std::shared_ptr<Adapter>{}, &adapter);
  for (int id = 0; id < kCardIds; ++id) {
    QELCard &card = scan.requests[id];
    card.card_id = id;
    card.adapter = unowned;
    card.serial = kScanSerial;
    WriteRequestAddresses(card.frame, id);
    Request rq(card, Payload::kParameter, static_cast<std::uint16_t>(kCommandRead | kIdentityWords));
    for (const std::uint16_t address : kIdentityParams) rq.Put(params::ItemHeaderWord(address, 0, 1));
    scan.lengths[static_cast<std::size_t>(id)] = rq.Finish(kChannelImmediate, kIdentityWords + 1);
  }
}

// Checks one received frame as the reply to one of the scan's requests and
// records what it says.  Anything else is dropped.
void TakeFrame(Scan &scan, const std::uint8_t *data, std::size_t len) {
  if (len < kHeaderBytes) return;
  const int id = data[kSourceAt] & kCardIdMask;
  Probe &probe = scan.state[static_cast<std::size_t>(id)];
  const std::uint8_t sequence = scan.requests[id].frame[kSequenceAt];
  if (probe != Probe::kPending || CheckReply(data, len, id, sequence) >= 0) return;
  // The status bits a parameter read examines: bit 1 ends it, bits 0 and 2
  // have it sent again.
  const std::uint16_t status = GetWord(data + kStatusAt) & kParamReadRules.status_bits;
  if (status & kStatusRefused) {
    probe = Probe::kRefused;  // not asked again
    return;
  }
  if (status != 0) return;  // asked again in the next round
  const std::uint8_t *values = data + kHeaderBytes;
  if (len - kHeaderBytes < 2 * (kIdentityWords + 1)) return;
  if (WordSum(values, kIdentityWords) != GetWord(values + 2 * kIdentityWords)) return;
  scan.found[static_cast<std::size_t>(id)] = {id, GetWord(values), GetWord(values + 2)};
  probe = Probe::kFound;
}

// One round: every pending ID asked, then the replies collected until each
// has answered or a read stays empty for a whole read time-out.
std::int32_t Round(Capture &capture, Scan &scan) {
  for (int id = 0; id < kCardIds; ++id) {
    if (scan.state[static_cast<std::size_t>(id)] != Probe::kPending) continue;
    if (!capture.Send(scan.requests[id].frame, scan.lengths[static_cast<std::size_t>(id)])) return QEL_ESEND;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kMaxRoundMs);
  int errors = 0;
  for (int frames = 0; frames < kMaxFramesPerRound && scan.pending() > 0; ++frames) {
    const std::uint8_t *data = nullptr;
    std::size_t len = 0;
    const ReadResult r = capture.Read(&data, &len);
    if (r == ReadResult::kEmpty) break;
    if (r == ReadResult::kError) {
      if (++errors > kMaxReadErrors) break;
      continue;
    }
    errors = 0;
    TakeFrame(scan, data, len);
    if (Clock::now() >= deadline) break;
  }
  return QEL_OK;
}

std::int32_t ScanAdapter(Adapter &adapter, Scan &scan) {
  return LockedAdapter(adapter, [&]() -> std::int32_t {
    BuildRequests(adapter, scan);
    std::int32_t status = QEL_OK;
    for (int round = 0; round < kScanRounds && status == QEL_OK && scan.pending() > 0; ++round)
      status = Round(*adapter.capture, scan);
    adapter.capture->DiscardReceived();  // late replies stay out of the next exchange
    return status;
  });
}

}  // namespace
}  // namespace qel::link

using namespace qel::link;

extern "C" QEL_API int32_t QEL_ScanCards(int32_t adapter, QELFoundCard *cards, int32_t capacity,
                                         int32_t *count) {
  return qel::GuardStatus([&]() -> int32_t {
    if (count == nullptr || capacity < 0 || (cards == nullptr && capacity > 0)) return QEL_EINVAL;
    *count = 0;
    Scan scan;
    const std::int32_t status = WithAdapter(adapter, [&](Adapter &a) { return ScanAdapter(a, scan); });
    if (status != QEL_OK) return status;
    int32_t n = 0;
    for (std::size_t id = 0; id < scan.found.size(); ++id) {
      if (scan.state[id] != Probe::kFound) continue;
      if (n < capacity) cards[n] = scan.found[id];
      ++n;
    }
    *count = n;
    return n > capacity ? QEL_ERANGE : QEL_OK;
  });
}
