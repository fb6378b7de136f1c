// The Qt 6 Widgets front end: builds dialogs from their templates and serves
// the dialog logic's UI operations, carrying calls of worker threads to the
// UI thread and waiting there until they are done.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "posix_platform.h"

class QDialog;
class QFont;
class QIcon;
class QObject;
class QWidget;

namespace probix {

struct DialogTemplate;
class QtWindow;

// Dialog units to pixels for a font, as the platform computes them: the
// horizontal base unit is the rounded half of the average width of the 52
// Latin letters over 13, the vertical one the font's height.
struct DialogUnits {
  int baseX = 0;
  int baseY = 0;
  int X(int dlu) const;
  int Y(int dlu) const;
};
DialogUnits DialogUnitsFor(const QFont &font);
// The dialog font: a sans-serif face that covers the Chinese texts, at the template's size.
QFont DialogFont(const DialogTemplate &t);

class QtUi : public PosixPlatform {
 public:
  QtUi();  // needs a QApplication
  ~QtUi() override;

  int RunModal(int templateId, DialogProc &proc, UiWindow *owner) override;
  void WaitWhile(const std::function<bool()> &busy) override;

  // Runs fn on the UI thread and waits for it (at once when called there).
  void RunOnUiThread(const std::function<void()> &fn);

  // Called on the UI thread once a dialog is up; tests drive dialogs through it.
  std::function<void(int templateId, QDialog &dialog, QtWindow &window)> onShown;

 private:
  struct Call {
    const std::function<void()> *fn;
    bool done = false;
  };
  void Drain();

  std::unique_ptr<QObject> dispatcher_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Call *> calls_;
};

class QtWindow : public UiWindow {
 public:
  QtWindow(QtUi &ui, QDialog &dialog) : ui_(ui), dialog_(dialog) {}

  QWidget *Control(int id) const;
  QDialog &Dialog() { return dialog_; }
  void AddControl(int id, QWidget *widget) { controls_[id] = widget; }

  void SetIcon(int iconId) override;
  void SetText(int id, const std::string &text) override;
  std::string GetText(int id) override;
  int32_t GetInt(int id) override;
  void SetInt(int id, int32_t value) override;
  void ComboReset(int id) override;
  void ComboAdd(int id, const std::string &text) override;
  int ComboCount(int id) override;
  void ComboSelect(int id, int index) override;
  int ComboSelected(int id) override;
  void SetCheck(int id, int state) override;
  int GetCheck(int id) override;
  void Enable(int id, bool enable) override;
  bool IsEnabled(int id) override;
  void MessageBox(const std::string &text, const std::string &detail) override;
  void EndDialog(int result) override;

 private:
  QtUi &ui_;
  QDialog &dialog_;
  std::map<int, QWidget *> controls_;
};

// The program icon in all its sizes.
QIcon ProgramIcon();

}  // namespace probix
