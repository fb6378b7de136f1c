#include "deployment.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qel::doctor {
namespace {

constexpr const char *kMakeFolder =
    "install the qelnet-tools or libqelnet3 package, or make it as the packages do: "
    "sudo groupadd -f --system qelnet && sudo systemd-tmpfiles --create /usr/lib/tmpfiles.d/qelnet.conf";

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

Finding FolderFinding(Outcome outcome, const std::string &text) {
  return {outcome, "", "lock folder", std::string(kLockFolder) + " " + text};
}

}  // namespace

Finding CheckLockFolder() {
  struct stat st {};
  if (lstat(kLockFolder, &st) != 0) {
    if (errno == ENOENT)
      return FolderFinding(Outcome::kNote,
                           std::string("does not exist: programs of one user still wait for each other, "
                                       "but a card shared by several users needs it: ") +
                               kMakeFolder);
    return FolderFinding(Outcome::kProblem, std::string("cannot be examined: ") + std::strerror(errno));
  }
  const group *g = getgrnam(kCardGroup);
  std::string wrong;
  if (!S_ISDIR(st.st_mode))
    wrong = "is not a folder";
  else if (st.st_uid != 0)
    wrong = "belongs to user " + std::to_string(st.st_uid) + ", not root";
  else if ((st.st_mode & S_IWOTH) != 0)
    wrong = "is writable by every user (mode " + Octal(st.st_mode) + ")";
  else if (g == nullptr)
    wrong = "exists, but there is no group " + std::string(kCardGroup);
  else if (st.st_gid != g->gr_gid)
    wrong = "belongs to group " + std::to_string(st.st_gid) + ", not " + kCardGroup;
  else if ((st.st_mode & (S_IRWXO | S_IWGRP)) != S_IWGRP)
    wrong = "has mode " + Octal(st.st_mode) + ": it should be 2770 (the group writes, others nothing)";
  if (!wrong.empty())
    return FolderFinding(Outcome::kProblem,
                         wrong +
                             ": another user could hold or replace a lock file and stall your "
                             "programs; remove it (sudo rm -rf " +
                             kLockFolder + ") and " + kMakeFolder);
  return FolderFinding(Outcome::kOk, "belongs to root and the group " + std::string(kCardGroup) + " (mode " +
                                         Octal(st.st_mode) + "): no other user can hold a lock file");
}

Finding CheckGroupMembership() {
  const group *g = getgrnam(kCardGroup);
  if (g == nullptr)
    return {Outcome::kNote, "", "group",
            std::string("there is no group ") + kCardGroup +
                ": the packages make it (sudo groupadd --system " + kCardGroup + ")"};
  const gid_t card_gid = g->gr_gid;
  if (geteuid() == 0) return {Outcome::kOk, "", "group", "this process runs as root, which needs no group"};
  bool member = getegid() == card_gid;
  const int n = getgroups(0, nullptr);
  if (n > 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = getgroups(n, groups.data());
    for (int i = 0; i < got; ++i) member = member || groups[static_cast<std::size_t>(i)] == card_gid;
  }
  if (member) return {Outcome::kOk, "", "group", std::string("this user is in the group ") + kCardGroup};
  return {Outcome::kProblem, "", "group",
          std::string("this user is not in the group ") + kCardGroup +
              ", whose members alone may take the adapter locks: sudo usermod -aG " + kCardGroup +
              " $USER, then log in again"};
}

}  // namespace qel::doctor
