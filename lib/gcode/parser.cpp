// Word parser, code lookup and the checking pass.
#include "gcode/parser.h"

#include <array>

#include "gcode/gcode.h"
#include "gcode/number.h"
#include "gcode/refuse.h"
#include "gcode/text.h"

namespace qel::gcode {

namespace {

// One row of kLetters: the upper-case letter, the kind of word it begins, and the axis index for
// axis letters or -1 for the rest.
struct Letter {
  char letter;
  WordKind kind;
  std::int16_t axis;
};

// The letters that may begin a word (either case).
constexpr std::array<Letter, 15> kLetters = {{
    {'X', WordKind::kAxis, kAxisX},
    {'Y', WordKind::kAxis, kAxisY},
    {'Z', WordKind::kAxis, kAxisZ},
    {'A', WordKind::kAxis, kAxisA},
    {'B', WordKind::kAxis, kAxisB},
    {'I', WordKind::kArcI, -1},
    {'J', WordKind::kArcJ, -1},
    {'F', WordKind::kFeed, -1},
    {'R', WordKind::kR, -1},
    {'P', WordKind::kDwell, -1},
    {'L', WordKind::kL, -1},
    {'M', WordKind::kAux, -1},
    {'N', WordKind::kLineRef, -1},
    {'Q', WordKind::kRepeat, -1},
    {'S', WordKind::kSpindle, -1},
}};

using text::Upper;

// Upper makes the lookup case-blind, so 'x' finds the 'X' row; a digit or any other character
// gives null.
const Letter *FindLetter(char c) {
  for (const Letter &l : kLetters)
    if (l.letter == Upper(c)) return &l;
  return nullptr;
}

// "X, Y, Z, A, B, I, J, F, R, P, L, M, N, Q and S": the letters of the table.
const std::string &LetterNames() {
  static const std::string names = [] {
    std::string s;
    for (std::size_t k = 0; k < kLetters.size(); ++k) {
      if (k > 0) s += k + 1 == kLetters.size() ? " and " : ", ";
      s += kLetters[k].letter;
    }
    return s;
  }();
  return names;
}

// The reader cannot accept the word at pos: the list is left empty with why.
template <class... Parts>
int Reject(WordList &list, std::size_t pos, const Parts &...why) {
  // Clearing the count discards words already read, so the caller sees 0 words, as it would for an
  // empty block.
  list.count = 0;
  list.fault = Refusal{pos, Reason(why...)};
  return 0;
}

bool SameName(std::string_view token, const char *name) {
  std::size_t k = 0;
  for (; k < token.size(); ++k)
    if (name[k] == '\0' || Upper(token[k]) != name[k]) return false;
  return name[k] == '\0';
}

}  // namespace

std::size_t TokenEnd(std::string_view text, std::size_t pos) {
  while (pos < text.size() && !IsBlank(text[pos]) && !IsLineEnd(text[pos])) ++pos;
  return pos;
}

int ReadWords(std::string_view text, std::size_t &pos, WordList &list) {
  // The loop works on a copy, so pos changes only when every word is accepted.
  std::size_t p = pos;
  list.count = 0;
  list.fault = Refusal{};
  while (true) {
    while (IsBlank(At(text, p))) ++p;
    if (p >= text.size() || IsLineEnd(text[p])) break;
    std::size_t end = TokenEnd(text, p);
    const std::string_view token = text.substr(p, end - p);
    const Letter *letter = FindLetter(text[p]);
    if (letter == nullptr)
      return Reject(list, p, "'", token, "' is not a word: words begin with one of ", LetterNames(),
                    " (and a code stands first in its block)");
    // The comparison uses the table's letter, so "x1 X2" counts as the same word given twice.
    for (int k = 0; k < list.count; ++k)
      if (list.words[static_cast<std::size_t>(k)].letter == letter->letter)
        return Reject(list, p, "the word ", letter->letter, " is given twice");
    // The number starts after the letter; a bare letter such as "X" reads as 0.
    std::optional<double> value = ReadWordNumber(token.substr(1));
    if (!value)
      return Reject(list, p, "'", token,
                    "' is not a number word: after the letter only digits, one point and a leading sign, "
                    "and words are separated by blanks");
    list.words[static_cast<std::size_t>(list.count++)] =
        Word{*value, letter->axis, letter->kind, letter->letter, p};
    p = end;
    // A word that ends at a line end or at the end of the text ends the block; only a blank lets
    // reading go on.
    if (!IsBlank(At(text, p))) break;
    ++p;
  }
  pos = p;
  return list.count;
}

const CodeEntry *FindCode(std::string_view token) {
  if (token.empty()) return nullptr;
  std::span<const CodeEntry> table;
  // A token that starts with neither G nor M leaves the table empty, so the lookup gives null.
  if (Upper(token[0]) == 'G')
    table = GCodes();
  else if (Upper(token[0]) == 'M')
    table = MCodes();
  for (const CodeEntry &e : table)
    if (SameName(token, e.name)) return &e;
  return nullptr;
}

std::int32_t CheckingPass(Run &run, std::int32_t *error, std::size_t *error_pos) {
  Program &prog = run.program;
  const std::string_view text = prog.text;
  std::size_t pos = 0;
  std::int32_t accepted = 0;
  // Starting at -1 lets the first line number be 0.
  std::int32_t last_line = -1;
  const CodeEntry *previous = nullptr;
  *error = kErrNone;

  // Every block is appended, but only numbered ones enter line_index, which maps the number to the
  // block's index.
  auto add_block = [&](std::int32_t line, std::size_t word_pos, const CodeEntry *code) {
    prog.blocks.push_back(Block{line, word_pos, code, 0, 0, 0});
    if (line >= 0) prog.line_index.emplace(line, static_cast<std::int32_t>(prog.blocks.size() - 1));
  };
  // An error of the pass: its code, the position of the line or block at
  // fault, and the refusal (kept by the handler, or given here).
  auto fail = [&](std::int32_t code, std::size_t at, std::int32_t result) {
    *error = code;
    *error_pos = at;
    prog.end = at;
    return result;
  };

  while (!run.Stopped()) {
    while (IsBlank(At(text, pos)) || IsLineEnd(At(text, pos))) ++pos;
    prog.end = pos;
    if (pos >= text.size()) break;
    const std::size_t line_start = pos;
    std::int32_t line = -1;
    // Only an upper-case N is read as a line number here; "n10" goes to the code lookup and gets
    // no code.
    if (text[pos] == 'N') {
      std::size_t end = TokenEnd(text, pos);
      std::optional<std::int32_t> number = ReadLineNumber(text.substr(pos + 1, end - pos - 1));
      // "N" alone, "N-5" and a number beyond 32 bits all fail here.
      if (!number || *number < 0) {
        prog.refusal = Refusal{
            line_start, "malformed line number: N takes only digits (0 or more, rising from line to line)"};
        return fail(kErrBlock, line_start, accepted);
      }
      if (*number <= last_line) {
        prog.refusal = Refusal{line_start, "this line number is not greater than the one before it"};
        // Unlike the other failures, a line-order fault reports 0 blocks accepted rather than the
        // count so far.
        return fail(kErrLineOrder, line_start, 0);
      }
      last_line = line = *number;
      pos = end;
      while (IsBlank(At(text, pos))) ++pos;
      prog.end = pos;
      // A line number at the very end of the text adds no block.
      if (pos >= text.size()) break;
      if (IsLineEnd(text[pos])) {
        // A line holding only its number becomes a block with no code and no words.
        add_block(line, kNoWords, nullptr);
        ++pos;
        continue;
      }
    }
    const std::size_t token = pos;  // prog.end: the text ends here when no code takes the token
    const std::size_t token_end = TokenEnd(text, pos);
    const CodeEntry *code = FindCode(text.substr(token, token_end - token));
    std::size_t word_pos = token_end;
    // Exactly one blank is skipped, so word_pos points at the first word or at the line end.
    if (IsBlank(At(text, word_pos))) ++word_pos;  // a line end stays: the words end with the line
    const bool continuation = code == nullptr;
    if (continuation) {
      // An unknown token ends the pass without an error when no modal code came before it;
      // prog.end then marks the token.
      if (previous == nullptr || !previous->modal) break;
      code = previous;
      // The continuation's words start at the token itself, so after G01, a line "X10" runs G01
      // again with X10.
      word_pos = token;
    }
    add_block(line, word_pos, code);
    prog.current = prog.blocks.size() - 1;
    std::size_t after = word_pos;
    // The handler moves a copy, so the block keeps word_pos as where its words start.
    Outcome outcome = code->handler(run, after, Mode::kCheck);
    if (outcome != Outcome::kAccepted) return fail(kErrBlock, token, accepted);  // the handler said why
    // A handler can accept a block yet read nothing, for instance when the token is not a word it
    // can take; the block and its line_index entry are then removed.
    if (continuation && after == token) {
      // A modal code that did not take the token: the text ends here.
      if (prog.blocks.back().line >= 0) prog.line_index.erase(prog.blocks.back().line);
      prog.blocks.pop_back();
      break;
    }
    ++accepted;
    previous = code;
    // prog.end moves past each accepted block, so after a full read it equals the text's size.
    pos = prog.end = after;
  }
  return accepted;
}

}  // namespace qel::gcode
