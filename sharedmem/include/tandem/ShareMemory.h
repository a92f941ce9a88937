// SPDX-License-Identifier: Apache-2.0
// libtandem: the shared-memory segment that carries the exchange record, and
// the lock file whose whole-file write lock serialises the application against
// the tunnel service (a process lock, not a lock between threads).
#pragma once

#include <stdint.h>

#include "tandem/ExchangeRecord.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TANDEM_EXPORT __attribute__((visibility("default")))

// The two well-known files. Both stay empty.
#define TANDEM_KEY_FILE "/tmp/netaccess_client_shm_key_user_role"
#define TANDEM_LOCK_FILE "/tmp/netaccess_client_shm_lock_user_role"
#define TANDEM_PROJECT_ID 123
#define TANDEM_RECORD_SIZE 1872
// The longest AcquireMemoryLock waits for the other process to let go.
#define TANDEM_LOCK_WAIT_MS 2000

// Result codes (0 = success; 208 is not used).
enum {
    TANDEM_OK = 0,
    TANDEM_BAD_ARGUMENT = 100,      // a null buffer was passed to an accessor
    TANDEM_ERR_KEY_FILE = 202,      // the key file could not be created
    TANDEM_ERR_LOCK_FILE = 203,     // the lock file could not be opened
    TANDEM_ERR_KEY = 204,           // the IPC key could not be derived
    TANDEM_ERR_SEGMENT = 205,       // no usable segment under the key
    TANDEM_ERR_ATTACH = 206,        // not attached (attachment failed or none yet)
    TANDEM_ERR_REMOVE = 207,        // the segment could not be removed
    TANDEM_ERR_LOCK = 209           // the lock could not be taken
};

// The attached record (null = not attached) and the open lock file (-1 = closed).
extern TANDEM_EXPORT _NET_ACCESS_SHARE_MEMORY* g_pNetAccessShareMemory;
extern TANDEM_EXPORT int32_t g_fdlock;

// Removes stale key and lock files and creates the key file afresh (0, 202).
TANDEM_EXPORT int32_t AllocShareMemory(void);
// Creates the segment, or finds the one an earlier process of this user
// made, and attaches it (0, 204, 205, 206). A segment this user did not both
// create and own, one open to others or one of another size is refused with
// 205 (see tandem/SegmentOwnership.h), before and again after attaching.
TANDEM_EXPORT int32_t InitializeShareMemory(void);
// Zeroes the whole record if attached; always 0.
TANDEM_EXPORT int32_t ResetShareMemory(void);
// Forgets the attachment without detaching; always 0.
TANDEM_EXPORT int32_t ReleaseShareMemory(void);
// Wipes the record's secrets (tandem/RecordSecrets.h), detaches, marks the
// segment for removal and deletes the key file (0, 204, 205, 207). A segment this user did not create is left alone (205) and so
// is the key file.
TANDEM_EXPORT int32_t FreeShareMemory(void);
// Opens the lock file (0, 203).
TANDEM_EXPORT int32_t InitializeMemoryLock(void);
// Takes the whole-file write lock, waiting at most TANDEM_LOCK_WAIT_MS for
// the other process (0, 203, 209).
TANDEM_EXPORT int32_t AcquireMemoryLock(void);
// Drops the lock; nothing when the lock file is closed.
TANDEM_EXPORT void ReleaseMemoryLock(void);
// Closes the lock file if open and leaves it in place: for a process that
// only looked at a session another process owns (it drops any lock it held).
TANDEM_EXPORT void CloseMemoryLock(void);
// Closes the lock file if open and deletes it.
TANDEM_EXPORT void DestoryMomoryLock(void);

#ifdef __cplusplus
}
#endif
