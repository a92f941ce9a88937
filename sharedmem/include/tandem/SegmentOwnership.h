// SPDX-License-Identifier: Apache-2.0
// Which System V segment may carry the exchange record. The record holds the
// user's password, and on Linux the creator of a segment keeps full rights to
// it through shm_perm.cuid even after handing shm_perm.uid to someone else
// (IPC_SET). So a segment is fit only when this user both created and owns it,
// nobody else may touch it, and it has exactly the record's size. A tunnel
// service running as root accepts the segment of the user who owns the key
// file, that is the application's user, under the same rule.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/types.h>

#include "tandem/ShareMemory.h"

namespace kest::sharedmem {

// What the rule looks at, from IPC_STAT or from the kernel's segment list.
struct SegmentOwnership {
    uid_t creator = 0;  // shm_perm.cuid
    uid_t owner = 0;    // shm_perm.uid
    mode_t mode = 0;    // permission bits of shm_perm.mode
    size_t size = 0;    // shm_segsz
};

inline SegmentOwnership OwnershipOf(const struct shmid_ds& ds) {
    return SegmentOwnership{ds.shm_perm.cuid, ds.shm_perm.uid, static_cast<mode_t>(ds.shm_perm.mode & 0777),
                            static_cast<size_t>(ds.shm_segsz)};
}

// The user the segment must belong to, creator and owner alike.
inline bool MadeAndOwnedBy(const SegmentOwnership& s, uid_t user) { return s.creator == user && s.owner == user; }

inline bool MadeAndOwnedByUs(const SegmentOwnership& s, uid_t me, uid_t keyFileOwner) {
    return MadeAndOwnedBy(s, me) || (me == 0 && MadeAndOwnedBy(s, keyFileOwner));
}

inline bool IsPrivateRecordSegment(const SegmentOwnership& s, uid_t me, uid_t keyFileOwner) {
    return MadeAndOwnedByUs(s, me, keyFileOwner) && s.mode == 0600 && s.size == TANDEM_RECORD_SIZE;
}

}  // namespace kest::sharedmem
