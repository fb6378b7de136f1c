// What qelrun checks before anything is sent: the program through the
// front end (or unchanged with --strict), the configuration, and everything
// that the interpreter's run would refuse or silently leave out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gcode/frontend/translate.h"

namespace qel::tools {

// A finding with its place: a source line of the program (or of the
// configuration when in_config), 0 when it has none.
struct Finding {
  std::int32_t line = 0;
  bool in_config = false;
  std::string what;
};

struct PreparedProgram {
  std::string text;                          // what the interpreter gets
  std::vector<std::int32_t> map;             // source line of each line of text (1-based text lines)
  gcode::frontend::Translation translation;  // empty with --strict
  std::int32_t blocks = 0;                   // blocks the interpreter accepts
  std::vector<Finding> notes;
  std::vector<Finding> errors;  // empty: the program checks to its end
};

// Translates (unless strict) and checks `source` with the configuration text
// (null: none given).
PreparedProgram PrepareProgram(std::string_view source, const std::string *config, bool strict);

// The configuration's findings once the card's axis count is known (the
// axis maps against it); empty when the configuration fits the card.
std::vector<Finding> CheckOnCard(const PreparedProgram &p, const std::string &config, int card_axes);

// The source line of a line of the interpreter's text.
std::int32_t SourceLine(const PreparedProgram &p, std::int32_t text_line);

// The summary block printed before a run (and by --check).
std::string SummaryText(const PreparedProgram &p, const char *program);

}  // namespace qel::tools
