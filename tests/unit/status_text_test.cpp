// QEL_StatusText: every status that qelnet.h defines has a text of its own.
// The statuses are read from the header itself, so a status added there
// without a text fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "qelnet.h"

namespace {

// The status codes of the header's status group: name -> number.
std::map<std::string, int> HeaderStatuses() {
  std::ifstream in(QEL_HEADER_FILE);
  std::stringstream text;
  text << in.rdbuf();
  const std::string header = text.str();
  const std::size_t begin = header.find("@defgroup qel_status");
  const std::size_t end = header.find("@}", begin);
  const std::string group = header.substr(begin, end - begin);
  std::map<std::string, int> statuses;
  // Lines "#define QEL_OK 0" and "#define QEL_Exxx n".
  std::istringstream lines(group);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string define, name;
    int number = -1;
    if (words >> define >> name >> number && define == "#define" &&
        (name == "QEL_OK" || name.rfind("QEL_E", 0) == 0))
      statuses[name] = number;
  }
  return statuses;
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

}  // namespace
