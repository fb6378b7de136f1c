/*
 * Prints each finding as one line the moment it is added and keeps it, so Verdict can count the
 * checks and name the failed ones. Notes are printed but never counted.
 */
#include "report.h"

namespace qel::doctor {

const char *OutcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOk:
      return "ok";
    case Outcome::kProblem:
      return "problem";
    case Outcome::kNote:
      return "note";
  }
  return "?";
}

// Only a finding equal in all four fields is dropped; a different text makes a new line.
void Report::Add(Finding f) {
  // The same finding twice (a card found by the scan and opened by --card) is one line.
  for (const Finding &seen : findings_)
    if (seen.outcome == f.outcome && seen.subject == f.subject && seen.check == f.check &&
        seen.text == f.text)
      return;
  const std::string where = f.subject.empty() ? f.check : f.subject + " " + f.check;
  // The word is padded to 8 columns, as in "ok       eth0 capture: ...".
  std::fprintf(out_, "%-8s %s: %s\n", OutcomeWord(f.outcome), where.c_str(), f.text.c_str());
  std::fflush(out_);
  findings_.push_back(std::move(f));
}

bool Report::AnyProblem() const {
  for (const Finding &f : findings_)
    if (f.outcome == Outcome::kProblem) return true;
  return false;
}

// Findings ok, note and problem "eth0 capture" give 2 checks and the status 1. With no findings it
// prints "all 0 checks passed" and returns 0.
int Report::Verdict() const {
  int checks = 0;
  std::string failed;
  for (const Finding &f : findings_) {
    if (f.outcome == Outcome::kNote) continue;
    ++checks;
    if (f.outcome != Outcome::kProblem) continue;
    if (!failed.empty()) failed += ", ";
    failed += f.subject.empty() ? f.check : f.subject + " " + f.check;
  }
  if (failed.empty()) {
    std::fprintf(out_, "verdict: ok: all %d checks passed\n", checks);
    return 0;
  }
  std::fprintf(out_, "verdict: problem: %s (see the lines marked problem above)\n", failed.c_str());
  return 1;
}

}  // namespace qel::doctor
