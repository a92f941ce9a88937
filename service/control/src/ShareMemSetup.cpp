#include "service/control/ShareMemSetup.h"

#include <sys/stat.h>

#include "platform/Log.h"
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

}  // namespace kest::service
