// Probix, the card inspector: the Qt window, or the console front end with --console.
#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QStringList>
#include <cstdio>
#include <cstring>
#include <string>

#include "console_ui.h"
#include "probix_dlg.h"
#include "qt_ui.h"
#include "rights.h"
#include "secure_start.h"

namespace {

probix::CProbixApp theApp;

constexpr const char *kHelp =
    "usage: Probix [--console [--adapter N|NAME] [--card ID] [--scan] [--test N]]\n"
    "The card inspector: pick an adapter and a card, open it, read its model and\n"
    "firmware, and time parameter writes and reads.\n"
    "\n"
    "Without options the window opens.  --console runs the same steps as text:\n"
    "  --adapter N|NAME  adapter by position in the list or by description (default: the first)\n"
    "  --card ID         card ID 0..63 (default 0, or the first card found with --scan)\n"
    "  --scan            first list the cards that answer on the adapter (ID, model, firmware)\n"
    "  --test N          after opening, time N writes and N reads\n"
    "  --help            this text\n"
    "Capturing needs CAP_NET_RAW alone (or root).  See Probix(1).\n";

int RunConsole(int argc, char **argv) {
  probix::ConsoleOptions options;
  std::string error;
  if (!probix::ParseConsoleOptions(argc, argv, options, error)) {
    std::fprintf(stderr,
                 "Probix: %s\nusage: Probix --console [--adapter N] [--card ID] [--scan] [--test N]\n",
                 error.c_str());
    return 2;
  }
  probix::LinkedCardLibrary library;
  probix::ConsoleUi ui(options, stdout, stderr, &library);
  ui.ManageRights(probix::PosixPlatform::Rights::kDropAfterOpen);
  theApp.InitInstance(ui, library);
  return ui.ExitCode();
}

}  // namespace

int main(int argc, char **argv) {
  // Raised rights stay out of the effective set except while a card opens;
  // under them, nothing of the user's environment reaches Qt.
  qel::rights::LowerRights();
  const bool secure = probix::SecureExecution();
  if (secure) probix::ReduceEnvironment();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--console") == 0) return RunConsole(argc, argv);
  }
  // Under raised rights Qt looks for plugins in the system's folder alone and
  // sees no command-line options (-platformpluginpath, -plugin, -style).
  int qtArgc = secure ? 1 : argc;
  if (secure) QCoreApplication::setLibraryPaths(QStringList{QLibraryInfo::path(QLibraryInfo::PluginsPath)});
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName(QStringLiteral("Probix"));
  QApplication::setWindowIcon(probix::ProgramIcon());
  probix::QtUi ui;
  ui.ManageRights(probix::PosixPlatform::Rights::kLowerAfterOpen);
  probix::LinkedCardLibrary library;
  theApp.InitInstance(ui, library);
  return 0;
}
