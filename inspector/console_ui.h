// The console front end: runs the main dialog's logic without a desktop and
// prints what the dialog would show.
#pragma once

#include <cstdio>
#include <string>

#include "posix_platform.h"

namespace probix {

struct ConsoleOptions {
  std::string adapter;  // position, or the adapter's description; empty: the first adapter
  int cardId = 0;
  bool cardGiven = false;  // --card was given
  bool scan = false;       // --scan: list the cards that answer first
  bool runTest = false;
  int32_t testCount = 0;
};

class ConsoleUi : public PosixPlatform {
 public:
  ConsoleUi(ConsoleOptions options, std::FILE *out, std::FILE *err, CardLibrary *library = nullptr)
      : options_(std::move(options)), out_(out), err_(err), library_(library) {}

  int RunModal(int templateId, DialogProc &proc, UiWindow *owner) override;
  void WaitWhile(const std::function<bool()> &busy) override;

  // 0 when the card was opened (and tested), 1 when it could not be opened,
  // 2 when the adapter given does not exist.
  int ExitCode() const { return exitCode_; }

 private:
  // --scan: lists the cards that answer on the adapter and, without --card,
  // picks the first of them; false (with the exit code set) when none answers.
  bool ScanCards(int adapter);
  // The link health of the card after the timing test, two lines.
  void PrintLinkHealth(QELHandle card);

  ConsoleOptions options_;
  std::FILE *out_;
  std::FILE *err_;
  CardLibrary *library_;  // for --scan
  int exitCode_ = 0;
};

// Parses "--console [--adapter N] [--card ID] [--scan] [--test N]"; false with a message on error.
bool ParseConsoleOptions(int argc, char **argv, ConsoleOptions &options, std::string &error);

}  // namespace probix
