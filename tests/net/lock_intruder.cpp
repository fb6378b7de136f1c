// lock_intruder: what a local user who may not use cards tries against the
// lock that card programs share on an adapter.  The lock safety test starts
// it as another user (setpriv) inside its test namespace; it is never
// installed.
//
//   lock_intruder MODE LOCK_FILE_NAME
//
// It works on every folder where a card program might keep the lock file,
// prints "ready" once done and then waits to be killed, holding what it took.
// MODE:
//   hold     open the lock files the card programs made and lock them
//   squat    make the folders (open to all) and the lock files first, and lock them
//   fifo     make the folders first, with a FIFO in each lock file's place
//   symlink  make the folders first, with a symbolic link to a locked file of
//            the intruder's in each lock file's place
//   dirlink  make each folder a symbolic link to a folder of the intruder's
//            that holds a locked lock file
//   folder   make the folders first, with a folder in each lock file's place
//   fill     fill every file system it can write with files
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Where card programs keep, or have kept, their lock files.
const char *const kFolders[] = {"/run/lock/qelnet", "/tmp/qelnet-lock", "/run/qelnet",
                                "/run/qelnet-root", "/tmp/qelnet-0",    "/run/user/0/qelnet"};

std::vector<int> held;  // kept open (and locked) until the end

void Lock(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    struct flock range {};  // and every byte of it, in case the lock is a byte range
    range.l_type = F_RDLCK;
    range.l_whence = SEEK_SET;
    fcntl(fd, F_OFD_SETLK, &range);
  }
  held.push_back(fd);
}

void OpenFolder(const std::string &folder) {
  mkdir(folder.c_str(), 0777);
  chmod(folder.c_str(), 0777);  // if it is ours
}

std::string MadeFile(const std::string &path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) {
    fchmod(fd, 0666);
    if (ftruncate(fd, 8192) != 0) {
    }
    close(fd);
  }
  return path;
}

void Fill(const char *folder) {
  for (int i = 0; i < 100000; ++i) {
    const std::string path = std::string(folder) + "/intruder-" + std::to_string(i);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) break;
    static const char block[4096] = {};
    while (i == 0 && write(fd, block, sizeof block) == sizeof block) {
    }
    close(fd);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::puts("usage: lock_intruder hold|squat|fifo|symlink|dirlink|folder|fill LOCK_FILE_NAME");
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "lock_intruder: need a mode and a lock file name (see --help)\n");
    return 2;
  }
  const std::string mode = argv[1], name = argv[2];
  const std::string own = "/tmp/intruder";
  for (const char *f : kFolders) {
    const std::string folder = f, file = folder + "/" + name;
    if (mode == "hold") {
      Lock(file);
    } else if (mode == "squat") {
      OpenFolder(folder);
      Lock(MadeFile(file));
    } else if (mode == "fifo") {
      OpenFolder(folder);
      mkfifo(file.c_str(), 0666);
    } else if (mode == "symlink") {
      OpenFolder(folder);
      mkdir(own.c_str(), 0777);
      Lock(MadeFile(own + "/target"));
      symlink((own + "/target").c_str(), file.c_str());
    } else if (mode == "dirlink") {
      const std::string mine = own + std::to_string(&f - kFolders);
      mkdir(mine.c_str(), 0777);
      Lock(MadeFile(mine + "/" + name));
      symlink(mine.c_str(), folder.c_str());
    } else if (mode == "folder") {
      OpenFolder(folder);
      mkdir(file.c_str(), 0777);
    } else if (mode == "fill") {
      Fill("/tmp");
      Fill("/run/lock");
    } else {
      std::fprintf(stderr, "lock_intruder: unknown mode %s\n", mode.c_str());
      return 2;
    }
  }
  std::puts("ready");
  std::fflush(stdout);
  pause();
  return 0;
}
