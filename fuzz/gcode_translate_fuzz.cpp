// Fuzz target: the G-code front end through its export, QEL_GTranslate.
//
// The input is a program, optionally followed by a zero byte, a configuration
// text, another zero byte and the sizes of the three caller buffers (three
// 16-bit little-endian numbers: text, line map, report).  A plain G-code file
// is thus an input of its own (no configuration, roomy buffers).  Every buffer
// is a heap block of exactly its size, so that AddressSanitizer sees a write
// past its end.  The same input translated twice must give the same status,
// counts and bytes, and the translated text holds only the characters of the
// interpreter's dialect.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input_reader.h"
#include "qelnet.h"

namespace {

constexpr std::int32_t kRoomyText = 1 << 16, kRoomyMap = 1 << 13, kRoomyReport = 1 << 14;
constexpr std::int32_t kRecheckedLines = 20000;

struct Sizes {
  std::int32_t text = kRoomyText, map = kRoomyMap, report = kRoomyReport;
};

struct Outcome {
  std::int32_t status = 0, lines = 0, refused = 0;
  std::string text, report;
  std::vector<std::int32_t> map;
};

// A heap block of exactly n bytes (none for 0), filled with a mark that a
// read of unwritten bytes would show.
template <typename T>
std::unique_ptr<T[]> Exact(std::int32_t n) {
  if (n <= 0) return nullptr;
  std::unique_ptr<T[]> p(new T[static_cast<std::size_t>(n)]);
  std::memset(p.get(), 0xA5, sizeof(T) * static_cast<std::size_t>(n));
  return p;
}

std::string Terminated(const char *buf, std::int32_t size) {
  if (buf == nullptr || size <= 0) return {};
  const auto n = static_cast<std::size_t>(size);
  const void *zero = std::memchr(buf, '\0', n);
  if (zero == nullptr) std::abort();  // a returned text always ends with its zero byte
  return std::string(buf, static_cast<const char *>(zero));
}

Outcome Translate(const std::string &program, const std::string *config, Sizes sizes) {
  auto text = Exact<char>(sizes.text);
  auto map = Exact<std::int32_t>(sizes.map);
  auto report = Exact<char>(sizes.report);
  Outcome o;
  o.status =
      QEL_GTranslate(program.c_str(), config != nullptr ? config->c_str() : nullptr, text.get(), sizes.text,
                     map.get(), sizes.map, report.get(), sizes.report, &o.lines, &o.refused);
  if (o.status == QEL_EINVAL) return o;
  if (o.status != QEL_OK && o.status != QEL_ERANGE) std::abort();
  o.text = Terminated(text.get(), sizes.text);
  o.report = Terminated(report.get(), sizes.report);
  if (o.lines < 0 || o.refused < 0) std::abort();
  const std::int32_t kept = std::min(o.lines, sizes.map);
  if (kept > 0) o.map.assign(map.get(), map.get() + kept);
  for (std::int32_t line : o.map)
    if (line < 1) std::abort();
  for (char c : o.text)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' || c == '-' || c == '\n'))
      std::abort();
  return o;
}

bool Same(const Outcome &a, const Outcome &b) {
  return a.status == b.status && a.lines == b.lines && a.refused == b.refused && a.text == b.text &&
         a.report == b.report && a.map == b.map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const std::size_t first = input.find('\0');
  const std::string program(input.substr(0, first));
  std::string config;
  bool have_config = false;
  Sizes sizes;
  if (first != std::string_view::npos) {
    const std::string_view rest = input.substr(first + 1);
    const std::size_t second = rest.find('\0');
    config = std::string(rest.substr(0, second));
    have_config = true;
    if (second != std::string_view::npos) {
      const std::string_view tail = rest.substr(second + 1);
      qelfuzz::Reader r(reinterpret_cast<const std::uint8_t *>(tail.data()), tail.size());
      sizes = {r.U16(), r.U16(), r.U16()};
    }
  }
  const std::string *c = have_config ? &config : nullptr;
  const Outcome once = Translate(program, c, sizes);
  // A few lines of helical arcs can rightly become a million blocks; the
  // second translation, which shows the first took nothing from the last
  // call, is kept to outputs that take little time.
  if (once.lines > kRecheckedLines) return 0;
  const Outcome twice = Translate(program, c, sizes);
  if (!Same(once, twice)) std::abort();
  return 0;
}
