// The Qt front end of Probix against qelemu, inside the private network
// namespace of scripts/netns-run (offscreen platform): open the card, read its
// labels, run and stop timing tests, close, show the usage notes; screenshots
// of both dialogs land in the build tree.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "dialog_templates.h"
#include "probix_dlg.h"
#include "qt_ui.h"

namespace probix {
namespace {

// Refuses to run anywhere but in a namespace holding only lo and the veth
// pair of the emulated card.
bool InTestNamespace(std::string &why) {
  // The name of the emulated card's veth end, set by the namespace script.
  const char *adapter = std::getenv("QEL_TEST_ADAPTER");
  if (adapter == nullptr || *adapter == '\0') {
    why = "QEL_TEST_ADAPTER is not set: run through scripts/netns-run";
    return false;
  }
  struct if_nameindex *list = ::if_nameindex();
  if (list == nullptr) {
    why = "cannot list the network interfaces";
    return false;
  }
  std::set<std::string> names;
  // The list returned by if_nameindex ends with an entry whose index is 0.
  for (struct if_nameindex *p = list; p->if_index != 0; ++p) names.insert(p->if_name);
  ::if_freenameindex(list);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // lo and the adapter must both be present, with at most three interfaces in all.
  bool ok = names.count("lo") == 1 && names.count(adapter) == 1 && names.size() <= 3;
  for (const std::string &name : names) {
    // Once a check has failed, the remaining interfaces are skipped, so ok stays false.
    if (!ok || name == "lo") continue;
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name.c_str());
    request.ifr_data = reinterpret_cast<char *>(&info);
    // Each interface other than lo must report the veth driver; if the socket could not be made,
    // the first such interface fails the check.
    ok = fd >= 0 && ::ioctl(fd, SIOCETHTOOL, &request) == 0 && std::strcmp(info.driver, "veth") == 0;
  }
  if (fd >= 0) ::close(fd);
  if (!ok) why = "interfaces other than lo and one veth pair are visible: not in the test namespace";
  return ok;
}

const std::string kShotDir = PROBIX_SHOT_DIR;

// A platform whose library file is a chosen one (the later test libraries).
class TestUi : public QtUi {
 public:
  std::string libraryPath;
  // An empty libraryPath falls back to the real lookup, so only tests that set it see a different
  // library.
  std::string LinkedLibraryPath() override {
    return libraryPath.empty() ? QtUi::LinkedLibraryPath() : libraryPath;
  }
};

// Gives the text of a label, a button (check boxes included) or a line edit; any other widget, or
// no widget, gives an empty string.
QString Text(QtWindow &w, int id) {
  QWidget *widget = w.Control(id);
  if (auto *label = qobject_cast<QLabel *>(widget)) return label->text();
  if (auto *button = qobject_cast<QAbstractButton *>(widget)) return button->text();
  if (auto *edit = qobject_cast<QLineEdit *>(widget)) return edit->text();
  return {};
}

QPushButton *Button(QtWindow &w, int id) { return qobject_cast<QPushButton *>(w.Control(id)); }

// ASSERT failures here return only from this helper, not from the calling test.
void SelectTestAdapter(QtWindow &w) {
  auto *list = qobject_cast<QComboBox *>(w.Control(IDC_NETCARD));
  ASSERT_NE(list, nullptr);
  const int index = list->findText(QString::fromUtf8(std::getenv("QEL_TEST_ADAPTER")));
  ASSERT_GE(index, 0);
  list->setCurrentIndex(index);
}

// Answers the next message box with OK and hands out its text and detail.
void AnswerNextMessageBox(QString *text, QString *detail = nullptr) {
  // Armed before the click that opens the box, because that click blocks in the box's modal loop;
  // the timer fires inside that loop and re-arms itself every 20 ms until a modal message box is
  // active.
  QTimer::singleShot(20, [text, detail] {
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
      *text = box->text();
      if (detail != nullptr) *detail = box->informativeText();
      box->accept();
    } else {
      AnswerNextMessageBox(text, detail);
    }
  });
}

// qWaitFor keeps processing events while it waits, so updates from a running test reach the
// widgets.
bool WaitFor(const std::function<bool()> &done, int ms = 20000) { return QTest::qWaitFor(done, ms); }

class ProbixQtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A failed ASSERT in SetUp keeps the test body from running at all.
    ASSERT_TRUE(InTestNamespace(why)) << why;
  }
  // Runs the program's start-up with script driving the main dialog.
  void RunApp(const std::function<void(QDialog &, QtWindow &)> &script,
              const std::function<void(QDialog &, QtWindow &)> &notes = nullptr) {
    LinkedCardLibrary library;
    bool ran = false;
    // Called for each dialog shown. The usage notes (IDD_MYTIP) are handed to the notes callback,
    // and any other dialog to the script; either way the dialog is rejected afterwards, which ends
    // its modal loop so the program can go on.
    ui.onShown = [&](int templateId, QDialog &dialog, QtWindow &window) {
      if (templateId == IDD_MYTIP) {
        if (notes) notes(dialog, window);
        dialog.reject();
        return;
      }
      script(dialog, window);
      ran = true;
      dialog.reject();
    };
    CProbixApp app;
    // InitInstance returns false once the main dialog has ended; ran proves that the script
    // actually got the dialog.
    EXPECT_FALSE(app.InitInstance(ui, library));
    EXPECT_TRUE(ran);
  }
  TestUi ui;
};

TEST_F(ProbixQtTest, OpenReadTestStopCloseAndUsageNotes) {
  RunApp(
      [&](QDialog &dialog, QtWindow &w) {
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("查看以太网控制卡"));
        EXPECT_EQ(Text(w, IDC_LIBVERSION),
                  QString::fromUtf8("软件使用的函数库版本为：3.0.14.1023，此版本无法测试无线网卡！"));
        // With the 3.0 library the promiscuous box is shown checked but cannot be changed.
        EXPECT_FALSE(w.Control(IDC_PROMISC)->isEnabled());
        EXPECT_TRUE(qobject_cast<QCheckBox *>(w.Control(IDC_PROMISC))->isChecked());
        EXPECT_EQ(Text(w, IDC_COUNT), "1000");

        SelectTestAdapter(w);
        Button(w, IDC_OPEN)->click();
        EXPECT_EQ(Text(w, IDC_OPEN), QString::fromUtf8("关闭"));
        EXPECT_EQ(Text(w, IDC_MODEL), "QEL3412E");
        EXPECT_EQ(Text(w, IDC_VERSION), "1F2B");
        EXPECT_EQ(Text(w, IDC_DATE), "2015-09-11");

        // A complete run of 100 exchanges.
        qobject_cast<QLineEdit *>(w.Control(IDC_COUNT))->setText("100");
        Button(w, IDC_TEST)->click();
        // First the read half of the result must appear, then the button's label must return to
        // its idle text, which marks the end of the run.
        ASSERT_TRUE(WaitFor([&] { return Text(w, IDC_RESULT).contains(QString::fromUtf8("读取")); }));
        ASSERT_TRUE(WaitFor([&] { return Text(w, IDC_TEST) == QString::fromUtf8("测试通信时间"); }));
        const QString result = Text(w, IDC_RESULT);
        EXPECT_TRUE(result.startsWith(QString::fromUtf8("发送 100 次使用 "))) << result.toStdString();
        EXPECT_TRUE(result.contains(QString::fromUtf8(";\n读取 100 次使用 "))) << result.toStdString();
        dialog.grab().save(QString::fromStdString(kShotDir + "/probix-main.png"));

        // A long run, stopped by the button.
        qobject_cast<QLineEdit *>(w.Control(IDC_COUNT))->setText("100000000");
        Button(w, IDC_TEST)->click();
        ASSERT_TRUE(WaitFor([&] { return Text(w, IDC_TEST) == QString::fromUtf8("停止"); }));
        // Lets a few exchanges happen before the stop.
        QTest::qWait(50);
        Button(w, IDC_TEST)->click();
        ASSERT_TRUE(WaitFor([&] { return Text(w, IDC_TEST) == QString::fromUtf8("测试通信时间"); }));
        const QString stopped = Text(w, IDC_RESULT);
        EXPECT_TRUE(stopped.startsWith(QString::fromUtf8("发送 "))) << stopped.toStdString();
        // Stopped before any read there is a zero read line; otherwise the read part follows the
        // send part.
        EXPECT_TRUE(stopped.endsWith(QString::fromUtf8("读取 0 次使用 0 ms,平均每次 0 ms\n")) ||
                    stopped.contains(QString::fromUtf8(";\n读取 ")))
            << stopped.toStdString();
        // The stopped run reports fewer exchanges than were asked for.
        EXPECT_FALSE(stopped.contains("100000000"));

        // The usage notes, modal over the main dialog.
        Button(w, IDC_NOTES)->click();

        // Closing the card while a test runs stops the test first.
        Button(w, IDC_TEST)->click();
        ASSERT_TRUE(WaitFor([&] { return Text(w, IDC_TEST) == QString::fromUtf8("停止"); }));
        Button(w, IDC_OPEN)->click();
        EXPECT_EQ(Text(w, IDC_OPEN), QString::fromUtf8("打开"));
        EXPECT_EQ(Text(w, IDC_TEST), QString::fromUtf8("测试通信时间"));
        EXPECT_EQ(Text(w, IDC_MODEL), "QEL3412E");  // kept after closing

        // Opened again, and the dialog ended while a test runs.
        Button(w, IDC_OPEN)->click();
        ASSERT_EQ(Text(w, IDC_OPEN), QString::fromUtf8("关闭"));
        Button(w, IDC_TEST)->click();
        ASSERT_TRUE(WaitFor([&] { return Text(w, IDC_TEST) == QString::fromUtf8("停止"); }));
      },
      [&](QDialog &dialog, QtWindow &w) {
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("使用说明"));
        EXPECT_EQ(Text(w, IDC_TIPTEXT).toStdString() + "\n", [] {
          std::string s(kUsageText);
          // kUsageText uses CRLF line ends and the label holds plain LF, so the CR of each pair is
          // removed; for example, "a\r\nb" becomes "a\nb".
          for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
          return s + "\n";
        }());
        // A parent shows that the notes are modal over the main dialog.
        EXPECT_TRUE(dialog.parentWidget() != nullptr);
        dialog.grab().save(QString::fromStdString(kShotDir + "/probix-notes.png"));
      });
}

TEST_F(ProbixQtTest, OpenFailureShowsTheMessage) {
  RunApp([&](QDialog &, QtWindow &w) {
    SelectTestAdapter(w);
    qobject_cast<QComboBox *>(w.Control(IDC_CARDID))->setCurrentIndex(9);  // no card 9 on the wire
    QString message, detail;
    // Set up before the click, which does not return until the box is answered.
    AnswerNextMessageBox(&message, &detail);
    Button(w, IDC_OPEN)->click();
    EXPECT_EQ(message, QString::fromUtf8("无法打开设备！"));
    // The reason below it: the silent card's status and the library's text for it.
    EXPECT_EQ(detail, QString::fromUtf8("status 3: ") + QString::fromUtf8(QEL_StatusText(QEL_ENOREPLY)));
    EXPECT_EQ(Text(w, IDC_OPEN), QString::fromUtf8("打开"));
    // After a failed open the model label shows its placeholder.
    EXPECT_EQ(Text(w, IDC_MODEL), "QEL3XXXE");
  });
}

TEST_F(ProbixQtTest, LibraryPathIsTheFileTheLoaderResolved) {
  QtUi plain;
  const std::string path = plain.LinkedLibraryPath();
  struct stat linked {
  }, built{};
  ASSERT_EQ(::stat(path.c_str(), &linked), 0) << path;
  ASSERT_EQ(::stat(QELNET_FILE, &built), 0);
  // Comparing the inode and the device accepts any path, symbolic links included, that names the
  // built library.
  EXPECT_EQ(linked.st_ino, built.st_ino);
  EXPECT_EQ(linked.st_dev, built.st_dev);
}

TEST_F(ProbixQtTest, EnterEndsTheDialogUnlessAButtonHasTheFocus) {
  bool notesShown = false;
  RunApp(
      [&](QDialog &dialog, QtWindow &w) {
        QPushButton *notes = Button(w, IDC_NOTES);
        notes->setFocus();
        // The notes dialog opens and is dismissed through onShown, so the main dialog stays open.
        QTest::keyClick(notes, Qt::Key_Return);  // clicks the focused button
        EXPECT_TRUE(notesShown);
        EXPECT_TRUE(dialog.isVisible());
        QWidget *count = w.Control(IDC_COUNT);
        count->setFocus();
        // Return in the count field ends the main dialog.
        QTest::keyClick(count, Qt::Key_Return);
        EXPECT_FALSE(dialog.isVisible());
      },
      [&](QDialog &, QtWindow &) { notesShown = true; });
}

using LastOpenXFn = void (*)(int32_t *, int32_t *);

TEST_F(ProbixQtTest, LaterLibraryOpensThroughOpenX) {
  // Keep the library loaded so that what QEL_OpenX saw can be read back.
  void *keep = ::dlopen(QELX_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(keep, nullptr) << ::dlerror();
  // Resolved through this handle, so it reads the statics of the same library that the dialog
  // calls.
  auto lastOpenX = reinterpret_cast<LastOpenXFn>(::dlsym(keep, "QELX_LastOpenX"));
  ASSERT_NE(lastOpenX, nullptr);
  ui.libraryPath = QELX_FILE;
  RunApp([&](QDialog &dialog, QtWindow &w) {
    EXPECT_EQ(Text(w, IDC_LIBVERSION),
              QString::fromUtf8("软件使用的函数库版本为：3.2，此版本无法打开2015.9."
                                "1之前的控制卡，如果要测试，请使用V3.2之前的版本。"));
    EXPECT_TRUE(w.Control(IDC_PROMISC)->isEnabled());
    dialog.grab().save(QString::fromStdString(kShotDir + "/probix-main-v32.png"));
    SelectTestAdapter(w);
    for (bool promiscuous : {true, false}) {
      qobject_cast<QCheckBox *>(w.Control(IDC_PROMISC))->setChecked(promiscuous);
      Button(w, IDC_OPEN)->click();
      ASSERT_EQ(Text(w, IDC_OPEN), QString::fromUtf8("关闭"));
      EXPECT_EQ(Text(w, IDC_MODEL), "QEL3412E");
      // The starting values match neither expectation, so a missing QEL_OpenX call is caught.
      int32_t timeout = 0, promisc = -1;
      lastOpenX(&timeout, &promisc);
      // The read time-out the dialog passes to QEL_OpenX.
      EXPECT_EQ(timeout, 40);
      EXPECT_EQ(promisc, promiscuous ? 1 : 0);
      // Closes the card so that the next pass opens it again with the other choice.
      Button(w, IDC_OPEN)->click();
    }
  });
  ::dlclose(keep);
}

TEST_F(ProbixQtTest, LaterLibraryWithoutOpenXCannotOpen) {
  // This library has no QEL_OpenX, so opening the card must fail with the message.
  ui.libraryPath = QELX_NOOPENX_FILE;
  RunApp([&](QDialog &, QtWindow &w) {
    EXPECT_TRUE(w.Control(IDC_PROMISC)->isEnabled());
    SelectTestAdapter(w);
    QString message;
    AnswerNextMessageBox(&message);
    Button(w, IDC_OPEN)->click();
    EXPECT_EQ(message, QString::fromUtf8("无法打开设备！"));
    EXPECT_EQ(Text(w, IDC_OPEN), QString::fromUtf8("打开"));
  });
}

}  // namespace
}  // namespace probix

int main(int argc, char **argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Made before any widget is created; it also removes the Qt options it recognizes from argv
  // before Google Test parses the rest.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
