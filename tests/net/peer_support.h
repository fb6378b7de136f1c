// What the outside peers of the card library in this tree (net_tests and the
// benchmarks) share: the check that they run inside the namespace made by
// scripts/netns-run, the library's adapter listing and the emulator's control
// socket.  Public library
// interface only; the frames themselves are read with tests/common/frames.h.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <qelnet.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace qelpeer {

// QEL_TEST_ADAPTER, or null when it is unset or empty.
inline const char *TestAdapterName() {
  const char *v = std::getenv("QEL_TEST_ADAPTER");
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

// True when the process sees exactly the devices of the command's namespace
// made by netns-run (lo and qel0; the card's end qel1 lies in a namespace of
// its own) and QEL_TEST_ADAPTER names qel0; anything else means real adapters
// may be in reach, and the reason goes to why.
inline bool InTestNamespace(std::string &why) {
  const char *adapter = TestAdapterName();
  if (adapter == nullptr) {
    why = "QEL_TEST_ADAPTER is not set";
    return false;
  }
  struct if_nameindex *list = if_nameindex();
  if (list == nullptr) {
    why = "if_nameindex() failed";
    return false;
  }
  std::set<std::string> seen;
  for (struct if_nameindex *i = list; i->if_index != 0 && i->if_name != nullptr; ++i) seen.insert(i->if_name);
  if_freenameindex(list);
  if (seen != std::set<std::string>{"lo", "qel0"}) {
    why = "the network interfaces are not exactly lo and qel0 (found:";
    for (const auto &n : seen) why += " " + n;
    why += ")";
    return false;
  }
  if (std::strcmp(adapter, "qel0") != 0) {
    why = "QEL_TEST_ADAPTER must be qel0";
    return false;
  }
  return true;
}

// Runs make() with the calling thread in the card's network namespace
// (QEL_EMU_NETNS, set by netns-run) and returns what it returns: a socket
// made there stays in that namespace, e.g. a raw socket on qel1.  Returns -1
// without calling make() when the namespace cannot be entered.
template <class Make>
int InCardNamespace(Make &&make) {
  const char *card_ns = std::getenv("QEL_EMU_NETNS");
  if (card_ns == nullptr || *card_ns == '\0') return -1;
  const int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int card = open(card_ns, O_RDONLY | O_CLOEXEC);
  int result = -1;
  if (own >= 0 && card >= 0 && setns(card, CLONE_NEWNET) == 0) {
    result = make();
    // A thread left in the card's namespace would reach the wrong interfaces.
    if (setns(own, CLONE_NEWNET) != 0) std::abort();
  }
  if (own >= 0) close(own);
  if (card >= 0) close(card);
  return result;
}

// The adapters as QEL_FindNetCard lists them, or nothing when it fails.  A
// listing is refused while a card is open.
inline std::vector<std::string> ListAdapters() {
  // One slot per adapter; a fresh namespace has about ten devices, so 256
  // slots leave plenty of room.
  constexpr int kSlots = 256;
  std::vector<char> slots(static_cast<std::size_t>(kSlots) * QEL_ADAPTER_NAME_SLOT, '\0');
  std::int32_t count = -1;
  std::vector<std::string> names;
  if (QEL_FindNetCard(slots.data(), &count) != QEL_OK || count < 0 || count > kSlots) return names;
  for (int i = 0; i < count; ++i) {
    const char *slot = slots.data() + static_cast<std::size_t>(i) * QEL_ADAPTER_NAME_SLOT;
    names.emplace_back(slot, strnlen(slot, QEL_ADAPTER_NAME_SLOT));
  }
  return names;
}

// Sends one command to the emulator's control socket (QEL_EMU_CONTROL, set by
// netns-run --control) and returns its answer without the line end, or a text
// starting "no answer:".
inline std::string EmuCommand(const std::string &command) {
  const char *path = std::getenv("QEL_EMU_CONTROL");
  if (path == nullptr || *path == '\0') return "no answer: QEL_EMU_CONTROL not set";
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof to.sun_path) return "no answer: control path too long";
  std::memcpy(to.sun_path, path, std::strlen(path) + 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "no answer: socket failed";
  // An address of our own, in the file system, so that the answer can come
  // back: qelemu runs in another network namespace, where an abstract
  // address of ours would not be found.
  char folder[] = "/tmp/qelemu-client.XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    close(fd);
    return "no answer: mkdtemp failed";
  }
  sockaddr_un self{};
  self.sun_family = AF_UNIX;
  std::snprintf(self.sun_path, sizeof self.sun_path, "%s/s", folder);
  std::string answer = "no answer: bind failed";
  if (bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self) == 0) {
    answer = "no answer: send failed";
    if (sendto(fd, command.data(), command.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
        static_cast<ssize_t>(command.size())) {
      answer = "no answer: time-out";
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) == 1) {
        char buf[512];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n >= 0) answer.assign(buf, static_cast<std::size_t>(n));
      }
    }
    unlink(self.sun_path);
  }
  rmdir(folder);
  close(fd);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  return answer;
}

}  // namespace qelpeer
