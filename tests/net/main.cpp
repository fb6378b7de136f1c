// net_tests: the library against qelemu over a veth pair, through libpcap.
// Runs only inside the namespace that scripts/netns-run makes: it refuses to
// start anywhere a real network adapter could be reached.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net_support.h"

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  std::string why;
  if (!qeltest::CheckEnvironment(why)) {
    std::fprintf(stderr,
                 "net_tests: REFUSING TO RUN: %s.\n"
                 "net_tests: run it through scripts/netns-run (as ctest does), never on a real network.\n",
                 why.c_str());
    return 2;
  }
  if (qeltest::TestAdapter() < 0) {
    std::fprintf(stderr, "net_tests: adapter %s is not in the library's adapter list\n",
                 std::getenv("QEL_TEST_ADAPTER"));
    return 2;
  }
  if (qeltest::Emu("ping") != "ok") {
    std::fprintf(stderr, "net_tests: the emulator does not answer on its control socket\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
