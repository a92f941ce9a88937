// SPDX-License-Identifier: Apache-2.0
#include "service/control/ShareMemSetup.h"

#include <cstdio>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/Log.h"
#include "tandem/SegmentOwnership.h"
#include "tandem/ShareMemory.h"

int32_t InitShareMem() {
    struct stat st;
    if (lstat(TANDEM_KEY_FILE, &st) == 0) {
        // Left over from an earlier run: remove segment, key file and lock file.
        // This attempt then cannot derive a key and ends with -2.
        ReleaseShareMem();
        kest::platform::Log("access ret:%d", 0);
    } else if (AllocShareMemory() != 0) {
        kest::platform::Log("failed to call AllocShareMemory");
        return -1;
    }
    if (InitializeShareMemory() != 0) {
        ReleaseShareMemory();
        return -2;
    }
    if (InitializeMemoryLock() != 0) {
        ReleaseShareMem();
        return -3;
    }
    return 0;
}

int32_t ReleaseShareMem() {
    DestoryMomoryLock();
    FreeShareMemory();
    return 0;
}

namespace kest::service {

int32_t InitShareMemUntilReady(std::vector<int32_t>* attemptResults) {
    int32_t ret = -1;
    for (int attempt = 0; attempt < kInitShareMemAttempts; ++attempt) {
        ret = InitShareMem();
        if (attemptResults != nullptr) attemptResults->push_back(ret);
        if (ret == 0) break;
    }
    kest::platform::Log("InitShareMem ret : %d", ret);
    return ret;
}

namespace {

// Only this user's own regular file (or root's, for a service running as
// root) is fit for the key or the lock.
bool OwnRegularFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0);
}

std::string OwnerName(uid_t uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
    return std::to_string(uid);
}

// The creator of the segment under the key, from the kernel's list of
// segments, which needs no access to the segment itself.
std::optional<uid_t> CreatorInSegmentList(key_t key) {
    std::ifstream list("/proc/sysvipc/shm");
    std::string line;
    std::getline(list, line);  // the column names
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        long long lineKey = 0, id = 0, size = 0, cpid = 0, lpid = 0, nattch = 0, uid = 0, gid = 0, cuid = 0;
        std::string perms;
        if (!(fields >> lineKey >> id >> perms >> size >> cpid >> lpid >> nattch >> uid >> gid >> cuid)) continue;
        if (static_cast<key_t>(lineKey) == key) return static_cast<uid_t>(cuid);
    }
    return std::nullopt;
}

// A segment under the key file's key that libtandem would refuse to attach.
std::optional<ShareMemObstacle> ForeignSegment(const struct stat& keyFile) {
    key_t key = ftok(TANDEM_KEY_FILE, TANDEM_PROJECT_ID);
    if (key == -1) return std::nullopt;
    int id = shmget(key, 0, 0);
    if (id < 0) return std::nullopt;
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) == 0) {
        if (sharedmem::IsPrivateRecordSegment(sharedmem::OwnershipOf(ds), geteuid(), keyFile.st_uid))
            return std::nullopt;
        return ShareMemObstacle{TANDEM_KEY_FILE, OwnerName(ds.shm_perm.cuid), ShareMemObstacle::Kind::Segment};
    }
    // Not even readable by us: someone else's.
    std::optional<uid_t> creator = CreatorInSegmentList(key);
    return ShareMemObstacle{TANDEM_KEY_FILE, creator ? OwnerName(*creator) : std::string("?"),
                            ShareMemObstacle::Kind::Segment};
}

}  // namespace

std::optional<ShareMemObstacle> FindShareMemObstacle() {
    for (const char* path : {TANDEM_KEY_FILE, TANDEM_LOCK_FILE}) {
        struct stat st;
        if (lstat(path, &st) != 0) continue;
        if (!OwnRegularFile(st)) return ShareMemObstacle{path, OwnerName(st.st_uid)};
    }
    struct stat keyFile;
    if (lstat(TANDEM_KEY_FILE, &keyFile) == 0) return ForeignSegment(keyFile);
    return std::nullopt;
}

bool AttachExistingShareMem() {
    struct stat st;
    if (lstat(TANDEM_KEY_FILE, &st) != 0 || !OwnRegularFile(st)) return false;
    if (lstat(TANDEM_LOCK_FILE, &st) != 0 || !OwnRegularFile(st)) return false;
    // A lookup without IPC_CREAT: a missing segment stays missing.
    key_t key = ftok(TANDEM_KEY_FILE, TANDEM_PROJECT_ID);
    if (key == -1 || shmget(key, 0, 0) < 0) return false;
    // The segment exists, so libtandem attaches it (after its own ownership
    // checks) rather than creating one; the lock file exists and is ours.
    if (InitializeShareMemory() != 0) {
        ReleaseShareMemory();
        return false;
    }
    if (InitializeMemoryLock() != 0) {
        shmdt(g_pNetAccessShareMemory);
        ReleaseShareMemory();
        return false;
    }
    return true;
}

}  // namespace kest::service
