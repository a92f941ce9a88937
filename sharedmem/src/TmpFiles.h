// SPDX-License-Identifier: Apache-2.0
// The key file and the lock file live in world-writable /tmp, where another
// local user can plant a symbolic link or a file of their own under either
// name. These helpers never follow a link and never use a stranger's file.
#pragma once

#include <sys/ipc.h>
#include <sys/types.h>

namespace kest::sharedmem {

// Creates the key file exclusively (mode 0777 before the umask) and closes it.
bool CreateKeyFile();

// Derives the segment key from the key file exactly as ftok(path, 123) does,
// but from the file itself rather than through a link. Also reports the file's
// owner. Sets errno on failure.
bool DeriveKey(key_t* key, uid_t* keyFileOwner);

// Opens the lock file write-only, creating it 0600. Refuses a link and any
// existing file that is not a regular file owned by this user or by root.
// Returns the descriptor or -1.
int OpenLockFile();

}  // namespace kest::sharedmem
