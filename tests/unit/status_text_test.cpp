// QEL_StatusText and QEL_GErrorText: every status and interpreter error code
// that qelnet.h defines has a text of its own.  The codes are read from the
// header itself, so a code added there without a text fails here; the
// interpreter's table in docs/gcode.md is the library's, word for word.
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "qelnet.h"

namespace {

std::string FileText(const char *path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The "#define NAME n" lines of the header between `from` and the next "@}"
// whose name starts with one of the prefixes: name -> number.
std::map<std::string, int> HeaderCodes(const char *from, std::initializer_list<const char *> prefixes) {
  const std::string header = FileText(QEL_HEADER_FILE);
  const std::size_t begin = header.find(from);
  if (begin == std::string::npos) return {};
  const std::size_t end = header.find("@}", begin);
  std::map<std::string, int> codes;
  std::istringstream lines(header.substr(begin, end - begin));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string define, name;
    int number = -1;
    if (!(words >> define >> name >> number) || define != "#define") continue;
    for (const char *prefix : prefixes)
      if (name == prefix || name.rfind(prefix, 0) == 0) codes[name] = number;
  }
  return codes;
}

std::map<std::string, int> HeaderStatuses() {
  return HeaderCodes("@defgroup qel_status", {"QEL_OK", "QEL_E"});
}

TEST(StatusText, EveryStatusHasATextOfItsOwn) {
  const std::map<std::string, int> statuses = HeaderStatuses();
  ASSERT_GE(statuses.size(), 14u) << "the status group of " << QEL_HEADER_FILE << " was not found";
  const std::string unknown = QEL_StatusText(-1);
  std::set<std::string> seen{unknown};
  for (const auto &[name, number] : statuses) {
    const char *text = QEL_StatusText(number);
    ASSERT_NE(text, nullptr) << name;
    EXPECT_GT(std::string(text).size(), 3u) << name;
    EXPECT_EQ(std::string(text).find('\n'), std::string::npos) << name;
    EXPECT_TRUE(seen.insert(text).second) << name << " shares its text: " << text;
  }
}

TEST(StatusText, NumbersOutsideTheSetGetTheUnknownText) {
  const std::string unknown = QEL_StatusText(-1);
  EXPECT_FALSE(unknown.empty());
  for (int32_t n : {2, 4, 11, 12, 15, 20, 1000, INT32_MIN, INT32_MAX})
    EXPECT_EQ(QEL_StatusText(n), unknown) << n;
  EXPECT_EQ(QEL_StatusText(QEL_ENOREPLY), QEL_StatusText(QEL_ENOREPLY));  // one constant
}

TEST(GcodeErrorText, EveryCodeHasATextAndTheDocumentShowsTheLibrarysTable) {
  const std::map<std::string, int> codes = HeaderCodes("The interpreter's error codes", {"QEL_GERR_"});
  ASSERT_EQ(codes.size(), 8u) << "the error codes of " << QEL_HEADER_FILE << " were not found";
  const std::string unknown = QEL_GErrorText(-1);
  std::set<std::string> seen{unknown};
  const std::string doc = FileText(QEL_GCODE_DOC);
  for (const auto &[name, number] : codes) {
    const char *text = QEL_GErrorText(number);
    ASSERT_NE(text, nullptr) << name;
    EXPECT_TRUE(seen.insert(text).second) << name << " shares its text: " << text;
    const std::string row = "| " + std::to_string(number) + " | `" + name + "` | " + text + " |\n";
    EXPECT_NE(doc.find(row), std::string::npos) << "docs/gcode.md lacks the row\n" << row;
  }
  for (int32_t n : {3, 4, 10, INT32_MIN, INT32_MAX}) EXPECT_EQ(QEL_GErrorText(n), unknown) << n;
}

}  // namespace
