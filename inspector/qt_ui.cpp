/*
 * Builds Qt dialogs from dialog templates and carries out the UiWindow operations on their
 * widgets. RunModal turns the template's dialog units into pixels for the dialog font, creates one
 * widget per control, and registers each control that has an ID in a QtWindow. It then calls the
 * logic's OnInitDialog and runs the dialog with exec. Every QtWindow operation goes through
 * QtUi::RunOnUiThread. On the UI thread the operation runs at once; from a worker it queues a
 * Call, posts Drain to the dispatcher object and blocks until Drain marks the call done. WaitWhile
 * lets the blocked UI thread serve those queued calls itself.
 */
#include "qt_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <climits>
#include <cmath>

#include "dialog_templates.h"

namespace probix {
namespace {

// Dynamic property that holds a control's text as last set (template text first, CR LF kept);
// GetText returns it for controls that are neither edits nor drop-down lists.
const char *const kTextProperty = "probixText";

QString FromUtf8(const std::string &text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The dialog texts break lines with CR LF; Qt wants LF alone.
QString DisplayText(const std::string &text) {
  QString s = FromUtf8(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

// The dialog built from a template.  OK and Cancel end it; Enter ends it as
// OK unless the focus is on a push button, as the framework's default
// handling does; the dialog logic hears of the end before the window goes.
class TemplateDialog : public QDialog {
 public:
  TemplateDialog(QWidget *parent, DialogProc &proc) : QDialog(parent), proc_(proc) {}
  void SetWindow(QtWindow *window) { window_ = window; }

  // ending_ is set before OnEnding runs, so a done reached again (from inside OnEnding or later)
  // goes straight to QDialog::done without a second OnEnding.
  void done(int result) override {
    if (!ending_ && window_ != nullptr) {
      ending_ = true;
      proc_.OnEnding(*window_);
    }
    QDialog::done(result);
  }

 protected:
  // Only plain Enter is taken over here; Enter with modifiers, or with a push button focused,
  // falls through to QDialog's own handling.
  void keyPressEvent(QKeyEvent *event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier &&
        qobject_cast<QPushButton *>(focusWidget()) == nullptr) {
      accept();
      return;
    }
    QDialog::keyPressEvent(event);
  }

 private:
  DialogProc &proc_;
  QtWindow *window_ = nullptr;
  bool ending_ = false;
};

}  // namespace

// Dialog units to pixels, rounded: with baseX 7, 40 units give 40*7/4 = 70 px; with baseY 16, 14
// units give 14*16/8 = 28 px.
int DialogUnits::X(int dlu) const { return static_cast<int>(std::lround(dlu * baseX / 4.0)); }
int DialogUnits::Y(int dlu) const { return static_cast<int>(std::lround(dlu * baseY / 8.0)); }

DialogUnits DialogUnitsFor(const QFont &font) {
  const QFontMetrics metrics(font);
  const int width =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Integer arithmetic: a 52-letter width of 364 px gives 364/26 = 14, then (14+1)/2 = 7 as baseX.
  return DialogUnits{(width / 26 + 1) / 2, metrics.height()};
}

QFont DialogFont(const DialogTemplate &t) {
  QFont font;
  font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK"),
                    QStringLiteral("Source Han Sans SC"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Sans Serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(t.fontPoints);
  return font;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 256})
    icon.addFile(QStringLiteral(":/probix/probix-%1.png").arg(size), QSize(size, size));
  return icon;
}

// ---- QtUi ---------------------------------------------------------------------------

QtUi::QtUi() : dispatcher_(std::make_unique<QObject>()) {}

QtUi::~QtUi() = default;

// Each call is popped under the lock but run with the lock released, so that it can use the UI and
// workers can queue more meanwhile. done is set under the lock and then broadcast, so its waiting
// caller wakes and can return. The Call lives on that caller's stack, which stays valid until it
// sees done.
void QtUi::Drain() {
  std::unique_lock lock(mutex_);
  while (!calls_.empty()) {
    Call *call = calls_.front();
    calls_.pop_front();
    lock.unlock();
    (*call->fn)();
    lock.lock();
    call->done = true;
    cv_.notify_all();
  }
}

void QtUi::RunOnUiThread(const std::function<void()> &fn) {
  // On the UI thread the call must run directly: queueing it and waiting would block the only
  // thread that can serve it.
  if (QThread::currentThread() == dispatcher_->thread()) {
    fn();
    return;
  }
  Call call{&fn};
  std::unique_lock lock(mutex_);
  // The notify wakes a WaitWhile loop at once. The queued Drain serves the call when the UI thread
  // is in its event loop instead. A Drain that finds the queue already emptied just returns.
  calls_.push_back(&call);
  cv_.notify_all();
  QMetaObject::invokeMethod(
      dispatcher_.get(), [this] { Drain(); }, Qt::QueuedConnection);
  cv_.wait(lock, [&] { return call.done; });
}

void QtUi::WaitWhile(const std::function<bool()> &busy) {
  // Serve the worker's calls here, without running the event loop: no other
  // handler of the dialog can run in between.
  while (busy()) {
    Drain();
    std::unique_lock lock(mutex_);
    // Sleeps up to 2 ms, or less when a call arrives, before busy() is checked again.
    cv_.wait_for(lock, std::chrono::milliseconds(2), [&] { return !calls_.empty(); });
  }
  Drain();
}

int QtUi::RunModal(int templateId, DialogProc &proc, UiWindow *owner) {
  // An unknown template ID gives -1 without any window; otherwise the result is that of exec.
  const DialogTemplate *t = FindDialogTemplate(templateId);
  if (t == nullptr) return -1;
  QWidget *parent = nullptr;
  // An owner that is a QtWindow supplies the Qt parent, so the new dialog stays over it; any other
  // owner gives a dialog without a parent.
  if (auto *ownerWindow = dynamic_cast<QtWindow *>(owner)) parent = &ownerWindow->Dialog();

  TemplateDialog dialog(parent, proc);
  QtWindow window(*this, dialog);
  dialog.SetWindow(&window);

  const QFont font = DialogFont(*t);
  dialog.setFont(font);
  const DialogUnits du = DialogUnitsFor(font);
  dialog.setWindowTitle(FromUtf8(std::string(t->caption)));
  Qt::WindowFlags flags = (t->style & kAppWindow) ? Qt::Window : Qt::Dialog;
  flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
  if (t->style & kSysMenu) flags |= Qt::WindowSystemMenuHint;
  if (t->style & kMinimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  dialog.setWindowFlags(flags);
  // The template's size is the client size; only templates with a sizing border can be resized,
  // all others get a fixed size.
  const QSize clientSize(du.X(t->cx), du.Y(t->cy));
  if (t->style & kSizingBorder) {
    dialog.resize(clientSize);
  } else {
    dialog.setFixedSize(clientSize);
  }

  // Only the last group box of the template is remembered, and only it is lowered below.
  QGroupBox *groupBox = nullptr;
  for (const ControlTemplate &c : t->controls) {
    const QString text = FromUtf8(std::string(c.text));
    const QRect rect(du.X(c.x), du.Y(c.y), du.X(c.cx), du.Y(c.cy));
    QWidget *widget = nullptr;
    switch (c.kind) {
      case ControlKind::Label: {
        auto *label = new QLabel(text, &dialog);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
      }
      case ControlKind::DropDownList: {
        auto *combo = new QComboBox(&dialog);
        // A preset list gets presetItems entries named "0" up to presetItems-1.
        for (int i = 0; i < c.presetItems; ++i) combo->addItem(QString::number(i));
        // The template's height is that of the dropped list; the closed box
        // takes the height the font needs.
        const int boxHeight = combo->sizeHint().height();
        // With a template height of 120 px, a box of 24 px and items of 18 px, 96/18 = 5 items
        // show; the max keeps the count at 1 or more.
        const int itemHeight = std::max(1, QFontMetrics(font).height() + 2);
        combo->setMaxVisibleItems(std::max(1, (rect.height() - boxHeight) / itemHeight));
        combo->setGeometry(rect.x(), rect.y(), rect.width(), boxHeight);
        widget = combo;
        break;
      }
      case ControlKind::PushButton:
      case ControlKind::DefaultPushButton: {
        auto *button = new QPushButton(text, &dialog);
        // autoDefault lets Enter click the focused button.
        button->setAutoDefault(true);
        if (c.kind == ControlKind::DefaultPushButton) button->setDefault(true);
        const int id = c.id;
        // IDOK and IDCANCEL end the dialog through accept and reject, which reach done and thus
        // OnEnding. Every other ID goes to the logic's OnCommand. The lambda captures dialog, proc
        // and window by reference; the dialog's lifetime bounds the connection.
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &proc, &window, id] {
          if (id == IDOK) {
            dialog.accept();
          } else if (id == IDCANCEL) {
            dialog.reject();
          } else {
            proc.OnCommand(window, id);
          }
        });
        widget = button;
        break;
      }
      case ControlKind::Edit: {
        auto *edit = new QLineEdit(text, &dialog);
        // The validator accepts only digit strings, the empty string included.
        if (c.style & kDigitsOnly) {
          edit->setValidator(
              new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        }
        widget = edit;
        break;
      }
      case ControlKind::GroupBox:
        groupBox = new QGroupBox(text, &dialog);
        widget = groupBox;
        break;
      case ControlKind::AutoCheckBox:
        widget = new QCheckBox(text, &dialog);
        break;
    }
    // Drop-down lists were already placed with their closed height.
    if (c.kind != ControlKind::DropDownList) widget->setGeometry(rect);
    // Controls without a tab stop take focus only by click; labels and group boxes keep their
    // default policy.
    if (!(c.style & kTabStop) && c.kind != ControlKind::Label && c.kind != ControlKind::GroupBox) {
      widget->setFocusPolicy(Qt::ClickFocus);
    }
    widget->setProperty(kTextProperty, text);
    // Controls with IDC_STATIC are not registered, so every QtWindow operation on that ID does
    // nothing.
    if (c.id != IDC_STATIC) window.AddControl(c.id, widget);
  }
  if (groupBox != nullptr) groupBox->lower();  // a frame behind the controls it groups

  // When OnInitDialog returns false, the dialog itself takes the focus instead of leaving the
  // choice to Qt.
  if (!proc.OnInitDialog(window)) dialog.setFocus();
  if (onShown) {
    // A zero timer fires once exec's event loop is running, with the dialog up; onShown is checked
    // again because it may have been cleared by then.
    QTimer::singleShot(0, &dialog, [this, templateId, &dialog, &window] {
      if (onShown) onShown(templateId, dialog, window);
    });
  }
  const int result = dialog.exec();
  return result;
}

// ---- QtWindow ------------------------------------------------------------------------

QWidget *QtWindow::Control(int id) const {
  // Unknown IDs give null, and every operation below then does nothing or returns its default.
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void QtWindow::SetIcon(int iconId) {
  ui_.RunOnUiThread([&] {
    // Any icon ID other than IDR_MAINFRAME is ignored.
    if (iconId == IDR_MAINFRAME) dialog_.setWindowIcon(ProgramIcon());
  });
}

void QtWindow::SetText(int id, const std::string &text) {
  ui_.RunOnUiThread([&] {
    QWidget *w = Control(id);
    if (w == nullptr) return;
    // The property keeps the text as given (CR LF kept); the widget shows the LF-only form.
    w->setProperty(kTextProperty, FromUtf8(text));
    const QString shown = DisplayText(text);
    // The order of the casts matters: a QCheckBox is a QAbstractButton, so check boxes get the
    // button branch.
    if (auto *label = qobject_cast<QLabel *>(w))
      label->setText(shown);
    else if (auto *button = qobject_cast<QAbstractButton *>(w))
      button->setText(shown);
    else if (auto *edit = qobject_cast<QLineEdit *>(w))
      edit->setText(shown);
    else if (auto *box = qobject_cast<QGroupBox *>(w))
      box->setTitle(shown);
  });
}

std::string QtWindow::GetText(int id) {
  std::string text;
  ui_.RunOnUiThread([&] {
    QWidget *w = Control(id);
    if (w == nullptr) return;
    // Edits and drop-down lists give their live text; every other control gives the stored
    // property.
    if (auto *edit = qobject_cast<QLineEdit *>(w))
      text = edit->text().toStdString();
    else if (auto *combo = qobject_cast<QComboBox *>(w))
      text = combo->currentText().toStdString();
    else
      text = w->property(kTextProperty).toString().toStdString();
  });
  return text;
}

int32_t QtWindow::GetInt(int id) {
  const QString text = FromUtf8(GetText(id)).trimmed();
  bool ok = false;
  const qlonglong v = text.toLongLong(&ok);
  // " 42 " gives 42; "abc", an empty text and "3000000000" (outside int32_t) all give 0.
  return (ok && v >= INT32_MIN && v <= INT32_MAX) ? static_cast<int32_t>(v) : 0;
}

void QtWindow::SetInt(int id, int32_t value) { SetText(id, std::to_string(value)); }

template <typename Fn>
static void WithCombo(QtUi &ui, QWidget *w, Fn fn) {
  ui.RunOnUiThread([&] {
    if (auto *combo = qobject_cast<QComboBox *>(w)) fn(*combo);
  });
}

void QtWindow::ComboReset(int id) {
  WithCombo(ui_, Control(id), [](QComboBox &c) { c.clear(); });
}
void QtWindow::ComboAdd(int id, const std::string &text) {
  WithCombo(ui_, Control(id), [&](QComboBox &c) { c.addItem(FromUtf8(text)); });
}
int QtWindow::ComboCount(int id) {
  int n = 0;
  WithCombo(ui_, Control(id), [&](QComboBox &c) { n = c.count(); });
  return n;
}
void QtWindow::ComboSelect(int id, int index) {
  WithCombo(ui_, Control(id),
            [&](QComboBox &c) { c.setCurrentIndex(index >= 0 && index < c.count() ? index : -1); });
}
int QtWindow::ComboSelected(int id) {
  int s = -1;
  WithCombo(ui_, Control(id), [&](QComboBox &c) { s = c.currentIndex(); });
  return s;
}

void QtWindow::SetCheck(int id, int state) {
  ui_.RunOnUiThread([&] {
    // Any nonzero state checks the box.
    if (auto *box = qobject_cast<QCheckBox *>(Control(id))) box->setChecked(state != 0);
  });
}
int QtWindow::GetCheck(int id) {
  int state = 0;
  ui_.RunOnUiThread([&] {
    if (auto *box = qobject_cast<QCheckBox *>(Control(id))) state = box->isChecked() ? 1 : 0;
  });
  return state;
}

void QtWindow::Enable(int id, bool enable) {
  ui_.RunOnUiThread([&] {
    if (QWidget *w = Control(id)) w->setEnabled(enable);
  });
}
bool QtWindow::IsEnabled(int id) {
  bool enabled = false;
  ui_.RunOnUiThread([&] {
    if (QWidget *w = Control(id)) enabled = w->isEnabled();
  });
  return enabled;
}

void QtWindow::MessageBox(const std::string &text, const std::string &detail) {
  ui_.RunOnUiThread([&] {
    // The box is modal over this dialog and blocks until OK; a worker that asks for it stays
    // blocked that long.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Probix"), DisplayText(text), QMessageBox::Ok,
                    &dialog_);
    if (!detail.empty()) box.setInformativeText(DisplayText(detail));
    box.exec();
  });
}

void QtWindow::EndDialog(int result) {
  // Goes through TemplateDialog::done, so OnEnding runs before the dialog ends.
  ui_.RunOnUiThread([&] { dialog_.done(result); });
}

}  // namespace probix
