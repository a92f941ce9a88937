// SPDX-License-Identifier: Apache-2.0
#include "TmpFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tandem/ShareMemory.h"

namespace kest::sharedmem {

bool CreateKeyFile() {
    // O_EXCL also fails on a link planted after the stale file was removed.
    int fd = open(TANDEM_KEY_FILE, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0777);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool DeriveKey(key_t* key, uid_t* keyFileOwner) {
    // O_PATH needs no read permission and, with O_NOFOLLOW, yields the link
    // itself when the name is a link, which the type check below refuses.
    int fd = open(TANDEM_KEY_FILE, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    int statRet = fstat(fd, &st);
    int statErrno = errno;
    close(fd);
    if (statRet != 0) {
        errno = statErrno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    // The same derivation as the C library's ftok, so a peer that calls ftok on
    // the same file arrives at the same key.
    *key = static_cast<key_t>((st.st_ino & 0xffff) | ((st.st_dev & 0xff) << 16) |
                              ((TANDEM_PROJECT_ID & 0xff) << 24));
    *keyFileOwner = st.st_uid;
    return true;
}

int OpenLockFile() {
    // O_NONBLOCK keeps a planted FIFO from blocking the open; it does not
    // affect record locks on a regular file.
    int fd = open(TANDEM_LOCK_FILE, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

}  // namespace kest::sharedmem
