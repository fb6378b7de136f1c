#include "link/lock_file.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "link/process_lock.h"

namespace qel::link {
namespace {

constexpr std::size_t kMaxNameChars = 200;  // the whole file name stays within 255 bytes
constexpr mode_t kNoOthers = S_IRWXO;
constexpr mode_t kNoGroupOrOthers = S_IRWXG | S_IRWXO;

// The checks a folder and a file in it must pass before they are used.
struct Trust {
  mode_t file_mode;  // mode of a file made here
  std::function<bool(const struct stat &dir, const struct stat &file)> owner_ok;
};

// Opens path as a real folder (never through a symbolic link); -1 unless it
// is a folder that passes ok.
int OpenDir(int at, const char *path, const std::function<bool(const struct stat &)> &ok, struct stat *st) {
  const int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISDIR(st->st_mode) || !ok(*st)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens (or makes) the lock file in the folder: never through a symbolic
// link, never waiting for a FIFO, never truncating; -1 unless it is a regular
// file with one link, no access for others, the mode bits trust asks for
// and an owner that trust accepts.
int OpenFileIn(int dir_fd, const struct stat &dir, const std::string &name, const Trust &trust) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = openat(dir_fd, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    fd = openat(dir_fd, name.c_str(), kFlags | O_CREAT | O_EXCL, trust.file_mode);
    if (fd >= 0) {
      fchmod(fd, trust.file_mode);  // the umask may have narrowed it for the group
    } else if (errno == EEXIST) {
      fd = openat(dir_fd, name.c_str(), kFlags);
    }
  }
  if (fd < 0) return -1;
  struct stat st {};
  const bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                       (st.st_mode & kNoOthers) == 0 && (st.st_mode & trust.file_mode) == trust.file_mode &&
                       trust.owner_ok(dir, st);
  // Only grown, never cut: a page past the end of the file cannot be mapped.
  if (!trusted || (st.st_size < static_cast<off_t>(kLockPageBytes) &&
                   ftruncate(fd, static_cast<off_t>(kLockPageBytes)) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// /run/qelnet: a real folder owned by root and not writable by others (the
// packages make it sticky too, so that no member can move or replace
// another's file; a file moved all the same is seen at the next exchange).
// Nothing here makes it, root included: a folder of root's own there would
// refuse every other user of a machine without the packages.  Where it
// exists and cannot be used, the result is refused: the private lock would
// not keep this program's exchanges apart from the card users'.
LockFile OpenShared(const std::string &name) {
  LockFile out;
  struct stat dir {};
  if (lstat(kSharedLockDir, &dir) != 0 && errno == ENOENT) return out;  // no packages here
  out.refused = true;
  out.dir_fd = OpenDir(
      AT_FDCWD, kSharedLockDir,
      [](const struct stat &st) { return st.st_uid == 0 && !(st.st_mode & S_IWOTH); }, &dir);
  if (out.dir_fd < 0) return out;
  // In a folder of root's alone, root's files; else the folder's group reads and writes them.
  const bool group = (dir.st_mode & S_IRWXG) != 0;
  const Trust trust{static_cast<mode_t>(group ? 0660 : 0600), [](const struct stat &d, const struct stat &f) {
                      return f.st_uid == 0 || f.st_gid == d.st_gid;
                    }};
  out.fd = OpenFileIn(out.dir_fd, dir, name, trust);
  if (out.fd < 0) {
    close(out.dir_fd);
    out.dir_fd = -1;
    return out;
  }
  out.refused = false;
  out.name = name;
  return out;
}

// A folder of the user's own: /run/user/<uid>/qelnet, else /tmp/qelnet-<uid>;
// root's is /run/qelnet-root, which no other user can make first (/run is
// root's), so no other user can take root's programs off their lock.
LockFile OpenPerUser(const std::string &name) {
  LockFile out;
  const uid_t uid = geteuid();
  const auto own = [uid](const struct stat &st) {
    return st.st_uid == uid && (st.st_mode & kNoGroupOrOthers) == 0;
  };
  const Trust trust{0600, [uid](const struct stat &, const struct stat &f) { return f.st_uid == uid; }};
  struct stat st {};
  int dir_fd = -1;
  if (uid == 0) {
    mkdir(kRootLockDir, 0700);
    dir_fd = OpenDir(AT_FDCWD, kRootLockDir, own, &st);
    if (dir_fd < 0) return out;  // never /tmp, where another user could make it first
  }
  const std::string runtime = "/run/user/" + std::to_string(uid);
  if (dir_fd < 0) {
    if (const int base = OpenDir(AT_FDCWD, runtime.c_str(), own, &st); base >= 0) {
      mkdirat(base, "qelnet", 0700);
      dir_fd = OpenDir(base, "qelnet", own, &st);
      close(base);
    }
  }
  if (dir_fd < 0) {
    const std::string tmp = "/tmp/qelnet-" + std::to_string(uid);
    mkdir(tmp.c_str(), 0700);
    dir_fd = OpenDir(AT_FDCWD, tmp.c_str(), own, &st);
  }
  if (dir_fd < 0) return out;
  out.fd = OpenFileIn(dir_fd, st, name, trust);
  if (out.fd < 0) {
    close(dir_fd);
    return out;
  }
  out.dir_fd = dir_fd;
  out.name = name;
  return out;
}

}  // namespace

std::string LockFileName(const std::string &device) {
  std::string name;
  for (const char c : device.substr(0, kMaxNameChars)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    name += plain ? c : '_';
  }
  struct stat ns {};
  const unsigned long long ns_inode = stat("/proc/self/ns/net", &ns) == 0 ? ns.st_ino : 0;
  name += '-' + std::to_string(ns_inode) + '-' + std::to_string(if_nametoindex(device.c_str())) + ".lock";
  return name;
}

LockFile OpenLockFile(const std::string &device) {
  const std::string name = LockFileName(device);
  LockFile file = OpenShared(name);
  if (file.fd < 0 && !file.refused) file = OpenPerUser(name);
  struct stat st {};
  if (file.fd >= 0 && fstat(file.fd, &st) == 0) {
    file.device = st.st_dev;
    file.inode = st.st_ino;
  }
  return file;
}

bool StillInPlace(const LockFile &file) {
  struct stat named {};
  return file.fd >= 0 && file.dir_fd >= 0 &&
         fstatat(file.dir_fd, file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == file.device && named.st_ino == file.inode;
}

}  // namespace qel::link
