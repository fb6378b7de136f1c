// Whether the machine is set up for card users: the lock folder that
// serialises programs on one adapter, and the group that may use it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "report.h"

namespace qel::doctor {

// The folder of the adapter lock files and the group of card users, as the
// packages make them (tmpfiles.d and the postinst).
inline constexpr const char *kLockFolder = "/run/qelnet";
inline constexpr const char *kCardGroup = "qelnet";

// The finding about the lock folder: root's and the card group's alone, so no
// one else can hold, block or replace a lock file.
Finding CheckLockFolder();

// The user whose rights the findings judge: the one a program runs as.
struct RunsAs {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  bool self = true;  // the user of this process (its groups are the process's)
  bool root() const { return uid == 0; }
};
// The user running qelnet-doctor.
RunsAs ThisUser();
// A user given by name or number; nothing when there is no such user.
std::optional<RunsAs> FindUser(const std::string &name_or_id);

// The finding about the user's membership of the card group (root needs none).
Finding CheckGroupMembership(const RunsAs &user);

}  // namespace qel::doctor
