// Reasons for refused blocks, the execution-pass check without a card, and
// the last error's detail.
#include "gcode/explain.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "gcode/gcode.h"
#include "gcode/number.h"
#include "gcode/parser.h"
#include "gcode/text.h"
#include "link/guard.h"
#include "qelnet.h"

namespace qel::gcode {

namespace {

constexpr const char *kLetters = "XYZABIJFRPLMNQS";
constexpr const char *kAxes = "XYZAB";

// What a code takes.  Letters: the words it accepts in each mode (null: any
// word of the letter table).
struct WordRule {
  const char *codes[4];
  const char *check;
  const char *execute;
  bool needs_words;
  int max_axes;
  bool g_ends_words;  // the next code on the line is a block of its own
};

constexpr WordRule kRules[] = {
    {{"G0", "G1"}, nullptr, "XYZABFSM", true, 5, false},
    {{"G2", "G3"}, nullptr, "XYZABIJFSM", true, 2, false},
    {{"G4"}, "P", "P", true, 5, false},
    {{"G8", "G9"}, "", "", false, 5, false},
    {{"G25"}, "N", "N", true, 5, false},
    {{"G26"}, "NQ", "NQ", true, 5, false},
    {{"G60", "G62", "G90", "G91"}, nullptr, "FSM", false, 5, true},
    {{"G74"}, "XYZAB", "XYZAB", false, 5, false},
    {{"G75"}, "XYZABFSM", "XYZABFSM", true, 5, false},
};

using text::Upper;

// "G01" -> "G1": the name without leading zeros of its number.
std::string Short(const char *name) {
  std::string s(1, Upper(name[0]));
  const char *p = name + 1;
  while (*p == '0' && p[1] != '\0') ++p;
  return s + p;
}

const WordRule *RuleOf(const CodeEntry &code) {
  const std::string name = Short(code.name);
  for (const WordRule &r : kRules)
    for (const char *c : r.codes)
      if (c != nullptr && name == c) return &r;
  return nullptr;  // M codes take no words
}

std::string Letters(const char *set) {
  std::string out;
  for (const char *p = set; *p != '\0'; ++p) {
    if (!out.empty()) out += *(p + 1) == '\0' ? " and " : ", ";
    out += *p;
  }
  return out.empty() ? "no words" : out;
}

struct ScannedWord {
  std::size_t pos;
  char letter;
  double value;
};

}  // namespace

std::optional<Refusal> ExplainBlock(std::string_view text, std::size_t word_pos, const CodeEntry &code,
                                    std::int32_t line, Mode mode) {
  const WordRule *rule = RuleOf(code);
  if (rule == nullptr) return std::nullopt;
  const std::string name = code.name;
  std::size_t p = word_pos;
  while (IsBlank(At(text, p))) ++p;
  if (rule->g_ends_words && Upper(At(text, p)) == 'G') return std::nullopt;
  std::vector<ScannedWord> words;
  int axes = 0;
  while (p < text.size() && !IsLineEnd(text[p])) {
    const std::size_t end = TokenEnd(text, p);
    const std::string token(text.substr(p, end - p));
    const char letter = Upper(token[0]);
    if (std::strchr(kLetters, letter) == nullptr)
      return Refusal{p, "'" + token + "' is not a word: words begin with one of " + Letters(kLetters) +
                            " (and a code stands first in its block)"};
    for (const ScannedWord &w : words)
      if (w.letter == letter) return Refusal{p, std::string("the word ") + letter + " is given twice"};
    std::optional<double> value = ReadWordNumber(token.substr(1));
    if (!value)
      return Refusal{p, "'" + token +
                            "' is not a number word: after the letter only digits, one point and a "
                            "leading sign, and words are separated by blanks"};
    const char *allowed = mode == Mode::kCheck ? rule->check : rule->execute;
    if (allowed != nullptr && std::strchr(allowed, letter) == nullptr)
      return Refusal{p, name + " does not take " + letter + " (it takes " + Letters(allowed) + ")"};
    if (std::strchr(kAxes, letter) != nullptr && ++axes > rule->max_axes)
      return Refusal{p, name + " takes at most two axis words (an arc lies in the plane of its first two)"};
    if (letter == 'M' && mode == Mode::kExecute && *value != 7 && *value != 8 && *value != 9)
      return Refusal{p, "an M word in a block can only be M7, M8 or M9"};
    words.push_back({p, letter, *value});
    p = end;
    while (IsBlank(At(text, p))) ++p;
  }
  if (rule->needs_words && words.empty())
    return Refusal{word_pos, name + " needs words (" + Letters(rule->execute) + ")"};
  if (name == "G25" && line >= 0 && Trunc32(words[0].value) == line)
    return Refusal{words[0].pos, "G25 jumps to its own line"};
  if (name == "G26" && words.size() != 2) return Refusal{word_pos, "G26 needs both N and Q"};
  return std::nullopt;
}

// The checking pass over a program text: the blocks it took and the error
// it ended with.
struct CheckedProgram {
  Program prog;
  Machine machine;
  Run run{prog, machine, nullptr};
  std::int32_t error = 0;
  std::size_t error_pos = 0;
  explicit CheckedProgram(std::string_view text) {
    prog.text = text;
    CheckingPass(run, &error, &error_pos);
  }
};

std::optional<Refusal> FindExecutionRefusal(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  const CheckedProgram checked(text);
  if (checked.error != 0) return std::nullopt;
  for (const Block &b : checked.prog.blocks) {
    if (b.pos == kNoWords) continue;
    if (auto r = ExplainBlock(text, b.pos, *b.code, b.line, Mode::kExecute)) return r;
  }
  return std::nullopt;
}

std::size_t CheckedEnd(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  CheckedProgram checked(text);
  if (checked.error != 0) return checked.error_pos;
  Program &prog = checked.prog;
  Run &run = checked.run;
  std::size_t pos = 0;
  if (!prog.blocks.empty()) {
    const Block &last = prog.blocks.back();
    if (last.pos == kNoWords) {
      // A line with only its number: the text goes on after that line.
      std::size_t p = 0;
      for (std::size_t k = prog.blocks.size(); k-- > 0;)
        if (prog.blocks[k].pos != kNoWords) {
          p = prog.blocks[k].pos;
          break;
        }
      const std::string key = "N" + std::to_string(last.line);
      p = text.find(key, p);
      pos = p == std::string_view::npos ? text.size() : p;
      while (pos < text.size() && !IsLineEnd(text[pos])) ++pos;
    } else {
      pos = last.pos;
      prog.current = prog.blocks.size() - 1;
      last.code->handler(run, pos, Mode::kCheck);
    }
  }
  while (IsBlank(At(text, pos)) || IsLineEnd(At(text, pos))) ++pos;
  return std::min(pos, text.size());
}

Refusal DescribeRefusal(const Program &prog, Mode mode, std::size_t block_pos) {
  for (std::size_t k = prog.blocks.size(); k-- > 0;) {
    const Block &b = prog.blocks[k];
    if (b.pos != block_pos) continue;
    if (auto r = ExplainBlock(prog.text, b.pos, *b.code, b.line, mode)) return *r;
    std::string why = std::string(b.code->name) + " was refused";
    if (Short(b.code->name) == "G25") why = "G25 needs exactly one N word naming another line";
    if (Short(b.code->name) == "G26") why = "G26 needs N, a line number before it, and Q";
    return Refusal{block_pos, why};
  }
  return Refusal{block_pos, "the block was refused"};
}

Refusal DescribeCheckError(const Program &prog, std::int32_t error, std::size_t error_pos) {
  if (error == 6) return Refusal{error_pos, "this line number is not greater than the one before it"};
  if (!prog.blocks.empty() && prog.blocks.back().pos != kNoWords && prog.blocks.back().pos >= error_pos)
    return DescribeRefusal(prog, Mode::kCheck, prog.blocks.back().pos);
  return Refusal{error_pos,
                 "malformed line number: N takes only digits (0 or more, rising from line to line)"};
}

namespace {
std::mutex g_detail_lock;
Refusal g_detail;
}  // namespace

void KeepErrorDetail(const Refusal &detail) {
  std::lock_guard<std::mutex> lock(g_detail_lock);
  g_detail = detail;
}

void ClearErrorDetail() { KeepErrorDetail(Refusal{}); }

Refusal ErrorDetail() {
  std::lock_guard<std::mutex> lock(g_detail_lock);
  return g_detail;
}

}  // namespace qel::gcode

extern "C" QEL_API int32_t QEL_GGetErrorDetail(int32_t *error, char *reason, int32_t reasonSize,
                                               int32_t *position) {
  using namespace qel::gcode;
  return qel::GuardStatus([&]() -> int32_t {
    if (error == nullptr || reason == nullptr || reasonSize < 1 || position == nullptr) return QEL_EINVAL;
    *error = TheInterpreter().error.load();
    const Refusal d = ErrorDetail();
    std::string why = d.why;
    *position = why.empty() ? -1 : static_cast<int32_t>(std::min<std::size_t>(d.pos, INT32_MAX));
    if (*error == kErrNullText && !why.empty()) {
      *position = -1;  // a plan that cannot be used: the reason names its entry
    } else if (why.empty() || (*error != kErrBlock && *error != kErrLineOrder && *error != kErrNoRoom)) {
      *position = -1;
      why = ErrorMeaning(*error);
    }
    const std::size_t n = std::min(why.size(), static_cast<std::size_t>(reasonSize) - 1);
    std::memcpy(reason, why.data(), n);
    reason[n] = '\0';
    return n == why.size() ? QEL_OK : QEL_ERANGE;
  });
}
