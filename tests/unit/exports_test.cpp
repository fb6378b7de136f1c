// The library's visible symbols are exactly the built names of the export list.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "qelnet.h"

namespace {

// Three views of the export list: every listed name, the names whose state field is "built", and
// the numbers used.
struct ExportList {
  std::set<std::string> built;
  std::set<std::string> all;
  std::set<int> numbers;
};

// Reads the list one line at a time, skipping blank and '#' lines; each line holds number, name
// and state, separated by whitespace. A duplicate number or name fails the test but reading goes
// on, and a file that cannot be opened gives an empty list.
ExportList ReadList() {
  ExportList l;
  std::ifstream in(QEL_EXPORTS_LIST);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int number = 0;
    std::string name, state;
    fields >> number >> name >> state;
    EXPECT_TRUE(l.numbers.insert(number).second) << "number used twice: " << number;
    EXPECT_TRUE(l.all.insert(name).second) << "name listed twice: " << name;
    if (state == "built") l.built.insert(name);
  }
  return l;
}

// The extension exports: names only, one per line.
std::set<std::string> ReadExtensions() {
  std::set<std::string> names;
  std::ifstream in(QEL_EXTENSIONS_LIST);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    // rfind at position 0 is a prefix test: it returns 0 only when the name starts with "QEL_".
    EXPECT_EQ(name.rfind("QEL_", 0), 0u) << "extension without the QEL_ prefix: " << name;
    EXPECT_TRUE(names.insert(name).second) << "extension listed twice: " << name;
  }
  return names;
}

TEST(Exports, ListHasSeventyTwoNumberedExports) {
  const ExportList l = ReadList();
  // With ReadList's duplicate checks, 72 distinct numbers with lowest 1 and highest 72 mean the
  // numbers run from 1 to 72 with no gaps.
  EXPECT_EQ(l.all.size(), 72u);
  ASSERT_FALSE(l.numbers.empty());
  EXPECT_EQ(*l.numbers.begin(), 1);
  EXPECT_EQ(*l.numbers.rbegin(), 72);
}

TEST(Exports, VisibleSymbolsAreTheBuiltExportsAndTheExtensions) {
  ExportList l = ReadList();
  // Extensions must not also be numbered; they join the built names as symbols expected to be
  // visible.
  for (const std::string &name : ReadExtensions()) {
    EXPECT_EQ(l.all.count(name), 0u) << "extension also in the numbered list: " << name;
    l.built.insert(name);
  }
  const std::string cmd = std::string("nm -D --defined-only --format=posix '") + QEL_LIBRARY_FILE + "'";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> visible;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) {
    std::istringstream fields(buf);
    std::string name, type;
    fields >> name >> type;
    // These nm letters are defined text, data, bss, read-only and weak symbols; any other type is
    // not counted as exported.
    if (type == "T" || type == "D" || type == "B" || type == "R" || type == "W" || type == "V")
      visible.insert(name);
  }
  // A nonzero status means nm failed, so an empty or partial symbol set is not compared.
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(visible, l.built);

  void *lib = dlopen(QEL_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // Each expected name must also resolve at run time, not just appear in the nm output.
  for (const std::string &name : l.built) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
  dlclose(lib);
}

// The header's version is the built library's: its identification text,
// its file name and its soname.
TEST(Exports, VersionMacrosAreTheLibrarysVersion) {
  const std::string version = std::to_string(QEL_VERSION_MAJOR) + "." + std::to_string(QEL_VERSION_MINOR) +
                              "." + std::to_string(QEL_VERSION_PATCH);
  const std::string file = QEL_LIBRARY_FILE;
  // For version 1.2.3 the file name must end in ".1.2.3"; the extra character is the leading dot.
  EXPECT_EQ(file.substr(file.size() - version.size() - 1), "." + version) << file;
  EXPECT_EQ(std::string(QEL_LIBRARY_SONAME), "libQELnet.so." + std::to_string(QEL_VERSION_MAJOR));

  void *lib = dlopen(QEL_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using Ident = const char *(*)(QELHandle);
  const auto ident = reinterpret_cast<Ident>(dlsym(lib, "QEL_ReserveGInfo"));
  ASSERT_NE(ident, nullptr);
  std::string text = ident(nullptr);
  // Trailing spaces are stripped before the comparison.
  text.erase(text.find_last_not_of(' ') + 1);
  EXPECT_EQ(text, "QELnet " + version);
  dlclose(lib);
}

}  // namespace
