// QEL_GTranslate: the front end for programs that link the library.
#include <algorithm>
#include <cstring>
#include <string>

#include "gcode/frontend/translate.h"
#include "link/guard.h"
#include "qelnet.h"

namespace {

// Copies text into a caller buffer of `size` bytes with its zero byte; false
// when it does not fit (the buffer then holds as much as fits).
bool CopyText(const std::string &text, char *buf, std::int32_t size) {
  // With no room, the call succeeds only when the text is empty, the size is 0 and the buffer is
  // null; it writes nothing.
  if (size <= 0) return text.empty() && size == 0 && buf == nullptr;
  // One byte is kept for the zero byte: with size 4, "abcdef" becomes "abc" and the call returns
  // false.
  const auto room = static_cast<std::size_t>(size) - 1;
  const std::size_t n = std::min(room, text.size());
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return n == text.size();
}

// QEL_GTranslate with a plan (null, with planSize 0, for QEL_GTranslate itself).
int32_t TranslateInto(const char *program, const char *config, char *out, int32_t outSize, int32_t *lineMap,
                      int32_t mapSize, QELPlannedBlock *plan, int32_t planSize, double *seconds, char *report,
                      int32_t reportSize, int32_t *outLines, int32_t *refusedLine) {
  using namespace qel::gcode::frontend;
  return qel::GuardStatus([&]() -> int32_t {
    // Every count must be non-negative, and a nonzero count needs its buffer; out must hold at
    // least the zero byte, while config and seconds may be null.
    if (program == nullptr || out == nullptr || outSize <= 0 || outLines == nullptr ||
        refusedLine == nullptr || mapSize < 0 || reportSize < 0 || (lineMap == nullptr && mapSize > 0) ||
        (report == nullptr && reportSize > 0) || planSize < 0 || (plan == nullptr && planSize > 0))
      return QEL_EINVAL;
    // A null config translates with the default Settings.
    const Settings settings = config != nullptr ? SettingsFromConfig(config) : Settings{};
    const Translation t = Translate(program, settings);
    if (seconds != nullptr) *seconds = t.summary.seconds;
    bool plan_fits = true;
    if (plan != nullptr) {
      const std::size_t lines = t.map.size();
      const std::size_t room = std::min(lines, static_cast<std::size_t>(planSize));
      // The plan has one entry per output line, and lines beyond t.plan are filled with zeroed
      // blocks; with 5 lines and a planSize of 3, three are written and the result is QEL_ERANGE.
      for (std::size_t k = 0; k < room; ++k) plan[k] = k < t.plan.size() ? t.plan[k] : QELPlannedBlock{};
      plan_fits = room == lines;
    }
    *outLines = static_cast<int32_t>(t.map.size());
    *refusedLine = t.refused_line;
    bool fits = CopyText(t.text, out, outSize);
    const std::size_t n = std::min(t.map.size(), static_cast<std::size_t>(mapSize));
    if (n > 0) std::copy_n(t.map.begin(), n, lineMap);
    fits = fits && n == t.map.size() && plan_fits;
    const std::string text = ReportText(t.report);
    // CopyText comes first in this expression so that the report is written even when earlier
    // parts did not fit.
    if (reportSize > 0)
      fits = CopyText(text, report, reportSize) && fits;
    else
      fits = fits && text.empty();
    // QEL_ERANGE means each buffer holds as much as fits, and the counts are complete.
    return fits ? QEL_OK : QEL_ERANGE;
  });
}

}  // namespace

extern "C" QEL_API int32_t QEL_GTranslate(const char *program, const char *config, char *out, int32_t outSize,
                                          int32_t *lineMap, int32_t mapSize, char *report, int32_t reportSize,
                                          int32_t *outLines, int32_t *refusedLine) {
  // The plain entry point asks for neither a plan nor the estimated seconds.
  return TranslateInto(program, config, out, outSize, lineMap, mapSize, nullptr, 0, nullptr, report,
                       reportSize, outLines, refusedLine);
}

extern "C" QEL_API int32_t QEL_GTranslatePlanned(const char *program, const char *config, char *out,
                                                 int32_t outSize, int32_t *lineMap, int32_t mapSize,
                                                 QELPlannedBlock *plan, int32_t planSize, double *seconds,
                                                 char *report, int32_t reportSize, int32_t *outLines,
                                                 int32_t *refusedLine) {
  return TranslateInto(program, config, out, outSize, lineMap, mapSize, plan, planSize, seconds, report,
                       reportSize, outLines, refusedLine);
}
