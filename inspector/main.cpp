// Probix, the card inspector: the Qt window, or the console front end with --console.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstring>
#include <string>

#include "console_ui.h"
#include "probix_dlg.h"
#include "qt_ui.h"

namespace {

probix::CProbixApp theApp;

int RunConsole(int argc, char **argv) {
  probix::ConsoleOptions options;
  std::string error;
  if (!probix::ParseConsoleOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "Probix: %s\nusage: Probix --console [--adapter N] [--card ID] [--test N]\n",
                 error.c_str());
    return 2;
  }
  probix::ConsoleUi ui(options, stdout, stderr);
  probix::LinkedCardLibrary library;
  theApp.InitInstance(ui, library);
  return ui.ExitCode();
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--console") == 0) return RunConsole(argc, argv);
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Probix"));
  QApplication::setWindowIcon(probix::ProgramIcon());
  probix::QtUi ui;
  probix::LinkedCardLibrary library;
  theApp.InitInstance(ui, library);
  return 0;
}
