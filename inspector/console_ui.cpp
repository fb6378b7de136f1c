/*
 * Runs the main and tip dialogs' logic without a desktop, for command-line use.
 * ParseConsoleOptions fills ConsoleOptions. RunModal then drives a DialogProc against
 * ConsoleWindow, an in-memory set of controls seeded from the dialog templates. It selects the
 * adapter and card ID, presses Open and, if asked, the timing test, and prints what the dialog
 * would show. Any MessageBox the procedure raises counts as failure, and the exit code records how
 * the run ended.
 */
#include "console_ui.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "adapters.h"
#include "dialog_templates.h"
#include "probix_dlg.h"

namespace probix {
namespace {

// Parses a whole decimal number within [low, high].
bool ParseNumber(const std::string &text, long long low, long long high, long long &value) {
  // Twelve characters cap the value at 12 digits, so it always fits a long long and strtoll cannot
  // overflow.
  if (text.empty() || text.size() > 12) return false;
  char *end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // Requiring end to reach the terminator rejects trailing text: "12a" fails. The range check
  // rejects "64" when high is 63.
  if (*end != '\0' || v < low || v > high) return false;
  value = v;
  return true;
}

// Drops the carriage return of each CRLF pair: "a\r\nb\r\n" becomes "a\nb\n". A lone '\r' is kept.
std::string WithLf(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// Controls kept in memory; every call is safe from the worker thread.
class ConsoleWindow : public UiWindow {
 public:
  // Seeds one ControlState per template control with its template text and preset combo items.
  ConsoleWindow(int templateId, std::FILE *err) : err_(err), controls_(InitialControls(templateId)) {}

  std::vector<std::string> Items(int id) {
    return With(id, [](ControlState &c) { return c.items; });
  }
  // Set by any MessageBox call; RunModal reads it after Open to tell failure from success.
  bool MessageShown() {
    std::lock_guard lock(mutex_);
    return messageShown_;
  }

  void SetIcon(int) override {}
  void SetText(int id, const std::string &text) override {
    With(id, [&](ControlState &c) { c.text = text; });
  }
  std::string GetText(int id) override {
    return With(id, [](ControlState &c) { return c.text; });
  }
  int32_t GetInt(int id) override {
    long long v = 0;
    // Text that is empty, non-numeric or out of the int32 range reads as 0.
    return ParseNumber(GetText(id), INT32_MIN, INT32_MAX, v) ? static_cast<int32_t>(v) : 0;
  }
  void SetInt(int id, int32_t value) override { SetText(id, std::to_string(value)); }
  void ComboReset(int id) override {
    With(id, [](ControlState &c) {
      c.items.clear();
      c.selected = -1;
    });
  }
  void ComboAdd(int id, const std::string &text) override {
    With(id, [&](ControlState &c) { c.items.push_back(text); });
  }
  int ComboCount(int id) override {
    return With(id, [](ControlState &c) { return static_cast<int>(c.items.size()); });
  }
  void ComboSelect(int id, int index) override {
    With(id, [&](ControlState &c) {
      // An out-of-range index clears the selection (-1) rather than clamping: index 5 on a 3-item
      // list gives -1.
      c.selected = (index >= 0 && index < static_cast<int>(c.items.size())) ? index : -1;
    });
  }
  int ComboSelected(int id) override {
    return With(id, [](ControlState &c) { return c.selected; });
  }
  void SetCheck(int id, int state) override {
    With(id, [&](ControlState &c) { c.check = state; });
  }
  int GetCheck(int id) override {
    return With(id, [](ControlState &c) { return c.check; });
  }
  void Enable(int id, bool enable) override {
    With(id, [&](ControlState &c) { c.enabled = enable; });
  }
  bool IsEnabled(int id) override {
    return With(id, [](ControlState &c) { return c.enabled; });
  }
  // One line: the message, then its reason in brackets.
  void MessageBox(const std::string &text, const std::string &detail) override {
    // Holds the same lock as the control accessors, so the flag and the output line stay
    // consistent with worker-thread calls.
    std::lock_guard lock(mutex_);
    messageShown_ = true;
    if (detail.empty())
      std::fprintf(err_, "Probix: %s\n", text.c_str());
    else
      std::fprintf(err_, "Probix: %s (%s)\n", text.c_str(), detail.c_str());
  }
  void EndDialog(int) override {}

 private:
  // Runs fn on control id under the lock and hands back what it returns.
  template <typename Fn>
  std::invoke_result_t<Fn, ControlState &> With(int id, Fn fn) {
    std::lock_guard lock(mutex_);
    // operator[] creates a default ControlState for an id the template lacks, so calls never fail
    // on unknown ids.
    return fn(controls_[id]);
  }

  std::FILE *err_;
  std::mutex mutex_;
  std::map<int, ControlState> controls_;
  bool messageShown_ = false;
};

}  // namespace

// Options are read in order, and a repeated option overwrites the earlier value. A value-taking
// option given last, with nothing after it, falls through to the unknown-or-incomplete error.
bool ParseConsoleOptions(int argc, char **argv, ConsoleOptions &options, std::string &error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    long long v = 0;
    // Already chosen by the caller to select this front end, so it is skipped here.
    if (arg == "--console") continue;
    if (arg == "--adapter" && hasValue) {
      options.adapter = argv[++i];
    } else if (arg == "--card" && hasValue) {
      // Card IDs run 0 to 63, matching the 64 preset entries of the card ID list.
      if (!ParseNumber(argv[++i], 0, 63, v)) {
        error = "--card wants a card ID of 0 to 63";
        return false;
      }
      options.cardId = static_cast<int>(v);
      options.cardGiven = true;
    } else if (arg == "--scan") {
      options.scan = true;
    } else if (arg == "--test" && hasValue) {
      // Zero is accepted as a count.
      if (!ParseNumber(argv[++i], 0, INT32_MAX, v)) {
        error = "--test wants a number of exchanges of 0 to 2147483647";
        return false;
      }
      options.runTest = true;
      options.testCount = static_cast<int32_t>(v);
    } else {
      error = "unknown or incomplete option '" + arg + "'";
      return false;
    }
  }
  return true;
}

void ConsoleUi::PrintLinkHealth(QELHandle card) {
  QELLinkHealth h{};
  // The size is filled in before the call, and any failure or missing card or library prints
  // nothing.
  h.size = sizeof h;
  if (card == nullptr || library_ == nullptr || library_->GetLinkHealth(card, &h) != QEL_OK) return;
  unsigned long long failed = 0;
  // The per-status failure counts are summed into a single total.
  for (uint64_t n : h.failedByStatus) failed += n;
  std::fprintf(
      out_,
      "链路：交换 %llu 次，失败 %llu 次；重发：无应答 %llu，校验和 %llu，序号 %llu，状态位0 %llu，状态位2 "
      "%llu；丢弃：外来帧 %llu，旧应答 %llu，帧头错 %llu\n",
      static_cast<unsigned long long>(h.exchanges), failed, static_cast<unsigned long long>(h.resendNoReply),
      static_cast<unsigned long long>(h.resendBadChecksum),
      static_cast<unsigned long long>(h.resendWrongSequence),
      static_cast<unsigned long long>(h.resendStatusBit0),
      static_cast<unsigned long long>(h.resendStatusBit2), static_cast<unsigned long long>(h.foreignFrames),
      static_cast<unsigned long long>(h.staleReplies), static_cast<unsigned long long>(h.badHeaderFrames));
  std::fprintf(out_, "往返时间：最小 %u us，中值 %u us，99%% %u us，最大 %u us\n", h.rttMinUs, h.rttMedianUs,
               h.rttP99Us, h.rttMaxUs);
}

bool ConsoleUi::ScanCards(int adapter) {
  // Room for 64 cards, the full 0–63 ID range, and 64 is passed as the capacity.
  QELFoundCard cards[64] = {};
  int32_t count = 0;
  // BeginCardScan and EndCardScan bracket the library call on both success and failure.
  BeginCardScan();
  // Without a library the scan reports QEL_EINVAL and ends with exit code 1.
  const int32_t status = library_ != nullptr ? library_->ScanCards(adapter, cards, 64, &count) : QEL_EINVAL;
  EndCardScan();
  if (status != QEL_OK) {
    std::fprintf(err_, "Probix: the scan for cards failed (status %d)\n", status);
    exitCode_ = 1;
    return false;
  }
  std::fprintf(out_, "找到的控制卡：%d\n", count);
  // The count is also capped at 64 here, so a larger reported count cannot read past the array.
  for (int32_t i = 0; i < count && i < 64; ++i)
    std::fprintf(out_, "  %d: QEL%04XE %04X\n", cards[i].cardID, static_cast<unsigned>(cards[i].model),
                 static_cast<unsigned>(cards[i].firmware));
  std::fflush(out_);
  if (count == 0) {
    std::fprintf(err_, "Probix: no card answers on this adapter\n");
    exitCode_ = 1;
    return false;
  }
  // An explicit --card wins over the scan result.
  if (!options_.cardGiven) options_.cardId = cards[0].cardID;  // the first card found
  return true;
}

// Polls every millisecond until busy turns false; used to wait for the test worker.
void ConsoleUi::WaitWhile(const std::function<bool()> &busy) {
  while (busy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int ConsoleUi::RunModal(int templateId, DialogProc &proc, UiWindow *owner) {
  (void)owner;
  ConsoleWindow window(templateId, err_);
  proc.OnInitDialog(window);
  // The tip dialog only prints its text, with CRLF turned into LF, and ends as if OK were pressed.
  if (templateId == IDD_MYTIP) {
    std::fprintf(out_, "%s", WithLf(window.GetText(IDC_TIPTEXT)).c_str());
    proc.OnEnding(window);
    return IDOK;
  }

  const std::vector<std::string> adapters = window.Items(IDC_NETCARD);
  std::fprintf(out_, "选择网卡：\n");
  for (size_t i = 0; i < adapters.size(); ++i) std::fprintf(out_, "  %zu: %s\n", i, adapters[i].c_str());
  const std::string notice = window.GetText(IDC_LIBVERSION);
  if (!notice.empty()) std::fprintf(out_, "%s\n", notice.c_str());

  // The adapter by the rule of every tool: its text in the list, else its position.
  int adapter = adapters.empty() ? -1 : 0;
  if (!options_.adapter.empty()) {
    adapter = qel::tools::FindAdapter(adapters, options_.adapter);
    if (adapter < 0) {
      std::fprintf(err_, "Probix: no adapter '%s'\n", options_.adapter.c_str());
      // Exit code 2 marks an unknown adapter, distinct from 1 for a card that fails to open.
      exitCode_ = 2;
      proc.OnEnding(window);
      return IDCANCEL;
    }
  }
  window.ComboSelect(IDC_NETCARD, adapter);
  if (options_.scan && !ScanCards(adapter)) {
    proc.OnEnding(window);
    return IDCANCEL;
  }
  // The card ID list may hold the IDs found first: select the entry of the ID.
  const std::vector<std::string> ids = window.Items(IDC_CARDID);
  // If the list holds the ID's text, its position is selected. Otherwise the ID itself is used as
  // the index, which matches the preset list "0".."63" where ID 5 sits at index 5.
  const auto entry = std::find(ids.begin(), ids.end(), std::to_string(options_.cardId));
  window.ComboSelect(IDC_CARDID,
                     entry == ids.end() ? options_.cardId : static_cast<int>(entry - ids.begin()));

  proc.OnCommand(window, IDC_OPEN);
  // The procedure reports open failure only through MessageBox, so any message shown means the
  // card did not open.
  if (window.MessageShown()) {
    exitCode_ = 1;
    proc.OnEnding(window);
    return IDCANCEL;
  }
  std::fprintf(out_, "控制卡ID：%d\n", options_.cardId);
  std::fprintf(out_, "控制卡型号：%s\n", window.GetText(IDC_MODEL).c_str());
  std::fprintf(out_, "控制卡版本：%s\n", window.GetText(IDC_VERSION).c_str());
  std::fprintf(out_, "控制卡更新日期：%s\n", window.GetText(IDC_DATE).c_str());
  std::fflush(out_);

  if (options_.runTest) {
    window.SetInt(IDC_COUNT, options_.testCount);
    proc.OnCommand(window, IDC_TEST);
    // The test may run on a worker thread; waiting here lets IDC_RESULT hold the final statistics
    // before it is read.
    if (auto *dlg = dynamic_cast<CProbixDlg *>(&proc)) WaitWhile([dlg] { return dlg->WorkerRunning(); });
    const std::string result = WithLf(window.GetText(IDC_RESULT));
    // A newline is added only when the result does not already end with one.
    std::fprintf(out_, "通信次数：%d\n统计：\n%s%s", options_.testCount, result.c_str(),
                 !result.empty() && result.back() == '\n' ? "" : "\n");
    if (auto *dlg = dynamic_cast<CProbixDlg *>(&proc)) PrintLinkHealth(dlg->m_hCard.load());
  }
  // OnEnding is called on every return path, including the early failures above.
  proc.OnEnding(window);
  std::fflush(out_);
  return IDOK;
}

}  // namespace probix
