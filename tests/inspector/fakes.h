// Fake UI, fake platform and fake card library for the inspector's dialog logic.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialog_templates.h"
#include "file_version.h"
#include "probix_dlg.h"
#include "ui_ops.h"

namespace probix::testing {

// FakeControl adds a record of every SetText value to the template's ControlState. Reset assigns
// only the ControlState base, so textHistory always starts empty.
struct FakeControl : ControlState {
  std::vector<std::string> textHistory;  // every text set, in order
};

// A dialog window.  With marshal set, calls from other threads are queued for
// the UI thread and block until it serves them, as a real window system does.
class FakeWindow : public UiWindow {
 public:
  // uiThread_ is the constructing thread, and with marshal set only that thread runs calls
  // directly. So build the window on the thread that will Pump it.
  explicit FakeWindow(int templateId, bool marshal = false)
      : templateId_(templateId), marshal_(marshal), uiThread_(std::this_thread::get_id()) {
    Reset();
  }

  // Back to the controls of a freshly built dialog.
  void Reset() {
    // Takes only mutex_, not queueMutex_, so calls that other threads queued survive a Reset and
    // later run against the fresh controls.
    std::lock_guard lock(mutex_);
    controls_.clear();
    messages_.clear();
    details_.clear();
    // The cast assigns just the ControlState part of the FakeControl that operator[] creates,
    // leaving its textHistory empty.
    for (auto &[id, state] : InitialControls(templateId_))
      static_cast<ControlState &>(controls_[id]) = std::move(state);
  }

  // Serves queued calls of other threads; returns how many were served.
  int Pump() {
    // The queue is swapped out under queueMutex_ and run without it. Each queued call takes
    // queueMutex_ itself to set its done flag, so running them under that lock would deadlock.
    std::deque<std::function<void()>> calls;
    {
      std::lock_guard lock(queueMutex_);
      calls.swap(queue_);
    }
    // Calls queued while this batch runs go into the new queue_ and wait for the next Pump.
    for (auto &call : calls) call();
    // One notify_all after the batch wakes every blocked caller, and each one rechecks its own
    // done flag.
    if (!calls.empty()) queueCv_.notify_all();
    return static_cast<int>(calls.size());
  }
  // Pumps on the test (UI) thread until done() or a generous deadline.
  bool PumpUntil(const std::function<bool()> &done) {
    // On timeout it returns false with any remaining work still queued.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Sleeps 200 µs only when nothing was served, so a busy queue is drained back to back.
      if (Pump() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  // Locks mutex_ directly instead of going through Do, so any thread may call it. An id missing
  // from the template is inserted as a default control.
  FakeControl Control(int id) {
    std::lock_guard lock(mutex_);
    return controls_[id];
  }
  std::vector<std::string> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // The detail shown with each message, in order.
  std::vector<std::string> Details() {
    std::lock_guard lock(mutex_);
    return details_;
  }
  int templateId() const { return templateId_; }
  // icon and endResult are written under mutex_ inside Do, but they are plain public fields that
  // tests read without the lock.
  int icon = 0;
  std::optional<int> endResult;
  // Counts only calls that went through the queue, that is, calls made with marshal set from a
  // thread other than uiThread_.
  std::atomic<int> callsFromOtherThreads{0};

  void SetIcon(int iconId) override {
    // Capturing by reference works because Do returns only after the lambda has run, on both of
    // its paths.
    Do([&] { icon = iconId; });
  }
  void SetText(int id, const std::string &text) override {
    Do([&] {
      controls_[id].text = text;
      controls_[id].textHistory.push_back(text);
    });
  }
  std::string GetText(int id) override {
    std::string text;
    Do([&] { text = controls_[id].text; });
    return text;
  }
  // Text that is not a whole decimal int32 reads as 0. For example, "42" gives 42, while "12x"
  // (end stops at 'x'), "" and "3000000000" (out of range) all give 0.
  int32_t GetInt(int id) override {
    int32_t value = 0;
    Do([&] {
      const std::string &t = controls_[id].text;
      char *end = nullptr;
      const long long v = std::strtoll(t.c_str(), &end, 10);
      value = (!t.empty() && *end == '\0' && v >= INT32_MIN && v <= INT32_MAX) ? static_cast<int32_t>(v) : 0;
    });
    return value;
  }
  // Goes through SetText, so integer writes also appear in textHistory.
  void SetInt(int id, int32_t value) override { SetText(id, std::to_string(value)); }
  void ComboReset(int id) override {
    Do([&] {
      controls_[id].items.clear();
      controls_[id].selected = -1;
    });
  }
  void ComboAdd(int id, const std::string &text) override {
    Do([&] { controls_[id].items.push_back(text); });
  }
  int ComboCount(int id) override {
    int n = 0;
    Do([&] { n = static_cast<int>(controls_[id].items.size()); });
    return n;
  }
  void ComboSelect(int id, int index) override {
    Do([&] {
      FakeControl &c = controls_[id];
      // An index outside the item list, such as 5 with three items, clears the selection to -1
      // rather than being ignored.
      c.selected = (index >= 0 && index < static_cast<int>(c.items.size())) ? index : -1;
    });
  }
  int ComboSelected(int id) override {
    int s = -1;
    Do([&] { s = controls_[id].selected; });
    return s;
  }
  void SetCheck(int id, int state) override {
    Do([&] { controls_[id].check = state; });
  }
  int GetCheck(int id) override {
    int s = 0;
    Do([&] { s = controls_[id].check; });
    return s;
  }
  void Enable(int id, bool enable) override {
    Do([&] { controls_[id].enabled = enable; });
  }
  bool IsEnabled(int id) override {
    bool e = false;
    Do([&] { e = controls_[id].enabled; });
    return e;
  }
  // messages_ and details_ grow in step, so Details()[i] belongs to Messages()[i].
  void MessageBox(const std::string &text, const std::string &detail) override {
    Do([&] {
      messages_.push_back(text);
      details_.push_back(detail);
    });
  }
  void EndDialog(int result) override {
    // Only records the result, with a later call overwriting an earlier one. The window's controls
    // stay usable.
    Do([&] { endResult = result; });
  }

 private:
  void Do(const std::function<void()> &fn) {
    if (!marshal_ || std::this_thread::get_id() == uiThread_) {
      std::lock_guard lock(mutex_);
      fn();
      return;
    }
    // The unique_lock is taken before the push, so the UI thread cannot run the call and notify
    // before this thread waits; wait releases the lock while blocked. fn and done live on this
    // frame, which stays blocked until the call has run. With nobody pumping, the caller never
    // returns.
    ++callsFromOtherThreads;
    bool done = false;
    std::unique_lock lock(queueMutex_);
    queue_.push_back([&] {
      {
        std::lock_guard inner(mutex_);
        fn();
      }
      std::lock_guard q(queueMutex_);
      done = true;
    });
    queueCv_.wait(lock, [&] { return done; });
  }

  int templateId_;
  bool marshal_;
  std::thread::id uiThread_;
  std::mutex mutex_;
  std::map<int, FakeControl> controls_;
  std::vector<std::string> messages_;
  std::vector<std::string> details_;
  std::mutex queueMutex_;
  std::condition_variable queueCv_;
  std::deque<std::function<void()>> queue_;
};

// A fake clock in ticks of one microsecond that the fake library advances.
struct FakeClock {
  // Starts at 1000000 ticks, one second at the frequency FakePlatform reports, and moves only when
  // the fake library's parameter calls advance it.
  std::atomic<int64_t> now{1000000};
  void Advance(int64_t us) { now += us; }
};

class FakeLibrary;

class FakePlatform : public UiPlatform {
 public:
  // mainWindow may be null, in which case WaitWhile polls with sleeps instead of pumping.
  FakePlatform(FakeClock &clock, FakeWindow *mainWindow) : clock_(clock), mainWindow_(mainWindow) {}

  // Modal runs: the dialog gets a fresh window; script runs while it is up.
  struct ModalRun {
    int templateId;
    UiWindow *owner;
    std::string tipText;
  };
  std::vector<ModalRun> modalRuns;
  std::function<void(FakeWindow &, DialogProc &)> script;

  // The dialog gets an unmarshalled window on this stack frame, driven in the order OnInitDialog,
  // script, OnEnding. The tip text is copied before the window is destroyed. The return is 1
  // whatever endResult holds.
  int RunModal(int templateId, DialogProc &proc, UiWindow *owner) override {
    FakeWindow window(templateId);
    proc.OnInitDialog(window);
    if (script) script(window, proc);
    proc.OnEnding(window);
    modalRuns.push_back({templateId, owner, window.Control(IDC_TIPTEXT).text});
    return 1;
  }

  std::atomic<int> workersStarted{0};
  bool failWorkerStart = false;
  // With failWorkerStart set, fn never runs. Started threads are detached, so tests wait through
  // WaitWhile or PumpUntil.
  bool StartWorker(std::function<void()> fn) override {
    if (failWorkerStart) return false;
    ++workersStarted;
    std::thread(std::move(fn)).detach();
    return true;
  }
  void WaitWhile(const std::function<bool()> &busy) override {
    // Pumping the main window while waiting lets a worker that marshals onto it make progress; a
    // plain sleep would leave that worker blocked and busy() true.
    if (mainWindow_ != nullptr) {
      mainWindow_->PumpUntil([&] { return !busy(); });
    } else {
      while (busy()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  std::string programPath = "/opt/probix/bin/Probix";
  std::string linkedLibraryPath;
  std::string ProgramPath() override { return programPath; }
  std::string LinkedLibraryPath() override { return linkedLibraryPath; }

  // Libraries that LoadLibrary can find, by path: whether they export QEL_OpenX.
  std::map<std::string, bool> loadable;
  int loads = 0;
  int frees = 0;
  // The handle is the address of the map's bool, which GetProcAddress reads as the export flag.
  // loads counts only paths that were found.
  void *LoadLibrary(const std::string &path) override {
    auto it = loadable.find(path);
    if (it == loadable.end()) return nullptr;
    ++loads;
    return &it->second;
  }
  void *GetProcAddress(void *library, const char *name) override;
  void FreeLibrary(void *library) override {
    // Tests can compare frees with loads; null handles are not counted.
    if (library != nullptr) ++frees;
  }

  // Version resources by path.
  std::map<std::string, FixedFileInfo> versions;
  // A known path needs exactly sizeof(FixedFileInfo) bytes; an unknown one reports 0.
  uint32_t GetFileVersionInfoSize(const std::string &path) override {
    return versions.count(path) ? sizeof(FixedFileInfo) : 0;
  }
  bool GetFileVersionInfo(const std::string &path, uint32_t size, void *data) override {
    auto it = versions.find(path);
    // A buffer smaller than the struct fails instead of receiving a partial copy.
    if (it == versions.end() || size < sizeof(FixedFileInfo)) return false;
    std::memcpy(data, &it->second, sizeof(FixedFileInfo));
    return true;
  }
  bool VerQueryValue(const void *block, uint32_t blockSize, const char *subBlock, const void **value,
                     uint32_t *length) override {
    // Delegates to probix::VerQueryValue, so the block built by GetFileVersionInfo is parsed by
    // the real query code.
    return probix::VerQueryValue(block, blockSize, subBlock, value, length);
  }

  // The counter runs in microseconds at 1 MHz. For example, one default SetParam16 adds 523 ticks,
  // read as 523 µs.
  int64_t QueryPerformanceCounter() override { return clock_.now.load(); }
  int64_t QueryPerformanceFrequency() override { return 1000000; }

 private:
  FakeClock &clock_;
  FakeWindow *mainWindow_;
};

// Packs two 16-bit fields per word. For example, MakeVersion(2, 5, 1, 7) gives fileVersionMS
// 0x00020005 and fileVersionLS 0x00010007.
inline FixedFileInfo MakeVersion(unsigned major, unsigned minor, unsigned build, unsigned revision) {
  FixedFileInfo info{};
  info.signature = kFixedFileInfoSignature;
  info.strucVersion = 0x10000;
  info.fileVersionMS = major << 16 | minor;
  info.fileVersionLS = build << 16 | revision;
  return info;
}

class FakeLibrary : public CardLibrary {
 public:
  explicit FakeLibrary(FakeClock &clock) : clock_(clock) {}

  // Adapters and listing.
  std::vector<std::string> adapters{"qelfake0", "qel0"};
  // When non-empty, rawSlots replaces adapters as the listing's content.
  std::vector<std::string> rawSlots;  // written as whole 256-byte slots, no terminator added
  int32_t findStatus = 0;
  std::vector<int32_t> findSlots;  // the slots of every listing call, in order
  // Adapters that appear after the first listing call (a count that grows).
  std::vector<std::string> appearing;

  // Opening.
  int32_t openStatus = 0;
  struct OpenCall {
    int32_t adapter, card, timeout, promiscuous;
    bool viaOpenX;
  };
  std::vector<OpenCall> opens;
  std::vector<QELHandle> closes;

  // Parameters: value per address; failures before the next success.
  std::map<int32_t, uint16_t> params{{635, 0x3412}, {511, 0x1F2B}};
  std::map<int32_t, int32_t> readStatus;  // address -> status of every read
  // Shared by writes and by reads of address 307. Each such call consumes one and returns status
  // 3.
  std::atomic<int> failNextCalls{0};
  int64_t writeCostUs = 523;
  int64_t readCostUs = 611;
  std::atomic<int> writes{0};
  std::atomic<int> reads{0};
  std::atomic<int> callsOnClosedHandle{0};
  // Holds the value of write number 65537, counted from one, so the write after 65536 earlier
  // ones. It stays -1 until that write succeeds.
  std::atomic<int> writesAt65536{-1};
  std::atomic<int> lastWritten{-1};
  // Runs inside every SetParam16 / GetParam16 call (after the call's work).
  std::function<void(bool write, int n)> onCall;

  int32_t Open(QELHandle *handle, int32_t adapter, int32_t cardID) override {
    // A plain Open is recorded with timeout and promiscuous set to -1 and viaOpenX false.
    return DoOpen(handle, adapter, cardID, -1, -1, false);
  }
  int32_t DoOpen(QELHandle *handle, int32_t adapter, int32_t cardID, int32_t timeout, int32_t promiscuous,
                 bool viaOpenX) {
    // Recorded before any check, so rejected opens appear in opens too.
    opens.push_back({adapter, cardID, timeout, promiscuous, viaOpenX});
    // On an out-of-range adapter, status 7 returns with *handle left untouched.
    if (adapter < 0 || adapter >= static_cast<int32_t>(adapters.size())) return 7;
    if (openStatus != 0) {
      *handle = nullptr;
      return openStatus;
    }
    *handle = reinterpret_cast<QELHandle>(&cards_[nextCard_++ % 8]);
    open_.store(*handle);
    return 0;
  }
  int32_t FindNetCardN(char *names, int32_t slots, int32_t *count) override {
    findSlots.push_back(slots);
    if (findStatus != 0) return findStatus;
    // A null names buffer with zero slots passes, acting as a count query.
    if (slots < 0 || (names == nullptr && slots > 0)) return 7;
    if (findSlots.size() == 2) adapters.insert(adapters.end(), appearing.begin(), appearing.end());
    const size_t n = rawSlots.empty() ? adapters.size() : rawSlots.size();
    // Writes at most slots entries but reports the full count. For example, with three adapters
    // and slots 1, only the first name is written and count is 3.
    for (size_t i = 0; i < n && i < static_cast<size_t>(slots); ++i) {
      char *slot = names + i * QEL_ADAPTER_NAME_SLOT;
      if (rawSlots.empty()) {
        std::snprintf(slot, QEL_ADAPTER_NAME_SLOT, "%s", adapters[i].c_str());
      } else {
        // Copies up to 256 bytes with no terminator; slot bytes past a shorter raw string keep
        // whatever the caller's buffer held.
        std::memcpy(slot, rawSlots[i].data(), std::min<size_t>(rawSlots[i].size(), QEL_ADAPTER_NAME_SLOT));
      }
    }
    *count = static_cast<int32_t>(n);
    return 0;
  }
  int32_t Close(QELHandle handle) override {
    closes.push_back(handle);
    // Closing a handle other than the latest is recorded but leaves open_ as it is.
    if (open_.load() == handle) open_.store(nullptr);
    return 0;
  }
  int32_t SetParam16(QELHandle handle, int32_t address, uint16_t value, int32_t axis, int32_t fifo) override {
    if (handle != open_.load()) ++callsOnClosedHandle;
    clock_.Advance(writeCostUs);
    int32_t status = 0;
    // Any address other than 307, or a nonzero axis or fifo, gives status 7. A pending
    // failNextCalls still overrides it with 3 and is consumed.
    if (address != 307 || axis != 0 || fifo != 0) status = 7;
    if (failNextCalls > 0) {
      --failNextCalls;
      status = 3;
    }
    // Failed writes are counted as well, but only successful ones update writesAt65536 and
    // lastWritten.
    const int n = ++writes;
    if (status == 0) {
      if (n == 65537) writesAt65536 = value;
      lastWritten = value;
    }
    if (onCall) onCall(true, n);
    return status;
  }
  int32_t GetParam16(QELHandle handle, int32_t address, uint16_t *value, int32_t axis) override {
    if (handle != open_.load()) ++callsOnClosedHandle;
    // Reading 307 advances the clock and counts but never writes *value.
    if (address == 307) {
      clock_.Advance(readCostUs);
      int32_t status = axis == 0 ? 0 : 7;
      if (failNextCalls > 0) {
        --failNextCalls;
        status = 3;
      }
      const int n = ++reads;
      if (onCall) onCall(false, n);
      return status;
    }
    // Other addresses neither advance the clock, count, nor consume failNextCalls. A nonzero
    // readStatus returns without writing *value; an unknown address reads 0.
    if (auto it = readStatus.find(address); it != readStatus.end() && it->second != 0) return it->second;
    *value = params.count(address) ? params[address] : 0;
    return 0;
  }
  // The cards a scan finds, in ascending ID; scanStatus fails the scan.
  std::vector<int32_t> foundCards;
  int32_t scanStatus = 0;
  std::vector<int32_t> scans;  // the adapter of each scan
  int32_t ScanCards(int32_t adapter, QELFoundCard *cards, int32_t capacity, int32_t *count) override {
    scans.push_back(adapter);
    *count = 0;
    if (scanStatus != 0) return scanStatus;
    for (int32_t id : foundCards)
      if (*count < capacity) cards[(*count)++] = QELFoundCard{id, 0x3412, 0x1F2B};
    return 0;
  }
  const char *StatusText(int32_t status) override {
    // The text is rebuilt on each call and kept in statusTexts, so tests can see which statuses
    // were looked up.
    statusTexts[status] = "text of status " + std::to_string(status);
    return statusTexts[status].c_str();
  }
  std::map<int32_t, std::string> statusTexts;

  // The most recently opened handle, or null once it has been closed.
  QELHandle OpenHandle() const { return open_.load(); }

 private:
  FakeClock &clock_;
  int cards_[8] = {};
  int nextCard_ = 0;
  std::atomic<QELHandle> open_{nullptr};
};

// The QEL_OpenX that FakePlatform hands out opens through this library.
inline FakeLibrary *g_openXLibrary = nullptr;
inline int32_t FakeOpenX(QELHandle *handle, int32_t adapter, int32_t cardID, int32_t timeoutMs,
                         int32_t promiscuous) {
  // g_openXLibrary must be set before the pointer from GetProcAddress is called.
  return g_openXLibrary->DoOpen(handle, adapter, cardID, timeoutMs, promiscuous, true);
}

inline void *FakePlatform::GetProcAddress(void *library, const char *name) {
  // library must be a handle from LoadLibrary. Any other name, or a library whose flag is false,
  // yields null.
  const bool hasOpenX = *static_cast<bool *>(library);
  if (hasOpenX && std::strcmp(name, "QEL_OpenX") == 0) return reinterpret_cast<void *>(&FakeOpenX);
  return nullptr;
}

}  // namespace probix::testing
