// The whole-file write lock on the lock file. A POSIX record lock belongs to
// the process: it excludes the tunnel service, not other threads.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "TmpFiles.h"
#include "jotter/jotter.h"
#include "tandem/ShareMemory.h"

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
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;
    int ret;
    // A signal arriving while we wait is no failure to take the lock.
    do {
        ret = fcntl(g_fdlock, F_SETLKW, &request);
    } while (ret != 0 && errno == EINTR);
    if (ret != 0) {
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
