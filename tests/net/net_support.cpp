/*
 * Reads the emulator's frame log, steers the emulator through text commands and owns card handles
 * for the network tests. A LogWindow notes the log's size and, when counted, the card's request
 * counter at construction. Frames rereads the log from that offset, keeps the card's requests and
 * replies, and polls every 5 ms until the log catches up with the counter or five seconds pass.
 * Card opens on the adapter index from a listing taken once.
 */
#include "net_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "peer_support.h"

namespace qeltest {
namespace {

const char *Env(const char *name) {
  const char *v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

// The log can trail the emulator's counters by a moment; give it this long.
constexpr auto kLogPatience = std::chrono::seconds(5);

// Reads the complete lines of the log from offset on.  A line looks like
// "12.345678 >card 03 21 43 ..." (to the card) or "... <card FF FF ..."; other
// lines are skipped.
std::vector<LoggedFrame> ReadLog(std::uint64_t offset) {
  std::vector<LoggedFrame> frames;
  const char *path = Env("QEL_EMU_LOG");
  if (path == nullptr) return frames;
  std::ifstream in(path, std::ios::binary);
  if (!in) return frames;
  in.seekg(static_cast<std::streamoff>(offset));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only text up to the last newline is parsed, so a line still being written waits for a later
  // poll; text without any newline yields no frames.
  const std::size_t complete = text.rfind('\n');
  if (complete == std::string::npos) return frames;
  std::istringstream lines(text.substr(0, complete + 1));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string time, direction;
    if (!(words >> time >> direction)) continue;
    LoggedFrame f;
    if (direction == ">card") {
      f.to_card = true;
    } else if (direction != "<card") {
      continue;
    }
    std::string hex;
    std::getline(words, hex);
    if (qelwire::ParseHex(hex, f.bytes)) frames.push_back(std::move(f));
  }
  return frames;
}

// Returns 0 when the log is unset or cannot be opened, so a window made then reads the log from
// its start.
std::uint64_t LogSize() {
  const char *path = Env("QEL_EMU_LOG");
  if (path == nullptr) return 0;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return 0;
  const auto end = in.tellg();
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

}  // namespace

bool CheckEnvironment(std::string &why) {
  if (!qelpeer::InTestNamespace(why)) return false;
  if (Env("QEL_EMU_LOG") == nullptr || Env("QEL_EMU_CONTROL") == nullptr) {
    why = "QEL_EMU_LOG and QEL_EMU_CONTROL must name the emulator's frame log and control socket";
    return false;
  }
  return true;
}

const std::vector<std::string> &AdapterNames() {
  // The first call lists the adapters and every later call reuses that listing, so each Card opens
  // with the same index even after the pair is deleted and made anew.
  static const std::vector<std::string> names = qelpeer::ListAdapters();
  return names;
}

int TestAdapter() {
  const auto &names = AdapterNames();
  const char *want = qelpeer::TestAdapterName();
  const auto it = want != nullptr ? std::find(names.begin(), names.end(), want) : names.end();
  return it != names.end() ? static_cast<int>(it - names.begin()) : -1;
}

bool IsRequestTo(const LoggedFrame &f, int card_id) {
  // A request is matched on the address at the frame's start, a reply on the address six bytes in;
  // in both, the size check comes before bytes 12 and 13 are read.
  return f.to_card && f.bytes.size() >= qelwire::kHeaderBytes && f.bytes[12] == qelwire::kRequestType[0] &&
         f.bytes[13] == qelwire::kRequestType[1] && qelwire::IsCardAddress(f.bytes.data(), card_id);
}

bool IsReplyFrom(const LoggedFrame &f, int card_id) {
  return !f.to_card && f.bytes.size() >= qelwire::kHeaderBytes && f.bytes[12] == qelwire::kReplyType[0] &&
         f.bytes[13] == qelwire::kReplyType[1] && qelwire::IsCardAddress(f.bytes.data() + 6, card_id);
}

std::string Emu(const std::string &command) { return qelpeer::EmuCommand(command); }

std::int64_t EmuParam(int card_id, int address, int axis) {
  const std::string answer =
      Emu("get " + std::to_string(card_id) + " " + std::to_string(address) + " " + std::to_string(axis));
  // An answer not starting with "ok " records a failure but still returns the number after the
  // first three characters, or 0; "ok 100000" gives 100000.
  EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
  return answer.size() > 3 ? std::strtoll(answer.c_str() + 3, nullptr, 10) : 0;
}

void EmuSetParam(int card_id, int address, int axis, std::int64_t value) {
  EXPECT_EQ(Emu("set " + std::to_string(card_id) + " " + std::to_string(address) + " " +
                std::to_string(axis) + " " + std::to_string(value)),
            "ok");
}

std::uint64_t EmuRequests(int card_id) {
  const std::string answer = Emu("requests " + std::to_string(card_id));
  EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
  return answer.size() > 3 ? std::strtoull(answer.c_str() + 3, nullptr, 10) : 0;
}

// The log offset is taken before the counter is read, so a request landing between the two is in
// the window but not in the count, which the at-least check in Frames tolerates.
LogWindow::LogWindow(int card_id, bool counted)
    : card_id_(card_id),
      counted_(counted),
      offset_(LogSize()),
      requests_at_start_(counted ? EmuRequests(card_id) : 0) {}

std::vector<LoggedFrame> LogWindow::Frames(bool expect_replies) const {
  // Example: a counter of 10 at construction and 12 now means the log must show at least 2
  // requests to this card.
  const std::uint64_t counted = counted_ ? EmuRequests(card_id_) - requests_at_start_ : 0;
  const auto deadline = std::chrono::steady_clock::now() + kLogPatience;
  for (;;) {
    std::vector<LoggedFrame> mine;
    std::uint64_t requests = 0, replies = 0;
    for (auto &f : ReadLog(offset_)) {
      if (IsRequestTo(f, card_id_)) {
        ++requests;
        mine.push_back(std::move(f));
      } else if (IsReplyFrom(f, card_id_)) {
        ++replies;
        mine.push_back(std::move(f));
      }
    }
    // Replies are awaited one per request only when expect_replies; Requests passes false, so a
    // request that draws no reply does not hold it up to the deadline.
    const bool complete = requests >= counted && (!expect_replies || replies >= requests);
    if (complete || std::chrono::steady_clock::now() > deadline) {
      // After the deadline the frames found so far are still returned, with a failure only for
      // missing requests; missing replies are not reported.
      EXPECT_GE(requests, counted) << "the frame log misses requests that the emulator counted";
      return mine;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<LoggedFrame> LogWindow::Requests() const {
  std::vector<LoggedFrame> out;
  for (auto &f : Frames(false)) {
    if (f.to_card) out.push_back(std::move(f));
  }
  return out;
}

Card::Card(int card_id) { status_ = QEL_Open(&handle_, TestAdapter(), card_id); }

// Close nulls handle_, so a handle already closed through Close is not closed again here.
Card::~Card() {
  if (handle_ != nullptr) {
    EXPECT_EQ(Close(), QEL_OK);
  }
}

std::int32_t Card::Close() {
  const std::int32_t s = QEL_Close(handle_);
  handle_ = nullptr;
  return s;
}

}  // namespace qeltest
