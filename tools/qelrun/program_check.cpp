/*
 * PrepareProgram runs its stages in a fixed order and returns at the first one that records an
 * error: it lints the configuration on its own, translates the source through the front end unless
 * strict, lints the configuration again against the axes the text names, and then checks the text
 * with the interpreter's checker. Positions in the interpreter's text are turned back into source
 * lines through TextLine and SourceLine. CheckOnCard repeats the lint once the card's axis count
 * is known. SummaryText formats the result, and adds the translation's summary only when a line
 * map exists.
 */
#include "program_check.h"

#include <cmath>
#include <cstdio>

#include "gcode/explain.h"
#include "gcode/frontend/config_lint.h"
#include "gcode/gcode.h"
#include "gcode/parser.h"
#include "gcode/text.h"
#include "line_map.h"

namespace qel::tools {

namespace {

using namespace qel::gcode;

using qel::gcode::text::Upper;

// The axes that the interpreter's text names in axis words (a blank, then the letter).
void AxesUsed(std::string_view text, bool (&used)[5]) {
  // k starts at 1, so a letter counts only when a blank or tab comes right before it. A letter at
  // the very start of the text is never counted.
  for (std::size_t k = 1; k < text.size(); ++k) {
    if (text[k - 1] != ' ' && text[k - 1] != '\t') continue;
    const char c = Upper(text[k]);
    // The letter's place in "XYZAB" is its index in used, so X sets used[0] and B sets used[4].
    for (int a = 0; a < 5; ++a)
      if (c == "XYZAB"[a]) used[a] = true;
  }
}

// True when the interpreter's text holds a code that drives the spindle
// axis (M00, M03, M04, M05, M30 in any of their spellings).
bool SpindleUsed(std::string_view text) {
  // Each step moves one character past the end that TokenEnd gives. Blanks and line ends are
  // skipped first, so each comparison starts at a token's first character.
  for (std::size_t k = 0; k < text.size(); k = TokenEnd(text, k) + 1) {
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r' || text[k] == '\n')) ++k;
    std::string t = std::string(text.substr(k, TokenEnd(text, k) - k));
    // The token is uppercased so that lowercase spellings such as "m3" match too.
    for (char &c : t) c = Upper(c);
    for (const char *code : {"M00", "M03", "M3", "M04", "M4", "M05", "M5", "M30"})
      if (t == code) return true;
  }
  return false;
}

std::string Token(std::string_view text, std::size_t pos) {
  return std::string(text.substr(pos, TokenEnd(text, pos) - pos));
}

}  // namespace

std::int32_t SourceLine(const PreparedProgram &p, std::int32_t text_line) {
  if (p.map.empty()) return text_line;
  if (text_line < 1) return p.map.front();
  if (static_cast<std::size_t>(text_line) > p.map.size()) return p.map.back();
  return p.map[static_cast<std::size_t>(text_line - 1)];
}

PreparedProgram PrepareProgram(std::string_view source, const std::string *config, bool strict) {
  PreparedProgram p;
  // The configuration's own faults first: a translation refused because of
  // them would name the program line, not the entry at fault.
  if (config != nullptr) {
    // The first lint is told that no axis is in use, since there is no text to scan yet.
    const bool none[5] = {};
    for (const frontend::Diagnostic &d : frontend::LintConfig(*config, none))
      p.errors.push_back({d.line, true, d.code + ": " + d.why});
    if (!p.errors.empty()) return p;
  }
  // In strict mode the map stays empty, so SourceLine hands back text lines unchanged and
  // SummaryText prints only the block count.
  if (strict) {
    p.text = std::string(source);
  } else {
    const frontend::Settings settings =
        config != nullptr ? frontend::SettingsFromConfig(*config) : frontend::Settings{};
    p.translation = frontend::Translate(source, settings);
    for (const frontend::Diagnostic &d : p.translation.report) {
      // A refusal goes to errors and any other diagnostic goes to notes. in_config is false
      // because these lines belong to the program.
      Finding f{d.line, false, (d.refusal ? "refused: " : "note: ") + d.code + ": " + d.why};
      (d.refusal ? p.errors : p.notes).push_back(f);
    }
    // After a refusal, text stays empty and no later stage runs.
    if (!p.errors.empty()) return p;
    p.text = p.translation.text;
    p.map = p.translation.map;
  }
  // The second lint knows which axes the text to be run actually names.
  if (config != nullptr) {
    bool used[5] = {};
    AxesUsed(p.text, used);
    for (const frontend::Diagnostic &d : frontend::LintConfig(*config, used))
      p.errors.push_back({d.line, true, d.code + ": " + d.why});
    if (!p.errors.empty()) return p;
  }
  // The checking pass, with the reason of a refusal as the interpreter gives it.
  const CheckResult c = CheckProgram(p.text);
  // blocks is set even when an error follows, so it counts what was accepted before the refusal.
  p.blocks = c.accepted;
  if (c.error != kErrNone) {
    // detail.pos is a position in the text. TextLine turns it into a text line, and SourceLine
    // maps that to the source.
    p.errors.push_back({SourceLine(p, TextLine(p.text, c.detail.pos)), false,
                        "error " + std::to_string(c.error) + ": " + c.detail.why});
    return p;
  }
  // The checker stopped short of the end of the text, so the report quotes the token at the
  // stopping point.
  if (c.end < p.text.size()) {
    p.errors.push_back({SourceLine(p, TextLine(p.text, c.end)), false,
                        "the program text ends here for the interpreter: '" + Token(p.text, c.end) +
                            "' is neither a code nor the continuation of a modal code, so nothing from here "
                            "on would run"});
    return p;
  }
  // This is reached only when the whole text checks.
  if (auto r = FindExecutionRefusal(p.text)) {
    p.errors.push_back({SourceLine(p, TextLine(p.text, r->pos)), false,
                        "error 5 when running (after the blocks before it were queued): " + r->why});
    return p;
  }
  // A missing G25 target is recorded without an early return. It is the last stage anyway, and it
  // is reported at c.line.
  if (c.missing_jump >= 0)
    p.errors.push_back({SourceLine(p, c.line), false,
                        "G25 jumps to a line number the program does not have: nothing would run"});
  return p;
}

std::vector<Finding> CheckOnCard(const PreparedProgram &p, const std::string &config, int card_axes) {
  bool used[5] = {};
  AxesUsed(p.text, used);
  std::vector<Finding> out;
  // This lint also receives the card's axis count and whether any spindle code appears.
  for (const frontend::Diagnostic &d : frontend::LintConfig(config, used, card_axes, SpindleUsed(p.text)))
    out.push_back({d.line, true, d.code + ": " + d.why});
  return out;
}

std::string SummaryText(const PreparedProgram &p, const char *program) {
  char buf[512];
  std::string out;
  std::snprintf(buf, sizeof buf, "qelrun: %s: %d blocks, no error\n", program, p.blocks);
  out += buf;
  // With no map, as in a strict run, the summary is just the first line.
  if (p.map.empty()) return out;
  const frontend::Summary &s = p.translation.summary;
  std::snprintf(
      buf, sizeof buf,
      "  moves: %d rapid, %d line, %d arc, %d helix chord, %d dwell\n"
      "  lines: %d in the file, %d translated, %d without effect (comments, blank, dropped codes)\n",
      s.rapids, s.lines, s.arcs, s.helix_chords, s.dwells, s.source_lines, s.translated_lines,
      s.dropped_lines);
  out += buf;
  if (s.have_box) {
    std::snprintf(buf, sizeof buf, "  box (%s): X %.4f .. %.4f  Y %.4f .. %.4f  Z %.4f .. %.4f\n", s.box_unit,
                  s.box_min[0], s.box_max[0], s.box_min[1], s.box_max[1], s.box_min[2], s.box_max[2]);
    out += buf;
  }
  const double seconds = s.seconds;
  if (s.planned) {
    // The clock shows minutes, seconds and tenths. For example, 65.37 gives 65.37/60 → 1, fmod 60
    // → 5 and fmod(653.7, 10) → 3, so "1:05.3".
    auto clock = [](double t) {
      char text[32];
      std::snprintf(text, sizeof text, "%d:%02d.%d", static_cast<int>(t / 60),
                    static_cast<int>(std::fmod(t, 60)), static_cast<int>(std::fmod(t * 10, 10)));
      return std::string(text);
    };
    std::snprintf(
        buf, sizeof buf,
        "  path length %.3f %s, estimated time %s (planned path with acceleration: %s from the first "
        "move to the last; %s in exact stop)\n",
        s.path_length, s.box_unit, clock(seconds).c_str(), clock(s.path_seconds).c_str(),
        clock(s.exact_stop_seconds).c_str());
  } else {
    // Without planning, the time is shown in whole minutes and seconds only.
    std::snprintf(
        buf, sizeof buf, "  path length %.3f %s, estimated time %d:%02d (at fastVel and the feed words)\n",
        s.path_length, s.box_unit, static_cast<int>(seconds / 60), static_cast<int>(std::fmod(seconds, 60)));
  }
  out += buf;
  return out;
}

}  // namespace qel::tools
