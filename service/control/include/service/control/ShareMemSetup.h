// SPDX-License-Identifier: Apache-2.0
// The application's set-up and release of the shared memory at start-up and
// termination, around libtandem's life-cycle operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One attempt: 0, -1 (key file not created), -2 (segment not attached) or -3
// (lock file not opened). A key file left by an earlier run is cleaned up
// first; that attempt then ends with -2 and the next one starts afresh.
int32_t InitShareMem();

// Drops the lock file, removes the segment and the key file; always 0.
int32_t ReleaseShareMem();

namespace kest::service {

constexpr int kInitShareMemAttempts = 10;

// Calls InitShareMem until it answers 0, at most ten times without pause, logs
// "InitShareMem ret : %d" and returns the last result. attemptResults, when
// given, receives every attempt's result.
int32_t InitShareMemUntilReady(std::vector<int32_t>* attemptResults = nullptr);

// What keeps the shared memory from being set up, planted by another local
// user in the shared /tmp or under the shared key: a link, something other
// than a regular file, or a file of another user at one of the two
// well-known paths (kind File); or, under the key of our own key file, a
// segment this user did not both create and own, or one open to others
// (kind Segment: path is the key file, owner the segment's creator).
struct ShareMemObstacle {
    enum class Kind { File, Segment };
    std::string path;
    std::string owner;  // user name, or the numeric id when it has none
    Kind kind = Kind::File;
};
std::optional<ShareMemObstacle> FindShareMemObstacle();

// Attaches the segment and opens the lock file of a session another process
// set up, creating neither: false when the key file, the segment or the lock
// file is missing or not this user's own. Nothing is left behind on false.
bool AttachExistingShareMem();

}  // namespace kest::service
