// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "login/SingleInstance.h"

using namespace kest::login;

namespace {

std::string MakePrivateFolder() {
    char tmpl[] = "/tmp/kest-instance-XXXXXX";
    char* dir = mkdtemp(tmpl);  // mode 0700
    EXPECT_NE(dir, nullptr);
    return dir ? dir : "";
}

// Tries the guard from a second process and answers its result code.
int32_t AcquireInChild(const std::string& folder) {
    pid_t pid = fork();
    if (pid == 0) {
        InstanceLock lock;
        std::string detail;
        _exit(static_cast<int>(AcquireInstanceLockIn(folder, &lock, &detail)));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(SingleInstance, SecondProcessIsRefusedWhileTheFirstHoldsTheGuard) {
    std::string folder = MakePrivateFolder();
    InstanceLock first;
    std::string detail;
    ASSERT_EQ(AcquireInstanceLockIn(folder, &first, &detail), kInstanceAcquired) << detail;

    EXPECT_EQ(AcquireInChild(folder), kInstanceRunning);

    struct stat st{};
    ASSERT_EQ(stat((folder + "/" + kInstanceLockFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ReleaseInstanceLock(&first);
    EXPECT_EQ(first.fd, -1);
    EXPECT_EQ(AcquireInChild(folder), kInstanceAcquired);
}

TEST(SingleInstance, GuardOfADeadProcessIsFree) {
    std::string folder = MakePrivateFolder();
    pid_t pid = fork();
    if (pid == 0) {
        InstanceLock lock;
        AcquireInstanceLockIn(folder, &lock, nullptr);
        _exit(0);  // dies holding the lock
    }
    int status = 0;
    waitpid(pid, &status, 0);
    InstanceLock lock;
    EXPECT_EQ(AcquireInstanceLockIn(folder, &lock, nullptr), kInstanceAcquired);
    ReleaseInstanceLock(&lock);
}

TEST(SingleInstance, UnsafePlacesAreRefused) {
    // A folder others may write into.
    std::string open = MakePrivateFolder();
    chmod(open.c_str(), 0777);
    InstanceLock lock;
    std::string detail;
    EXPECT_EQ(AcquireInstanceLockIn(open, &lock, &detail), kInstanceLockFailed);
    EXPECT_EQ(AcquireInstanceLockIn("/tmp", &lock, &detail), kInstanceLockFailed);
    EXPECT_EQ(AcquireInstanceLockIn("relative/path", &lock, &detail), kInstanceLockFailed);

    // A symbolic link planted in place of the lock file is not followed.
    std::string folder = MakePrivateFolder();
    std::string target = folder + "/target";
    ASSERT_EQ(symlink(target.c_str(), (folder + "/" + kInstanceLockFileName).c_str()), 0);
    EXPECT_EQ(AcquireInstanceLockIn(folder, &lock, &detail), kInstanceLockFailed);
    struct stat st{};
    EXPECT_NE(lstat(target.c_str(), &st), 0);  // nothing was created through the link
    EXPECT_EQ(lock.fd, -1);
}

TEST(SingleInstance, DefaultFolderIsTheRuntimeFolderWhenItIsPrivate) {
    std::string runtime = MakePrivateFolder();
    std::string config = MakePrivateFolder();
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(InstanceLockFolder(nullptr), runtime);

    // A runtime folder open to others is passed over for the config folder.
    chmod(runtime.c_str(), 0777);
    EXPECT_EQ(InstanceLockFolder(nullptr), config + "/KestVPN");
    struct stat st{};
    ASSERT_EQ(stat((config + "/KestVPN").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    InstanceLock lock;
    EXPECT_EQ(AcquireInstanceLock(&lock, nullptr), kInstanceAcquired);
    ReleaseInstanceLock(&lock);
}
