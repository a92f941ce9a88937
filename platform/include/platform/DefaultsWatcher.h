// SPDX-License-Identifier: Apache-2.0
// Notices when another program (the command-line client, a second window of
// this user) changes the settings file, reads it again and tells the owner,
// so windows show what was stored meanwhile. Runs on the thread that made it
// (the main thread), inside its event loop.
#pragma once

#include <QFileSystemWatcher>
#include <QTimer>
#include <functional>
#include <sys/types.h>

#include "platform/Defaults.h"

namespace kest::platform {

class DefaultsWatcher {
public:
    // changed runs after the domain took on values that differ from those it
    // held before; a write of this process that is already in memory does not
    // call it.
    DefaultsWatcher(Defaults& defaults, std::function<void()> changed);
    DefaultsWatcher(const DefaultsWatcher&) = delete;
    DefaultsWatcher& operator=(const DefaultsWatcher&) = delete;

    // Looks at the file now (the watcher and a slow timer call this too).
    void check();

private:
    struct Stamp {
        bool exists = false;
        ino_t inode = 0;
        off_t size = 0;
        long long modifiedNs = 0;
        long long changedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stampNow() const;
    void watchPaths();

    Defaults& defaults_;
    std::function<void()> changed_;
    // Watches the folder, since an atomic write replaces the file and so
    // ends a watch on the file itself, and the file for writes in place.
    QFileSystemWatcher watcher_;
    QTimer settle_;  // one check for the burst of events a write makes
    QTimer poll_;    // a folder made later, or a watch the system refused
    Stamp seen_;
};

}  // namespace kest::platform
