// Life cycle of the segment: key file, lookup or creation, attachment, removal.
#include "tandem/ShareMemory.h"

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "TmpFiles.h"
#include "jotter/jotter.h"

extern "C" {
TANDEM_EXPORT _NET_ACCESS_SHARE_MEMORY* g_pNetAccessShareMemory = nullptr;
}

namespace {

// The record holds the user's password, so only this user's own segment will
// do. A tunnel service running as root accepts the segment of the user who
// owns the key file, which is the application's user.
bool OwnedByUs(const struct shmid_ds& ds, uid_t keyFileOwner) {
    uid_t me = geteuid();
    return ds.shm_perm.uid == me || (me == 0 && ds.shm_perm.uid == keyFileOwner);
}

bool IsUsableSegment(int shmId, uid_t keyFileOwner) {
    struct shmid_ds ds;
    if (shmctl(shmId, IPC_STAT, &ds) != 0) return false;
    return OwnedByUs(ds, keyFileOwner) && (ds.shm_perm.mode & 0777) == 0600;
}

bool IsRemovableSegment(int shmId, uid_t keyFileOwner) {
    struct shmid_ds ds;
    if (shmctl(shmId, IPC_STAT, &ds) != 0) return false;
    return OwnedByUs(ds, keyFileOwner);
}

}  // namespace

extern "C" {

TANDEM_EXPORT int32_t AllocShareMemory(void) {
    unlink(TANDEM_KEY_FILE);
    unlink(TANDEM_LOCK_FILE);
    if (!kest::sharedmem::CreateKeyFile()) {
        LogPrint(2, "ERROR: AllocShareMemory: open share memory mapfile false! ");
        return TANDEM_ERR_KEY_FILE;
    }
    return TANDEM_OK;
}

TANDEM_EXPORT int32_t InitializeShareMemory(void) {
    if (g_pNetAccessShareMemory != nullptr) return TANDEM_OK;

    key_t key;
    uid_t keyFileOwner;
    if (!kest::sharedmem::DeriveKey(&key, &keyFileOwner)) {
        int error = errno;
        LogPrint(2, "ERROR: InitializeShareMemory: ftok false! ");
        LogPrint(2, "ftok: %s", strerror(error));
        return TANDEM_ERR_KEY;
    }

    int shmId = shmget(key, TANDEM_RECORD_SIZE, 0600);
    if (shmId < 0) shmId = shmget(key, TANDEM_RECORD_SIZE, IPC_CREAT | IPC_EXCL | 0600);
    if (shmId >= 0 && !IsUsableSegment(shmId, keyFileOwner)) {
        // Someone else's segment, or one open to others: never attach it.
        shmId = -1;
        errno = EACCES;
    }
    if (shmId < 0) {
        LogPrint(2, "%s", strerror(errno));
        LogPrint(2, "ERROR: InitializeShareMemory: shmget false! ");
        return TANDEM_ERR_SEGMENT;
    }

    void* address = shmat(shmId, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        LogPrint(2, "ERROR: InitializeShareMemory: shmat false! ");
        return TANDEM_ERR_ATTACH;
    }
    g_pNetAccessShareMemory = static_cast<_NET_ACCESS_SHARE_MEMORY*>(address);
    return TANDEM_OK;
}

TANDEM_EXPORT int32_t ResetShareMemory(void) {
    if (g_pNetAccessShareMemory != nullptr) memset(g_pNetAccessShareMemory, 0, sizeof(_NET_ACCESS_SHARE_MEMORY));
    return TANDEM_OK;
}

TANDEM_EXPORT int32_t ReleaseShareMemory(void) {
    g_pNetAccessShareMemory = nullptr;
    return TANDEM_OK;
}

TANDEM_EXPORT int32_t FreeShareMemory(void) {
    if (g_pNetAccessShareMemory != nullptr) {
        shmdt(g_pNetAccessShareMemory);
        g_pNetAccessShareMemory = nullptr;
    }

    key_t key;
    uid_t keyFileOwner;
    if (!kest::sharedmem::DeriveKey(&key, &keyFileOwner)) {
        LogPrint(2, "ERROR: FreeShareMemory: ftok false! ");
        return TANDEM_ERR_KEY;
    }

    // A missing segment is created only to be removed; new segments are 0600.
    int shmId = shmget(key, TANDEM_RECORD_SIZE, IPC_CREAT | 0600);
    if (shmId >= 0 && !IsRemovableSegment(shmId, keyFileOwner)) shmId = -1;
    if (shmId < 0) {
        LogPrint(2, "ERROR: FreeShareMemory: shmget false! ");
        return TANDEM_ERR_SEGMENT;
    }
    if (shmctl(shmId, IPC_RMID, nullptr) != 0) {
        LogPrint(2, "ERROR: FreeShareMemory: shmctl false! ");
        return TANDEM_ERR_REMOVE;
    }
    unlink(TANDEM_KEY_FILE);
    return TANDEM_OK;
}

}  // extern "C"
