// SPDX-License-Identifier: Apache-2.0
// Files another local user cannot redirect: folders checked by owner and
// mode before anything is written into them, files created under a new name
// (never through an existing name or a symbolic link) and moved into place.
#pragma once

#include <string>

namespace kest::platform {

// Why the folder open as dirFd is no safe place to write into, or empty when
// it is one: it belongs to this user (or to root when rootMayOwn), and when
// every user may write to it, it carries the sticky bit, so nobody else can
// rename or replace what is in it. shownPath names the folder in the reason.
std::string UnsafeFolderReason(int dirFd, const std::string& shownPath, bool rootMayOwn);

// Creates a new file inside dirFd, mode 0600, named prefix + 12 random
// letters and digits + suffix, with O_EXCL | O_NOFOLLOW, so an existing file
// or link is never opened. Answers the descriptor (close-on-exec) and the name
// in *name, or -1 with *error set.
int CreateNewFileAt(int dirFd, const std::string& prefix, const std::string& suffix, std::string* name,
                    std::string* error);

// Replaces fileName inside dirFd with bytes: a new temporary file (as
// CreateNewFileAt) written and fsync'ed, then renamed over fileName, which
// replaces a link planted there instead of following it. On failure the old
// file stays and the temporary one is removed. shownFolder names the folder
// in *error.
bool ReplaceFileAt(int dirFd, const std::string& shownFolder, const std::string& fileName, const std::string& bytes,
                   std::string* error);

}  // namespace kest::platform
