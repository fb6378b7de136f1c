// Adapter listing, the adapter table, opening and closing card handles, and
// what the library does when it is loaded into and unloaded from a process.
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "link/card.h"
#include "link/guard.h"
#include "params/params.h"

namespace qel::link {
namespace {

// Identification text handed out by QEL_ReserveGInfo: "QELnet " and the
// version, padded with blanks to 16 bytes.
constexpr std::size_t kIdentBytes = 16;
constexpr char kIdentPrefix[] = "QELnet " QEL_VERSION_TEXT;
static_assert(sizeof(kIdentPrefix) - 1 <= kIdentBytes, "the version must fit the identification text");
constexpr auto kIdentText = [] {
  std::array<char, kIdentBytes + 1> text{};
  for (std::size_t i = 0; i < kIdentBytes; ++i)
    text[i] = i < sizeof(kIdentPrefix) - 1 ? kIdentPrefix[i] : ' ';
  return text;
}();

struct LinkState {
  // Serialises listing, opening and closing among themselves.  Exchanges never
  // take it.
  std::mutex admin;
  // Guards the registry alone; held only for a look-up, a push or an unlink.
  std::mutex registry_lock;
  std::vector<CardRef> registry;                // newest first
  std::vector<std::shared_ptr<Adapter>> table;  // one entry per listed device, in order
};

// The state lives in static storage and is never destroyed, so that the
// unload hook can still use it whatever order the exit handlers run in; the
// unload hook gives back everything it holds on the heap.
LinkState &State() {
  alignas(LinkState) static unsigned char storage[sizeof(LinkState)];
  static LinkState *state = new (storage) LinkState;
  return *state;
}

// Copies text into a 256-byte slot, cut to 255 bytes without splitting a
// UTF-8 sequence, and zero-terminated.
void CopyToSlot(char *slot, const std::string &text) {
  std::size_t n = std::min<std::size_t>(text.size(), QEL_ADAPTER_NAME_SLOT - 1);
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(slot, text.data(), n);
  slot[n] = '\0';
}

bool AnyHandleOpen(LinkState &s) {
  std::lock_guard<std::mutex> g(s.registry_lock);
  return !s.registry.empty();
}

// Replaces the adapter list and table.  Caller holds s.admin and has made sure
// no handle is open.
std::int32_t ListAdapters(LinkState &s, std::vector<DeviceInfo> &devices) {
  s.table.clear();
  if (!CurrentTransport().List(devices)) return QEL_ELIST;
  s.table.reserve(devices.size());
  for (const DeviceInfo &d : devices) {
    auto entry = std::make_shared<Adapter>();
    entry->device = d.name;
    s.table.push_back(std::move(entry));
  }
  return QEL_OK;
}

void Unregister(LinkState &s, const QELCard *card) {
  std::lock_guard<std::mutex> g(s.registry_lock);
  auto it = std::find_if(s.registry.begin(), s.registry.end(),
                         [card](const CardRef &c) { return c.get() == card; });
  if (it != s.registry.end()) s.registry.erase(it);
}

// A serial number for a new handle: never 0, never the card scan's.
std::uint32_t NextSerial() {
  static std::atomic<std::uint32_t> last{0};
  std::uint32_t serial = 0;
  while (serial == 0 || serial == kScanSerial) serial = last.fetch_add(1, std::memory_order_relaxed) + 1;
  return serial;
}

// Opens the adapter's capture for its first user.  Caller holds s.admin.
std::int32_t TakeAdapter(Adapter &adapter) {
  std::lock_guard<FifoLock> lock(adapter.lock);
  if (adapter.open_count == 0) {
    Transport &transport = CurrentTransport();
    adapter.capture = transport.Open(adapter.device);
    if (!adapter.capture) return QEL_EHANDLE;
    std::fill(std::begin(adapter.local_counts), std::end(adapter.local_counts), CardCount{});
    adapter.other_programs = transport.SharedWithOtherProcesses();
    if (adapter.other_programs && !adapter.process_lock.Open(adapter.device)) {
      adapter.capture.reset();  // fail closed: no exchange without the card users' lock
      return QEL_ELOCK;
    }
  }
  ++adapter.open_count;
  return QEL_OK;
}

// The capture goes with the adapter's last user.  Caller holds s.admin.
std::int32_t GiveAdapter(Adapter &adapter) {
  std::lock_guard<FifoLock> lock(adapter.lock);
  if (adapter.open_count <= 0) return QEL_EHANDLE;
  if (--adapter.open_count == 0) {
    adapter.capture.reset();
    adapter.process_lock.Close();
  }
  return QEL_OK;
}

// Closes a registered card: the adapter's capture goes with its last handle.
std::int32_t CloseCard(LinkState &s, const CardRef &card) {
  if (GiveAdapter(*card->adapter) != QEL_OK) return QEL_EHANDLE;
  Unregister(s, card.get());
  return QEL_OK;
}

// The adapter entry at a position, listing the adapters first when that has
// not been done.  Caller holds s.admin.
std::shared_ptr<Adapter> AdapterAt(LinkState &s, std::int32_t position) {
  if (s.table.empty()) {
    std::vector<DeviceInfo> unused;  // the descriptions are not needed here
    ListAdapters(s, unused);
  }
  if (position < 0 || static_cast<std::size_t>(position) >= s.table.size()) return nullptr;
  return s.table[static_cast<std::size_t>(position)];
}

}  // namespace

CardRef FindCard(QELHandle handle) {
  if (handle == nullptr) return nullptr;
  LinkState &s = State();
  std::lock_guard<std::mutex> g(s.registry_lock);
  for (const CardRef &c : s.registry) {
    if (c.get() == handle) return c;
  }
  return nullptr;
}

std::string ProgramFolder(const std::string &program_path) {
  const std::size_t slash = program_path.rfind('/');
  return slash == std::string::npos ? program_path : program_path.substr(0, slash + 1);
}

std::int32_t WithAdapter(std::int32_t position, const std::function<std::int32_t(Adapter &)> &body) {
  LinkState &s = State();
  std::shared_ptr<Adapter> entry;
  {
    std::lock_guard<std::mutex> admin(s.admin);
    entry = AdapterAt(s, position);
    if (!entry) return QEL_EINVAL;
    if (const std::int32_t taken = TakeAdapter(*entry); taken != QEL_OK) return taken;
  }
  struct Give {
    LinkState &s;
    Adapter &adapter;
    ~Give() {
      std::lock_guard<std::mutex> admin(s.admin);
      GiveAdapter(adapter);
    }
  } give{s, *entry};
  return body(*entry);
}

// Closes every handle and capture; used when the library is unloaded.
void CloseAll() {
  LinkState &s = State();
  std::lock_guard<std::mutex> admin(s.admin);
  for (;;) {
    CardRef card;
    {
      std::lock_guard<std::mutex> g(s.registry_lock);
      if (s.registry.empty()) break;
      card = s.registry.front();
    }
    if (CloseCard(s, card) != QEL_OK) Unregister(s, card.get());
  }
  std::vector<CardRef>().swap(s.registry);
  std::vector<std::shared_ptr<Adapter>>().swap(s.table);
}

}  // namespace qel::link

using namespace qel::link;

namespace {

// Lists the adapters into the first `slots` slots of names and reports the
// full count: the body of both listing exports.
int32_t ListIntoSlots(char *names, std::size_t slots, int32_t *count) {
  LinkState &s = State();
  std::lock_guard<std::mutex> admin(s.admin);
  // A new listing would release the captures and locks of open handles.
  if (AnyHandleOpen(s)) return QEL_EHANDLE;
  std::vector<DeviceInfo> devices;
  const std::int32_t status = ListAdapters(s, devices);
  if (status != QEL_OK) return status;
  for (std::size_t i = 0; i < devices.size() && i < slots; ++i) {
    const DeviceInfo &d = devices[i];
    CopyToSlot(names + i * QEL_ADAPTER_NAME_SLOT, d.description.empty() ? d.name : d.description);
  }
  if (count != nullptr) *count = static_cast<int32_t>(devices.size());
  return QEL_OK;
}

}  // namespace

extern "C" QEL_API int32_t QEL_FindNetCard(char *names, int32_t *count) {
  return qel::GuardStatus([&]() -> int32_t {
    if (names == nullptr) return QEL_EINVAL;
    // The caller promised a slot for every adapter the system has.
    return ListIntoSlots(names, SIZE_MAX, count);
  });
}

extern "C" QEL_API int32_t QEL_FindNetCardN(char *names, int32_t slots, int32_t *count) {
  return qel::GuardStatus([&]() -> int32_t {
    if (slots < 0 || (names == nullptr && slots > 0)) return QEL_EINVAL;
    return ListIntoSlots(names, static_cast<std::size_t>(slots), count);
  });
}

extern "C" QEL_API int32_t QEL_Open(QELHandle *handle, int32_t adapter, int32_t cardID) {
  return OpenHandle(handle, adapter, cardID);
}

std::int32_t qel::link::OpenHandle(QELHandle *handle, std::int32_t adapter, std::int32_t cardID) {
  return qel::GuardStatus([&]() -> int32_t {
    if (handle == nullptr) return QEL_EINVAL;
    LinkState &s = State();
    std::unique_lock<std::mutex> admin(s.admin);
    std::shared_ptr<Adapter> entry = AdapterAt(s, adapter);
    if (!entry) return QEL_EINVAL;

    auto card = std::make_shared<QELCard>();
    if (const std::int32_t taken = TakeAdapter(*entry); taken != QEL_OK) return taken;
    card->card_id = cardID;
    card->adapter = entry;
    card->serial = NextSerial();
    WriteRequestAddresses(card->frame, cardID);
    {
      std::lock_guard<std::mutex> g(s.registry_lock);
      s.registry.insert(s.registry.begin(), card);
    }

    std::int64_t axes = 0;
    const int32_t status = qel::params::ReadSingle(*card, qel::reg::kAxisCount, 0, &axes);
    if (status != QEL_OK) {
      CloseCard(s, card);
      *handle = nullptr;
      return status;
    }
    card->axis_count = static_cast<std::int16_t>(axes);
    *handle = card.get();
    return QEL_OK;
  });
}

extern "C" QEL_API int32_t QEL_Close(QELHandle handle) { return CloseHandle(handle); }

std::int32_t qel::link::CloseHandle(QELHandle handle) {
  return qel::GuardStatus([&]() -> int32_t {
    LinkState &s = State();
    std::lock_guard<std::mutex> admin(s.admin);
    CardRef card = FindCard(handle);
    if (!card) return QEL_EHANDLE;
    return CloseCard(s, card);
  });
}

extern "C" QEL_API const char *QEL_ReserveGInfo(QELHandle) { return kIdentText.data(); }

// ---- Load and unload --------------------------------------------------------

namespace {

__attribute__((constructor)) void OnLoad() {
  State();  // empty adapter state
  char path[513] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = '\0';
  syslog(LOG_USER | LOG_DEBUG, "%s", ProgramFolder(path).c_str());
}

__attribute__((destructor)) void OnUnload() {
  qel::Guard<int>(0, [] {
    CloseAll();
    return 0;
  });
}

}  // namespace
