// SPDX-License-Identifier: Apache-2.0
// Life cycle of the segment: key file, lookup or creation, attachment, removal.
#include "tandem/ShareMemory.h"

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "TmpFiles.h"
#include "jotter/jotter.h"
#include "tandem/RecordSecrets.h"
#include "tandem/SegmentOwnership.h"

extern "C" {
TANDEM_EXPORT _NET_ACCESS_SHARE_MEMORY* g_pNetAccessShareMemory = nullptr;
}

namespace {

using kest::sharedmem::IsPrivateRecordSegment;
using kest::sharedmem::MadeAndOwnedByUs;
using kest::sharedmem::OwnershipOf;

bool Stat(int shmId, struct shmid_ds* ds) { return shmctl(shmId, IPC_STAT, ds) == 0; }

// Attaches only this user's own private segment (see SegmentOwnership.h),
// looked up on the id we hold, so the answer is about the segment we attach.
bool IsUsableSegment(int shmId, uid_t keyFileOwner) {
    struct shmid_ds ds;
    return Stat(shmId, &ds) && IsPrivateRecordSegment(OwnershipOf(ds), geteuid(), keyFileOwner);
}

// Removes only a segment we made: another user's segment is left to them.
bool IsRemovableSegment(int shmId, uid_t keyFileOwner) {
    struct shmid_ds ds;
    return Stat(shmId, &ds) && MadeAndOwnedByUs(OwnershipOf(ds), geteuid(), keyFileOwner);
}

// Our own segment under the key, created now or by an earlier process of
// ours (the tunnel service attaches the application's); -1 with errno set
// for anything else. A segment someone else made is never reused.
int OwnSegment(key_t key, uid_t keyFileOwner) {
    int shmId = shmget(key, TANDEM_RECORD_SIZE, IPC_CREAT | IPC_EXCL | 0600);
    if (shmId >= 0 || errno != EEXIST) return shmId;
    shmId = shmget(key, 0, 0);
    if (shmId < 0) return -1;
    if (IsUsableSegment(shmId, keyFileOwner)) return shmId;
    struct shmid_ds ds;
    if (Stat(shmId, &ds)) {
        LogPrint(2, "InitializeShareMemory: segment of creator %u, owner %u, mode %03o, %zu bytes refused",
                 static_cast<unsigned>(ds.shm_perm.cuid), static_cast<unsigned>(ds.shm_perm.uid),
                 static_cast<unsigned>(ds.shm_perm.mode & 0777), static_cast<size_t>(ds.shm_segsz));
    }
    errno = EACCES;
    return -1;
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

    int shmId = OwnSegment(key, keyFileOwner);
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
    // Once more on the segment now attached: whatever changed between the
    // look-up and the attachment, an unfit segment is let go unwritten.
    if (!IsUsableSegment(shmId, keyFileOwner)) {
        shmdt(address);
        LogPrint(2, "ERROR: InitializeShareMemory: segment changed while attaching! ");
        return TANDEM_ERR_SEGMENT;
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
        // The segment lives on while the tunnel service is still attached.
        kest::sharedmem::WipeRecordSecrets(g_pNetAccessShareMemory);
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
