// The findings of one run of qelnet-doctor, one line each, and the verdict.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qel::doctor {

enum class Outcome {
  kOk,       // the check passed
  kProblem,  // the check failed: something keeps a program from reaching the card
  kNote,     // worth knowing, never a failure (a skipped device, a surprising position)
};

struct Finding {
  Outcome outcome;
  std::string subject;  // the adapter the finding is about; empty for the whole system
  std::string check;    // a short name of the check: "rights", "link", "card", ...
  std::string text;     // what was found, and what to do about a problem
};

class Report {
 public:
  explicit Report(std::FILE *out) : out_(out) {}
  // Prints the finding at once, so that a slow check shows what came before
  // it; a finding already printed is not printed again.
  void Add(Finding f);
  void Add(Outcome outcome, std::string subject, std::string check, std::string text) {
    Add(Finding{outcome, std::move(subject), std::move(check), std::move(text)});
  }
  bool AnyProblem() const;
  // Prints the verdict line and returns the exit status: 0 every check passed, 1 not.
  int Verdict() const;

 private:
  std::FILE *out_;
  std::vector<Finding> findings_;
};

// The word printed for an outcome at the start of its line.
const char *OutcomeWord(Outcome outcome);

}  // namespace qel::doctor
