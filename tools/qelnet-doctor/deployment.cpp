/*
 * Judges whether the machine is set up for card users and produces one Finding per question, with
 * no adapter named. CheckLockFolder lstat()s kLockFolder and walks a chain of ownership and mode
 * rules, reporting the first one broken. ThisUser and FindUser produce a RunsAs, the first from
 * this process's effective ids, the second from the password database with self cleared.
 * CheckGroupMembership then takes that RunsAs and decides membership of kCardGroup, from the
 * process's own groups when self is set and from the group database otherwise.
 */
#include "deployment.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qel::doctor {
namespace {

// Appended both to the note about a missing folder and to the problem about a wrong one, so both
// say how to make it.
constexpr const char *kMakeFolder =
    "install the qelnet-tools or libqelnet3 package, or make it as the packages do: "
    "sudo groupadd -f --system qelnet && sudo systemd-tmpfiles --create /usr/lib/tmpfiles.d/qelnet.conf";

std::string Octal(mode_t mode) {
  char text[8];
  // Masks to the permission, setuid, setgid and sticky bits, four octal digits: a directory mode
  // 041770 prints as "1770".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

Finding FolderFinding(Outcome outcome, const std::string &text) {
  return {outcome, "", "lock folder", std::string(kLockFolder) + " " + text};
}

}  // namespace

Finding CheckLockFolder() {
  struct stat st {};
  // lstat, not stat: a symbolic link in the folder's place is judged itself and fails the folder
  // test instead of being followed.
  if (lstat(kLockFolder, &st) != 0) {
    // A missing folder is only a note; any other lstat failure is a problem naming errno.
    if (errno == ENOENT)
      return FolderFinding(Outcome::kNote,
                           std::string("does not exist: programs of one user still wait for each other, "
                                       "but a card shared by several users needs it: ") +
                               kMakeFolder);
    return FolderFinding(Outcome::kProblem, std::string("cannot be examined: ") + std::strerror(errno));
  }
  // Looked up before the chain; a missing group is only reported once type, owner and world-write
  // have passed.
  const group *g = getgrnam(kCardGroup);
  std::string wrong;
  // The first broken rule in this order wins: type, owner root, world-writable, group exists,
  // group owner, group and other bits, sticky bit.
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
    wrong = "has mode " + Octal(st.st_mode) + ": it should be 3770 (the group writes, others nothing)";
  else if ((st.st_mode & S_ISVTX) == 0)
    wrong = "has mode " + Octal(st.st_mode) + ": it should be 3770 (sticky, so that no member can move or "
            "replace another's lock file)";
  if (!wrong.empty())
    return FolderFinding(Outcome::kProblem,
                         wrong +
                             ": another user could hold or replace a lock file and stall your "
                             "programs; remove it (sudo rm -rf " +
                             kLockFolder + ") and " + kMakeFolder);
  return FolderFinding(Outcome::kOk, "belongs to root and the group " + std::string(kCardGroup) + " (mode " +
                                         Octal(st.st_mode) + "): no other user can hold a lock file");
}

RunsAs ThisUser() {
  RunsAs u;
  // Effective ids, so a set-uid run is judged as the user it runs as; a uid with no password entry
  // is named by its number.
  u.uid = geteuid();
  u.gid = getegid();
  const passwd *pw = getpwuid(u.uid);
  u.name = pw != nullptr ? pw->pw_name : std::to_string(u.uid);
  return u;
}

std::optional<RunsAs> FindUser(const std::string &name_or_id) {
  // The name is tried first, so a user literally named "1000" wins over uid 1000.
  const passwd *pw = getpwnam(name_or_id.c_str());
  if (pw == nullptr) {
    unsigned long id = 0;
    const auto [end, ec] = std::from_chars(name_or_id.data(), name_or_id.data() + name_or_id.size(), id);
    // The whole text must be digits; 0xFFFFFFFF, which is (uid_t)-1, is refused.
    if (ec != std::errc() || end != name_or_id.data() + name_or_id.size() || id > 0xFFFFFFFEul)
      return std::nullopt;
    pw = getpwuid(static_cast<uid_t>(id));
    if (pw == nullptr) return std::nullopt;
  }
  RunsAs u;
  u.uid = pw->pw_uid;
  u.gid = pw->pw_gid;
  u.name = pw->pw_name;
  // Marks a user other than this process, so InGroup consults the group database for it.
  u.self = false;
  return u;
}

namespace {

// Whether the user is in the group: this process's groups for its own user,
// the group database for another.
bool InGroup(const RunsAs &user, gid_t wanted) {
  std::vector<gid_t> groups;
  if (user.self) {
    // The effective gid may be missing from the getgroups list, so it is checked first.
    if (getegid() == wanted) return true;
    const int n = getgroups(0, nullptr);
    if (n > 0) {
      groups.resize(static_cast<std::size_t>(n));
      // The second call may return fewer than n, or -1; the vector is cut to that count, 0 on
      // failure.
      groups.resize(static_cast<std::size_t>(std::max(0, getgroups(n, groups.data()))));
    }
  } else {
    // getgrouplist returns -1 and sets n to the needed count when the buffer is short; the next
    // try resizes to it. After four failures groups stay empty and the user counts as no member.
    int n = 64;
    for (int tries = 0; tries < 4; ++tries) {
      groups.resize(static_cast<std::size_t>(n));
      if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &n) >= 0) {
        groups.resize(static_cast<std::size_t>(n));
        break;
      }
      groups.clear();
    }
  }
  return std::find(groups.begin(), groups.end(), wanted) != groups.end();
}

}  // namespace

Finding CheckGroupMembership(const RunsAs &user) {
  const group *g = getgrnam(kCardGroup);
  if (g == nullptr)
    return {Outcome::kNote, "", "group",
            std::string("there is no group ") + kCardGroup +
                ": the packages make it (sudo groupadd --system " + kCardGroup + ")"};
  const std::string who = user.self ? "this user" : "user " + user.name;
  // Root is judged before membership, so it passes even without the group.
  if (user.root()) return {Outcome::kOk, "", "group", who + " is root, which needs no group"};
  if (InGroup(user, g->gr_gid))
    return {Outcome::kOk, "", "group", who + " is in the group " + std::string(kCardGroup)};
  return {Outcome::kProblem, "", "group",
          who + " is not in the group " + kCardGroup +
              ", whose members alone may take the adapter locks: sudo usermod -aG " + kCardGroup + " " +
              (user.self ? std::string("$USER") : user.name) + ", then log in again"};
}

}  // namespace qel::doctor
