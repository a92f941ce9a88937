// SPDX-License-Identifier: Apache-2.0
// One running client per user. The window and the command-line client both
// set up the shared-memory segment at start and remove it at exit, so a second
// instance would destroy the first one's session; whichever starts second must
// refuse with the text of kInstanceRunningKey.
//
// The guard is an flock on a 0600 file in a folder private to the user:
// $XDG_RUNTIME_DIR when it is a directory owned by the user and not writable by
// others, otherwise $XDG_CONFIG_HOME/KestVPN (or ~/.config/KestVPN), created
// 0700. Never a world-writable folder. The lock lives as long as the process
// (or until released); the kernel drops it when the process dies.
#pragma once

#include <cstdint>
#include <string>

namespace kest::login {

constexpr int32_t kInstanceAcquired = 0;
constexpr int32_t kInstanceRunning = 1;     // another instance holds the lock
constexpr int32_t kInstanceLockFailed = 2;  // no private folder, or the file is unusable

// Localization key of the refusal shown by the second instance.
inline constexpr const char* kInstanceRunningKey = "SingleInstance_AlreadyRunning";
inline constexpr const char* kInstanceLockFileName = "KestVPN.instance.lock";

struct InstanceLock {
    int fd = -1;
};

// The folder the default guard uses; empty when none qualifies (detail says why).
std::string InstanceLockFolder(std::string* detail);

// Takes the guard in the default folder.
int32_t AcquireInstanceLock(InstanceLock* lock, std::string* detail);
// Takes the guard in a given folder, which must be owned by the user and not
// writable by group or others. The lock file must be a regular file owned by
// the user; a symbolic link in its place is refused, never followed.
int32_t AcquireInstanceLockIn(const std::string& folder, InstanceLock* lock, std::string* detail);
void ReleaseInstanceLock(InstanceLock* lock);

}  // namespace kest::login
