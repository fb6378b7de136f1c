// Dialog logic of the Probix card inspector: the main dialog CProbixDlg, the
// usage notes CMyTip and the application start-up CProbixApp.  Nothing here
// knows the UI framework; see ui_ops.h for what it needs from one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dialog_templates.h"
#include "qelnet.h"
#include "ui_ops.h"

namespace probix {

// Texts of the main dialog.
inline constexpr std::string_view kTextOpen = "打开";
inline constexpr std::string_view kTextClose = "关闭";
inline constexpr std::string_view kTextCannotOpen = "无法打开设备！";
inline constexpr std::string_view kTextTest = "测试通信时间";
inline constexpr std::string_view kTextStop = "停止";
inline constexpr std::string_view kTextTesting = "正在测试通信时间...";
// The timing test asked for while no card is open: nothing is timed.
inline constexpr std::string_view kTextNoCardOpen = "未打开控制卡，请先打开设备。";
inline constexpr std::string_view kLibraryFileName = "/libQELnet.so";

// Card parameters read and written by the inspector.
inline constexpr int32_t kParamModel = QEL_PARAM_MODEL;
inline constexpr int32_t kParamFirmware = QEL_PARAM_FIRMWARE;
inline constexpr int32_t kParamTestRegister = 307;
// Read time-out in milliseconds that QEL_OpenX is asked to use.
inline constexpr int32_t kOpenXTimeoutMs = 40;

// A drop-down list control of a dialog, reached through the dialog's window.
class CComboBox {
 public:
  void Bind(UiWindow *window, int id) {
    window_ = window;
    id_ = id;
  }
  void ResetContent() { window_->ComboReset(id_); }
  void AddString(const std::string &text) { window_->ComboAdd(id_, text); }
  int GetCount() const { return window_->ComboCount(id_); }
  void SetCurSel(int index) { window_->ComboSelect(id_, index); }
  int GetCurSel() const { return window_->ComboSelected(id_); }

 private:
  UiWindow *window_ = nullptr;
  int id_ = 0;
};

class CProbixDlg : public DialogProc {
 public:
  CProbixDlg(UiPlatform &platform, CardLibrary &library);
  ~CProbixDlg() override;
  CProbixDlg(const CProbixDlg &) = delete;
  CProbixDlg &operator=(const CProbixDlg &) = delete;

  // Runs the dialog from template 102 until it ends.
  int DoModal();

  bool OnInitDialog(UiWindow &window) override;
  void OnCommand(UiWindow &window, int id) override;
  void OnEnding(UiWindow &window) override;

  void ListNetCards();
  // Puts the card IDs that answer on the selected adapter first in the card
  // ID list (the rest follow in order) and selects the first of them.
  void OfferFoundCards();
  // The card ID of an entry of the card ID list (-1 for none).
  int32_t CardIdAt(int index) const;
  void OpenOrCloseCard();
  void ShowCardInfo();
  void StartOrStopTest();
  static unsigned TestThreadProc(CProbixDlg *dlg);
  void ShowUsageNotes();

  // True from a start of the timing test until its worker has finished.
  bool WorkerRunning() const { return m_bWorkerAlive.load(std::memory_order_acquire); }
  // Asks a running timing test to stop and waits for its worker to finish.
  void StopTestAndWait();

  UiPlatform &Platform() { return m_platform; }
  UiWindow *Window() { return m_pWnd; }

  // Fields of the dialog.  The first three are shared with the worker thread.
  std::atomic<QELHandle> m_hCard{nullptr};
  std::atomic<int32_t> m_bStop{1};
  std::atomic<int32_t> m_bTesting{0};
  int32_t m_bOldOpen = 0;
  std::string m_strLibPath;
  int m_hIcon = 0;
  CComboBox m_cbNetCard;

 private:
  void DoDataExchange(UiWindow &window);
  // Shows "无法打开设备！" with the reason as its detail.
  void SetOpenFailed(const std::string &reason);
  void SetText(int id, std::string_view text) { m_pWnd->SetText(id, std::string(text)); }

  UiPlatform &m_platform;
  CardLibrary &m_library;
  UiWindow *m_pWnd = nullptr;
  // The card ID of each entry of the card ID list, in list order (0..63
  // until a scan puts the cards found first).
  std::vector<int32_t> m_cardIds;
  // Set on the UI thread before a worker starts, cleared by the worker as
  // its very last access to the dialog: one worker at a time.
  std::atomic<bool> m_bWorkerAlive{false};
};

// Reads the file version of the card library at libPath, shows the notice in
// label 1010 and chooses the open path (m_bOldOpen, check box 1011).
void ShowLibVersion(CProbixDlg &dlg, std::string libPath);

// The usage notes dialog (template 130).
class CMyTip : public DialogProc {
 public:
  static constexpr std::string_view kClassName = "CMyTip";
  virtual std::string_view GetRuntimeClass() const { return kClassName; }
  bool OnInitDialog(UiWindow &window) override;
};

class CProbixApp {
 public:
  CProbixApp();
  virtual ~CProbixApp();
  // Runs the main dialog; returns false so that no message loop follows.
  virtual bool InitInstance(UiPlatform &platform, CardLibrary &library);

  uint32_t m_dwRestartManagerSupportFlags = 0;
  std::string m_strRegistryKey;
};

// Formatting used by the dialog, kept apart for the tests.
std::string FormatModel(uint16_t word);
std::string FormatFirmwareVersion(uint16_t word);
std::string FormatFirmwareDate(uint16_t word);
std::string FormatWriteLine(int32_t count, uint32_t elapsedMs);
std::string FormatReadLine(int32_t count, uint32_t elapsedMs);
// Text of the version part of the notice: "a.b.c.d", "a.b" or "".
std::string FormatLibVersion(const FixedFileInfo &info);
// The directory of a program path: everything before its last '/' ("" without one).
std::string ProgramDir(const std::string &programPath);

}  // namespace probix
