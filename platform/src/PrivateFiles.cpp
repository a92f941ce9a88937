// SPDX-License-Identifier: Apache-2.0
#include "platform/PrivateFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/UniqueFd.h"

namespace kest::platform {
namespace {

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

std::string RandomLetters(size_t count) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[32] = {};
    size_t got = 0;
    while (got < count) {
        ssize_t n = getrandom(bytes + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    std::string letters;
    for (size_t i = 0; i < count; ++i) letters += kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
    return letters;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string UnsafeFolderReason(int dirFd, const std::string& shownPath, bool rootMayOwn) {
    struct stat st {};
    if (fstat(dirFd, &st) != 0) return shownPath + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return shownPath + " is not a folder";
    if (st.st_uid != geteuid() && !(rootMayOwn && st.st_uid == 0))
        return shownPath + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)
        return shownPath + " may be changed by every user and has no sticky bit";
    return {};
}

int CreateNewFileAt(int dirFd, const std::string& prefix, const std::string& suffix, std::string* name,
                    std::string* error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = prefix + RandomLetters(12) + suffix;
        int fd = ::openat(dirFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (name) *name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) {
            SetError(error, "cannot create " + candidate + ": " + std::strerror(errno));
            return -1;
        }
    }
    SetError(error, "cannot create a new file named " + prefix + "…" + suffix);
    return -1;
}

bool ReplaceFileAt(int dirFd, const std::string& shownFolder, const std::string& fileName, const std::string& bytes,
                   std::string* error) {
    const std::string shownPath = shownFolder + "/" + fileName;
    std::string tmp, why;
    kest::common::UniqueFd fd(CreateNewFileAt(dirFd, "." + fileName + ".", "", &tmp, &why));
    if (!fd) {
        SetError(error, "cannot write " + shownPath + ": " + why);
        return false;
    }
    bool ok = WriteAll(fd.get(), bytes) && fsync(fd.get()) == 0;
    int savedErrno = errno;
    if (fd.close() != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && ::renameat(dirFd, tmp.c_str(), dirFd, fileName.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlinkat(dirFd, tmp.c_str(), 0);
        SetError(error, "cannot write " + shownPath + ": " + std::strerror(savedErrno));
        return false;
    }
    fsync(dirFd);  // the rename itself lasts
    return true;
}

}  // namespace kest::platform
