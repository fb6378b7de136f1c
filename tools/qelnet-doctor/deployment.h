// Whether the machine is set up for card users: the lock folder that
// serialises programs on one adapter, and the group that may use it.
#pragma once

#include <sys/types.h>

#include "report.h"

namespace qel::doctor {

// The folder of the adapter lock files and the group of card users, as the
// packages make them (tmpfiles.d and the postinst).
inline constexpr const char *kLockFolder = "/run/lock/qelnet";
inline constexpr const char *kCardGroup = "qelnet";

// The finding about the lock folder: root's and the card group's alone, so no
// one else can hold, block or replace a lock file.
Finding CheckLockFolder();

// The finding about this user's membership of the card group.
Finding CheckGroupMembership();

}  // namespace qel::doctor
