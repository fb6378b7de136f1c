/*
 * Decides whether a program file will run with raw-capture rights. CheckProgram goes through stat,
 * the mount's nosuid flag and the set-user-ID bit, then the security.capability extended
 * attribute, which ParseFileCapabilities decodes from its little-endian words. RunByOthers then
 * checks that only root and the card group can run a file that carries rights. The first step that
 * decides returns its finding, so each call gives exactly one.
 */
#include "program.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "privileges.h"

namespace qel::doctor {
namespace {

// Layout of the attribute (little-endian 32-bit words): magic_etc (revision in
// the top byte, bit 0 the effective flag), then permitted and inheritable
// words for capabilities 0-31, then (revisions 2 and 3) for 32-63, then
// (revision 3) the root user ID.
constexpr std::uint32_t kRevisionMask = 0xFF000000u;
// Bit 0 of the first word: the permitted set is raised into the effective set at exec.
constexpr std::uint32_t kEffectiveFlag = 0x1u;
struct Revision {
  std::uint32_t magic;
  std::size_t words;  // 32-bit words in the attribute
};
// Each revision's value in the top byte, with the attribute's total size in words: revision 1 is 3
// words (12 bytes), revision 2 is 5 (20), revision 3 is 6 (24).
constexpr Revision kRevisions[] = {{0x01000000u, 3}, {0x02000000u, 5}, {0x03000000u, 6}};
// The largest attribute, that of revision 3.
constexpr std::size_t kMaxAttribute = 6 * 4;

// Reads word i little-endian whatever the host byte order; the caller makes sure 4 * i + 4 bytes
// exist. The bytes 01 00 00 02 give 0x02000001: revision 2 with the effective flag.
std::uint32_t Word(const unsigned char *data, std::size_t i) {
  const unsigned char *p = data + 4 * i;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

Finding Result(Outcome outcome, const std::string &path, const std::string &text) {
  return {outcome, "", "program", path + " " + text};
}

}  // namespace

std::optional<FileCapabilities> ParseFileCapabilities(const unsigned char *data, std::size_t len) {
  // Fewer than 4 bytes hold no revision word.
  if (data == nullptr || len < 4) return std::nullopt;
  const std::uint32_t magic = Word(data, 0);
  for (const Revision &r : kRevisions) {
    // Only the top byte picks the revision; of the other bits, only bit 0 is read.
    if ((magic & kRevisionMask) != r.magic) continue;
    // The size must match exactly: a 24-byte attribute claiming revision 2 is rejected, not read
    // in part.
    if (len != r.words * 4) return std::nullopt;
    FileCapabilities caps;
    caps.effective = (magic & kEffectiveFlag) != 0;
    caps.permitted = Word(data, 1);
    caps.inheritable = Word(data, 2);
    if (r.words >= 5) {
      caps.permitted |= static_cast<std::uint64_t>(Word(data, 3)) << 32;
      caps.inheritable |= static_cast<std::uint64_t>(Word(data, 4)) << 32;
    }
    // rootid stays 0 for revisions 1 and 2.
    if (r.words >= 6) caps.rootid = Word(data, 5);
    return caps;
  }
  return std::nullopt;
}

namespace {

// Why users other than root and the card group may run a program file that
// carries a capability (and so get the capability with it); empty when none can.
std::string RunByOthers(const struct stat &st) {
  // For example "4755" for a set-user-ID file that everyone may read and run.
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  // Checked in order: run by every user, then an owner other than root, then a group other than
  // the card group.
  if ((st.st_mode & S_IXOTH) != 0) return std::string("every user may run it (mode ") + mode + ")";
  if (st.st_uid != 0) return "it belongs to user " + std::to_string(st.st_uid) + ", not root";
  // When the card group does not exist, any group execute bit counts as a problem.
  const group *g = getgrnam(kCardGroup);
  if ((st.st_mode & S_IXGRP) != 0 && (g == nullptr || g->gr_gid != st.st_gid))
    return "the members of group " + std::to_string(st.st_gid) + ", not " + kCardGroup + ", may run it";
  return {};
}

}  // namespace

Finding CheckProgram(const std::string &path, const RunsAs &user) {
  const std::string fix =
      "give it the one right with sudo setcap cap_net_raw=ep " + path + ", or run it as root";
  const std::string restrict = std::string("sudo chown root:") + kCardGroup + " " + path +
                               " && sudo chmod 0750 " + path + " && sudo setcap cap_net_raw=ep " + path;
  // stat follows symbolic links, so a link is judged by the file it points to.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return Result(Outcome::kProblem, path, std::string("cannot be found: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Result(Outcome::kProblem, path, "is not a program file");
  struct statvfs fs {};
  // A failing statvfs is passed over, and the checks go on.
  if (statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_NOSUID) != 0)
    return Result(Outcome::kProblem, path,
                  "lies on a file system mounted nosuid, where file capabilities and set-user-ID do not "
                  "count: move it elsewhere, or run it as root");
  // A set-user-ID root file is decided here; any file capabilities it also carries are not looked
  // at.
  if ((st.st_mode & S_ISUID) != 0 && st.st_uid == 0) {
    if (const std::string others = RunByOthers(st); !others.empty())
      return Result(Outcome::kProblem, path,
                    "is set-user-ID root, and " + others +
                        ", so anyone may drive the cards (and more) with it: " + restrict);
    return Result(Outcome::kOk, path, "is set-user-ID root: it runs with root's rights");
  }

  // One byte more than the largest valid attribute. A 25-byte attribute is still read and then
  // refused by its size, while a longer one makes getxattr fail with ERANGE and is reported as
  // unreadable.
  unsigned char attr[kMaxAttribute + 1] = {};
  const ssize_t n = getxattr(path.c_str(), "security.capability", attr, sizeof attr);
  // Root needs no attribute. Root with an attribute still goes through the checks below.
  if (n < 0 && errno == ENODATA && user.root())
    return Result(Outcome::kOk, path,
                  "has no file capabilities, and needs none: it runs as root (user " + user.name + ")");
  if (n < 0) {
    if (errno == ENODATA) return Result(Outcome::kProblem, path, "has no file capabilities: " + fix);
    return Result(Outcome::kProblem, path,
                  std::string("file capabilities cannot be read (") + std::strerror(errno) + "): " + fix);
  }
  const std::optional<FileCapabilities> caps = ParseFileCapabilities(attr, static_cast<std::size_t>(n));
  if (!caps) return Result(Outcome::kProblem, path, "has file capabilities this tool cannot read: " + fix);
  if (!HasCapability(caps->permitted, kCapNetRaw))
    return Result(Outcome::kProblem, path, "has file capabilities, but not cap_net_raw: " + fix);
  if (!caps->effective)
    return Result(Outcome::kProblem, path,
                  "has cap_net_raw permitted but not effective, and libpcap does not raise it: " + fix);
  // Inheritable capabilities count as beyond too, not only permitted ones.
  if (const std::string beyond = RightsBeyondRaw(caps->permitted | caps->inheritable); !beyond.empty())
    return Result(Outcome::kProblem, path,
                  "has cap_net_raw and more than a card needs (" + beyond +
                      "), which code run inside it would hold too: sudo setcap cap_net_raw=ep " + path);
  if (const std::string others = RunByOthers(st); !others.empty())
    return Result(Outcome::kProblem, path,
                  "has the capability cap_net_raw, but " + others +
                      ", so anyone may drive the cards with it: make it root's and the group " + kCardGroup +
                      "'s alone: " + restrict);
  std::string text =
      "has the file capability cap_net_raw (effective), the one right a card needs; with it the loader "
      "ignores LD_LIBRARY_PATH, so libQELnet.so.3 must lie in a system library folder or in an absolute "
      "RPATH";
  // A non-zero rootid from revision 3 adds the user namespace the capabilities apply to.
  if (caps->rootid != 0)
    text += "; they count only in the user namespace whose root is user " + std::to_string(caps->rootid);
  return Result(Outcome::kOk, path, text);
}

}  // namespace qel::doctor
