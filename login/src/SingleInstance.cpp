// SPDX-License-Identifier: Apache-2.0
#include "login/SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kest::login {
namespace {

bool IsPrivateFolder(const std::string& folder, std::string* detail) {
    struct stat st{};
    if (folder.empty() || folder[0] != '/') {
        if (detail) *detail = "not an absolute path: " + folder;
        return false;
    }
    if (lstat(folder.c_str(), &st) != 0) {
        if (detail) *detail = folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (detail) *detail = folder + " is not a directory";
        return false;
    }
    if (st.st_uid != geteuid()) {
        if (detail) *detail = folder + " belongs to another user";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        if (detail) *detail = folder + " is writable by others";
        return false;
    }
    return true;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    struct passwd* pw = getpwuid(geteuid());
    if (pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
    return {};
}

}  // namespace

std::string InstanceLockFolder(std::string* detail) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] != '\0' && IsPrivateFolder(runtime, nullptr)) return runtime;

    std::string config;
    const char* xdgConfig = std::getenv("XDG_CONFIG_HOME");
    if (xdgConfig && xdgConfig[0] == '/') {
        config = xdgConfig;
    } else {
        std::string home = HomeFolder();
        if (home.empty()) {
            if (detail) *detail = "no home folder";
            return {};
        }
        config = home + "/.config";
    }
    mkdir(config.c_str(), 0700);  // may exist already
    std::string folder = config + "/KestVPN";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (detail) *detail = folder + ": " + std::strerror(errno);
        return {};
    }
    if (!IsPrivateFolder(folder, detail)) return {};
    return folder;
}

int32_t AcquireInstanceLockIn(const std::string& folder, InstanceLock* lock, std::string* detail) {
    if (lock == nullptr) return kInstanceLockFailed;
    if (!IsPrivateFolder(folder, detail)) return kInstanceLockFailed;
    std::string path = folder + "/" + kInstanceLockFileName;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (detail) *detail = path + ": " + std::strerror(errno);
        return kInstanceLockFailed;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        if (detail) *detail = path + " is not a regular file of this user";
        close(fd);
        return kInstanceLockFailed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) {
            if (detail) *detail = "another instance is running";
            return kInstanceRunning;
        }
        if (detail) *detail = path + ": " + std::strerror(err);
        return kInstanceLockFailed;
    }
    ReleaseInstanceLock(lock);
    lock->fd = fd;
    return kInstanceAcquired;
}

int32_t AcquireInstanceLock(InstanceLock* lock, std::string* detail) {
    std::string folder = InstanceLockFolder(detail);
    if (folder.empty()) return kInstanceLockFailed;
    return AcquireInstanceLockIn(folder, lock, detail);
}

void ReleaseInstanceLock(InstanceLock* lock) {
    if (lock == nullptr || lock->fd < 0) return;
    flock(lock->fd, LOCK_UN);
    close(lock->fd);
    lock->fd = -1;
}

}  // namespace kest::login
