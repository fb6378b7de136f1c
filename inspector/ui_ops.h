// The operations the inspector's dialog logic needs from a UI framework and
// from the operating system.  The logic (CProbixDlg, CMyTip, CProbixApp) only
// talks to these interfaces and to CardLibrary, so it runs the same under the
// Qt window, under the console front end and under the test fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "qelnet.h"

namespace probix {

// One dialog's window and its controls, addressed by control ID.
// Front ends accept every call from the timing test's worker thread too: they
// carry it to the UI thread and wait there until it has been handled.
class UiWindow {
 public:
  virtual ~UiWindow() = default;

  virtual void SetIcon(int iconId) = 0;  // large and small window icon
  virtual void SetText(int id, const std::string &text) = 0;
  virtual std::string GetText(int id) = 0;
  virtual int32_t GetInt(int id) = 0;  // 0 when the text is not a number
  virtual void SetInt(int id, int32_t value) = 0;

  // Drop-down lists.
  virtual void ComboReset(int id) = 0;
  virtual void ComboAdd(int id, const std::string &text) = 0;
  virtual int ComboCount(int id) = 0;
  virtual void ComboSelect(int id, int index) = 0;
  virtual int ComboSelected(int id) = 0;  // -1 when nothing is selected

  // Check boxes: 0 unchecked, 1 checked.
  virtual void SetCheck(int id, int state) = 0;
  virtual int GetCheck(int id) = 0;

  virtual void Enable(int id, bool enable) = 0;
  virtual bool IsEnabled(int id) = 0;

  // Message box owned by this window, the program's name as caption, one OK
  // button; detail (may be empty) is shown below the text, as the reason.
  virtual void MessageBox(const std::string &text, const std::string &detail) = 0;
  virtual void EndDialog(int result) = 0;
};

// What a dialog does with its window: the framework calls these on the UI thread.
class DialogProc {
 public:
  virtual ~DialogProc() = default;
  // Returns true to let the framework set the initial focus.
  virtual bool OnInitDialog(UiWindow &window) = 0;
  // Click of a push button other than the OK (1) and Cancel (2) commands.
  virtual void OnCommand(UiWindow &window, int id) {
    (void)window;
    (void)id;
  }
  // The dialog is about to end (close box, Esc, Enter, OK or Cancel); its
  // window and controls are still there.
  virtual void OnEnding(UiWindow &window) { (void)window; }
};

// Fixed file information of a version resource.
struct FixedFileInfo {
  uint32_t signature;  // 0xFEEF04BD
  uint32_t strucVersion;
  uint32_t fileVersionMS;  // major << 16 | minor
  uint32_t fileVersionLS;  // build << 16 | revision
  uint32_t productVersionMS;
  uint32_t productVersionLS;
  uint32_t fileFlagsMask;
  uint32_t fileFlags;
  uint32_t fileOS;
  uint32_t fileType;
  uint32_t fileSubtype;
  uint32_t fileDateMS;
  uint32_t fileDateLS;
};
inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;

using QelOpenXFn = int32_t (*)(QELHandle *handle, int32_t adapter, int32_t cardID, int32_t timeoutMs,
                               int32_t promiscuous);

// Framework and operating-system services.
class UiPlatform {
 public:
  virtual ~UiPlatform() = default;

  // Builds the dialog from template templateId and runs it modally until it
  // ends; owner is the window that the dialog disables while it runs.
  virtual int RunModal(int templateId, DialogProc &proc, UiWindow *owner) = 0;

  // Starts fn on a new thread of normal priority; false when that fails.
  virtual bool StartWorker(std::function<void()> fn) = 0;
  // Blocks the UI thread while busy() is true, serving the UI calls that a
  // worker makes in the meantime (so that the worker can run to its end).
  virtual void WaitWhile(const std::function<bool()> &busy) = 0;

  // Full path of the running program ("" when unknown).
  virtual std::string ProgramPath() = 0;
  // The QELnet file that the dynamic loader resolved for this program ("" when unknown).
  virtual std::string LinkedLibraryPath() = 0;

  virtual void *LoadLibrary(const std::string &path) = 0;
  virtual void *GetProcAddress(void *library, const char *name) = 0;
  virtual void FreeLibrary(void *library) = 0;

  // Version resource of a file: its size (0 when there is none or the file
  // cannot be read), reading it, and looking up a block in it ("\\": the root
  // block, which holds the FixedFileInfo).
  virtual uint32_t GetFileVersionInfoSize(const std::string &path) = 0;
  virtual bool GetFileVersionInfo(const std::string &path, uint32_t size, void *data) = 0;
  virtual bool VerQueryValue(const void *block, uint32_t blockSize, const char *subBlock, const void **value,
                             uint32_t *length) = 0;

  virtual int64_t QueryPerformanceCounter() = 0;
  virtual int64_t QueryPerformanceFrequency() = 0;

  // Around the opening of a card: the raised right (CAP_NET_RAW) is effective
  // only in between; after it the program lowers or drops its rights.
  virtual void BeginCardOpen() {}
  virtual void EndCardOpen() {}
  // Around a scan for the cards on an adapter: the raised right is effective
  // only in between, and is lowered (never dropped) after it.
  virtual void BeginCardScan() {}
  virtual void EndCardScan() {}
};

// The QELnet functions that Probix links.
class CardLibrary {
 public:
  virtual ~CardLibrary() = default;
  virtual int32_t Open(QELHandle *handle, int32_t adapter, int32_t cardID) = 0;
  // QEL_FindNetCardN: fills at most `slots` 256-byte slots, reports the full count.
  virtual int32_t FindNetCardN(char *names, int32_t slots, int32_t *count) = 0;
  virtual int32_t Close(QELHandle handle) = 0;
  virtual int32_t SetParam16(QELHandle handle, int32_t address, uint16_t value, int32_t axis,
                             int32_t fifo) = 0;
  virtual int32_t GetParam16(QELHandle handle, int32_t address, uint16_t *value, int32_t axis) = 0;
  // QEL_StatusText: the meaning of a status, never null.
  virtual const char *StatusText(int32_t status) = 0;
  // The cards that answer on an adapter (QEL_ScanCards); a library without
  // discovery finds none.
  // The link health of a handle (QEL_GetLinkHealth); a library without it
  // has none.
  virtual int32_t GetLinkHealth(QELHandle handle, QELLinkHealth *health) {
    (void)handle;
    (void)health;
    return QEL_EINVAL;
  }
  virtual int32_t ScanCards(int32_t adapter, QELFoundCard *cards, int32_t capacity, int32_t *count) {
    (void)adapter;
    (void)cards;
    (void)capacity;
    if (count != nullptr) *count = 0;
    return QEL_OK;
  }
};

}  // namespace probix
