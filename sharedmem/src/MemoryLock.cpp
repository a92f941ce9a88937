// SPDX-License-Identifier: Apache-2.0
// The whole-file write lock on the lock file. A POSIX record lock belongs to
// the process: it excludes the tunnel service, not other threads.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include "TmpFiles.h"
#include "jotter/jotter.h"
#include "tandem/ShareMemory.h"

namespace {

// Tries the lock every few milliseconds until it is ours or the limit has
// passed. A blocking wait (F_SETLKW) would end only when the other process
// lets go: a hung tunnel service would then hang every program that reads
// the record, signals and all.
bool TakeLockWithin(int fd, int limitMs) {
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (fcntl(fd, F_SETLK, &request) == 0) return true;
        // A signal is no failure to take the lock; anything but "held by
        // another process" is.
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
}

}  // namespace

extern "C" {

TANDEM_EXPORT int32_t g_fdlock = -1;

TANDEM_EXPORT int32_t InitializeMemoryLock(void) {
    if (g_fdlock != -1) return TANDEM_OK;
    g_fdlock = kest::sharedmem::OpenLockFile();
    if (g_fdlock < 0) {
        g_fdlock = -1;
        LogPrint(2, "ERROR: InitializeMemoryLock: open share memory lock file false! ");
        return TANDEM_ERR_LOCK_FILE;
    }
    return TANDEM_OK;
}

TANDEM_EXPORT int32_t AcquireMemoryLock(void) {
    if (g_fdlock < 0) {
        g_fdlock = kest::sharedmem::OpenLockFile();
        if (g_fdlock < 0) {
            g_fdlock = -1;
            LogPrint(2, "ERROR: AcquireMemoryLock: open share memory lock file false! ");
            return TANDEM_ERR_LOCK_FILE;
        }
    }
    if (!TakeLockWithin(g_fdlock, TANDEM_LOCK_WAIT_MS)) {
        LogPrint(2, "ERROR: AcquireMemoryLock: fcntl false! ");
        return TANDEM_ERR_LOCK;
    }
    return TANDEM_OK;
}

TANDEM_EXPORT void ReleaseMemoryLock(void) {
    if (g_fdlock < 0) return;
    struct flock request {};
    request.l_type = F_UNLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;
    fcntl(g_fdlock, F_SETLK, &request);
}

TANDEM_EXPORT void CloseMemoryLock(void) {
    if (g_fdlock >= 0) {
        close(g_fdlock);
        g_fdlock = -1;
    }
}

TANDEM_EXPORT void DestoryMomoryLock(void) {
    CloseMemoryLock();
    unlink(TANDEM_LOCK_FILE);
}

}  // extern "C"
