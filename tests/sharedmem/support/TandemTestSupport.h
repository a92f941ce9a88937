// SPDX-License-Identifier: Apache-2.0
// Helpers for tests that use the fixed /tmp paths and the real segment: start
// from a clean machine, read the key as a peer would, catch jotter lines.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "jotter/jotter.h"
#include "tandem/tandem.h"

namespace tandem_test {

// The key a peer derives with the C library's ftok, or -1 without a key file.
inline key_t PeerKey() { return ftok(TANDEM_KEY_FILE, TANDEM_PROJECT_ID); }

// The segment a peer finds under the key, or -1.
inline int PeerSegmentId() {
    key_t key = PeerKey();
    return key == -1 ? -1 : shmget(key, 0, 0);
}

inline bool PathExists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// Drops this process's attachment and lock file and removes every trace of an
// earlier run: the segment under the current key and both files.
inline void CleanMachine() {
    if (g_pNetAccessShareMemory != nullptr) shmdt(g_pNetAccessShareMemory);
    g_pNetAccessShareMemory = nullptr;
    if (g_fdlock >= 0) close(g_fdlock);
    g_fdlock = -1;
    int id = PeerSegmentId();
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    unlink(TANDEM_KEY_FILE);
    unlink(TANDEM_LOCK_FILE);
}

// Collects jotter lines while alive.
class JotterLines {
public:
    JotterLines() { JotterSetSink(&JotterLines::Sink, this); }
    ~JotterLines() { JotterSetSink(nullptr, nullptr); }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    static void Sink(int level, const char* line, void* context) {
        auto* self = static_cast<JotterLines*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back(std::to_string(level) + ":" + line);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tandem_test
