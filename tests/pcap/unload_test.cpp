// Unloading the library closes the captures of handles still open.  Loads the
// real libQELnet.so by path, opens the emulated card through it, unloads it
// and counts the process's sockets.  Runs only inside scripts/netns-run.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "peer_support.h"
#include "qelnet.h"

namespace {

int OpenSockets() {
  int count = 0;
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent *e = readdir(d)) {
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind("socket:", 0) == 0)
      ++count;
  }
  closedir(d);
  return count;
}

TEST(Unload, ClosesCapturesOfOpenHandles) {
  std::string why;
  ASSERT_TRUE(qelpeer::InTestNamespace(why)) << "run me through scripts/netns-run: " << why;
  const char *adapter = qelpeer::TestAdapterName();
  void *lib = dlopen(QEL_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto find = reinterpret_cast<decltype(&QEL_FindNetCard)>(dlsym(lib, "QEL_FindNetCard"));
  auto open = reinterpret_cast<decltype(&QEL_Open)>(dlsym(lib, "QEL_Open"));
  ASSERT_NE(find, nullptr);
  ASSERT_NE(open, nullptr);

  std::vector<char> names(64 * QEL_ADAPTER_NAME_SLOT);
  int32_t count = 0;
  ASSERT_EQ(find(names.data(), &count), QEL_OK);
  int32_t position = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (std::string(&names[static_cast<std::size_t>(i) * QEL_ADAPTER_NAME_SLOT]) == adapter) position = i;
  }
  ASSERT_GE(position, 0);

  const int before = OpenSockets();
  QELHandle h = nullptr;
  ASSERT_EQ(open(&h, position, 0), QEL_OK);
  EXPECT_GT(OpenSockets(), before);
  ASSERT_EQ(dlclose(lib), 0);
  EXPECT_EQ(OpenSockets(), before);
}

}  // namespace
