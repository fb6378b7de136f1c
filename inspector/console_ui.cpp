#include "console_ui.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "dialog_templates.h"
#include "probix_dlg.h"

namespace probix {
namespace {

// Parses a whole decimal number within [low, high].
bool ParseNumber(const std::string &text, long long low, long long high, long long &value) {
  if (text.empty() || text.size() > 12) return false;
  char *end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || v < low || v > high) return false;
  value = v;
  return true;
}

std::string WithLf(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// Controls kept in memory; every call is safe from the worker thread.
class ConsoleWindow : public UiWindow {
 public:
  ConsoleWindow(int templateId, std::FILE *err) : err_(err), controls_(InitialControls(templateId)) {}

  std::vector<std::string> Items(int id) {
    return With(id, [](ControlState &c) { return c.items; });
  }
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
    return fn(controls_[id]);
  }

  std::FILE *err_;
  std::mutex mutex_;
  std::map<int, ControlState> controls_;
  bool messageShown_ = false;
};

}  // namespace

bool ParseConsoleOptions(int argc, char **argv, ConsoleOptions &options, std::string &error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    long long v = 0;
    if (arg == "--console") continue;
    if (arg == "--adapter" && hasValue) {
      options.adapter = argv[++i];
    } else if (arg == "--card" && hasValue) {
      if (!ParseNumber(argv[++i], 0, 63, v)) {
        error = "--card wants a card ID of 0 to 63";
        return false;
      }
      options.cardId = static_cast<int>(v);
    } else if (arg == "--test" && hasValue) {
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

void ConsoleUi::WaitWhile(const std::function<bool()> &busy) {
  while (busy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int ConsoleUi::RunModal(int templateId, DialogProc &proc, UiWindow *owner) {
  (void)owner;
  ConsoleWindow window(templateId, err_);
  proc.OnInitDialog(window);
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

  // The adapter: a position in the list, or an adapter's description.
  int adapter = adapters.empty() ? -1 : 0;
  if (!options_.adapter.empty()) {
    long long v = 0;
    adapter = -1;
    if (ParseNumber(options_.adapter, 0, INT_MAX, v) && v < static_cast<long long>(adapters.size())) {
      adapter = static_cast<int>(v);
    } else {
      for (size_t i = 0; i < adapters.size(); ++i) {
        if (adapters[i] == options_.adapter) {
          adapter = static_cast<int>(i);
          break;
        }
      }
    }
    if (adapter < 0) {
      std::fprintf(err_, "Probix: no adapter '%s'\n", options_.adapter.c_str());
      exitCode_ = 2;
      proc.OnEnding(window);
      return IDCANCEL;
    }
  }
  window.ComboSelect(IDC_NETCARD, adapter);
  window.ComboSelect(IDC_CARDID, options_.cardId);

  proc.OnCommand(window, IDC_OPEN);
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
    if (auto *dlg = dynamic_cast<CProbixDlg *>(&proc)) WaitWhile([dlg] { return dlg->WorkerRunning(); });
    std::fprintf(out_, "通信次数：%d\n统计：\n%s", options_.testCount,
                 WithLf(window.GetText(IDC_RESULT)).c_str());
  }
  proc.OnEnding(window);
  std::fflush(out_);
  return IDOK;
}

}  // namespace probix
