// SPDX-License-Identifier: Apache-2.0
// The segment, the key file and the lock file through their life cycle, with
// the result codes and log lines, and the two /tmp names under attack.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "TandemTestSupport.h"

namespace {

using tandem_test::PathExists;

class SegmentLifecycle : public ::testing::Test {
protected:
    void SetUp() override { tandem_test::CleanMachine(); }
    void TearDown() override {
        tandem_test::CleanMachine();
        unlink(kTarget);
    }
    static constexpr const char* kTarget = "/tmp/kest-tandem-link-target";
};

struct shmid_ds SegmentStat(int id) {
    struct shmid_ds ds {};
    shmctl(id, IPC_STAT, &ds);
    return ds;
}

TEST_F(SegmentLifecycle, AllocCreatesAFreshKeyFileAndDropsTheStaleLockFile) {
    int stale = open(TANDEM_KEY_FILE, O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(stale, 0);
    ASSERT_EQ(7, write(stale, "garbage", 7));
    close(stale);
    close(open(TANDEM_LOCK_FILE, O_WRONLY | O_CREAT, 0600));

    ASSERT_EQ(0, AllocShareMemory());
    struct stat st;
    ASSERT_EQ(0, lstat(TANDEM_KEY_FILE, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0, st.st_size);
    EXPECT_FALSE(PathExists(TANDEM_LOCK_FILE));
    EXPECT_EQ(nullptr, g_pNetAccessShareMemory);
}

TEST_F(SegmentLifecycle, AttachedSegmentIsPrivateAndFoundByAPeerThroughFtok) {
    ASSERT_EQ(0, AllocShareMemory());
    ASSERT_EQ(0, InitializeShareMemory());
    ASSERT_NE(nullptr, g_pNetAccessShareMemory);
    _NET_ACCESS_SHARE_MEMORY* first = g_pNetAccessShareMemory;

    int id = tandem_test::PeerSegmentId();
    ASSERT_GE(id, 0) << "a peer using ftok must find the segment";
    struct shmid_ds ds = SegmentStat(id);
    EXPECT_EQ(1872u, ds.shm_segsz);
    EXPECT_EQ(0600u, ds.shm_perm.mode & 0777);
    EXPECT_EQ(geteuid(), ds.shm_perm.uid);
    EXPECT_EQ(1u, ds.shm_nattch);

    // Zero-filled, and the same memory the peer sees.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(g_pNetAccessShareMemory);
    for (size_t i = 0; i < 1872; ++i) ASSERT_EQ(0, bytes[i]);
    void* peer = shmat(id, nullptr, SHM_RDONLY);
    ASSERT_NE(reinterpret_cast<void*>(-1), peer);
    ASSERT_EQ(0, SHMEM_SetSendBytes(99));
    EXPECT_EQ(99u, static_cast<_NET_ACCESS_SHARE_MEMORY*>(peer)->stRunTimeSHMMStatus.ullSendBytes);
    shmdt(peer);

    // A second initialisation keeps the one attachment.
    ASSERT_EQ(0, InitializeShareMemory());
    EXPECT_EQ(first, g_pNetAccessShareMemory);
    EXPECT_EQ(1u, SegmentStat(id).shm_nattch);
}

TEST_F(SegmentLifecycle, FreeDetachesRemovesSegmentAndKeyFile) {
    ASSERT_EQ(0, AllocShareMemory());
    ASSERT_EQ(0, InitializeShareMemory());
    ASSERT_EQ(0, InitializeMemoryLock());
    int id = tandem_test::PeerSegmentId();

    ASSERT_EQ(0, FreeShareMemory());
    EXPECT_EQ(nullptr, g_pNetAccessShareMemory);
    struct shmid_ds ds;
    EXPECT_NE(0, shmctl(id, IPC_STAT, &ds));
    EXPECT_FALSE(PathExists(TANDEM_KEY_FILE));
    EXPECT_TRUE(PathExists(TANDEM_LOCK_FILE)) << "the lock file is not touched here";
}

// The tunnel service may stay attached after the application let go, and
// the segment lives as long as anyone is attached: the secrets go first.
TEST_F(SegmentLifecycle, FreeWipesTheSecretsTheServiceCouldStillSee) {
    ASSERT_EQ(0, AllocShareMemory());
    ASSERT_EQ(0, InitializeShareMemory());
    _NET_ACCESS_SHARE_MEMORY* service =
        static_cast<_NET_ACCESS_SHARE_MEMORY*>(shmat(tandem_test::PeerSegmentId(), nullptr, SHM_RDONLY));
    ASSERT_NE(reinterpret_cast<void*>(-1), static_cast<void*>(service));
    _LOGIN_AUTH_PARAM auth{};
    strcpy(auth.szUserName, "alice");
    strcpy(auth.szPassword, "pw-login");
    strcpy(auth.szSessionID, "sid-123");
    ASSERT_EQ(0, SHMEM_SetLoginAuthParam(&auth));
    _PROXY_INFO proxy{};
    strcpy(proxy.HttpsUserName, "pu");
    strcpy(proxy.HttpsPassword, "pw-https");
    strcpy(proxy.SocksPassword, "pw-socks");
    ASSERT_EQ(0, SHMEM_SetProxyParam(&proxy));

    ASSERT_EQ(0, FreeShareMemory());
    const std::string left(reinterpret_cast<const char*>(service), sizeof *service);
    for (const char* secret : {"pw-login", "sid-123", "pw-https", "pw-socks"})
        EXPECT_EQ(std::string::npos, left.find(secret)) << secret;
    EXPECT_STREQ("alice", service->stLoginAuthParam.szUserName);
    EXPECT_STREQ("pu", service->stProxyInfo.HttpsUserName);
    shmdt(service);
}

TEST_F(SegmentLifecycle, FreeWithKeyFileButNoSegmentSucceeds) {
    ASSERT_EQ(0, AllocShareMemory());
    key_t key = tandem_test::PeerKey();
    ASSERT_EQ(0, FreeShareMemory());
    EXPECT_LT(shmget(key, 0, 0), 0) << "the segment made only to be removed is gone";
    EXPECT_FALSE(PathExists(TANDEM_KEY_FILE));
}

TEST_F(SegmentLifecycle, MissingKeyFileGives204WithItsLogLine) {
    struct Case {
        int32_t (*operation)();
        std::vector<std::string> lines;  // the system's reason goes to the log too, never to stderr
    } cases[] = {
        {&InitializeShareMemory,
         {"2:ERROR: InitializeShareMemory: ftok false! ", "2:ftok: No such file or directory"}},
        {&FreeShareMemory, {"2:ERROR: FreeShareMemory: ftok false! "}},
    };
    for (const Case& c : cases) {
        tandem_test::JotterLines log;
        EXPECT_EQ(TANDEM_ERR_KEY, c.operation());
        EXPECT_EQ(c.lines, log.lines());
        EXPECT_EQ(nullptr, g_pNetAccessShareMemory);
    }
}

TEST_F(SegmentLifecycle, ReleaseForgetsWithoutDetaching) {
    ASSERT_EQ(0, AllocShareMemory());
    ASSERT_EQ(0, InitializeShareMemory());
    _NET_ACCESS_SHARE_MEMORY* attached = g_pNetAccessShareMemory;
    ASSERT_EQ(0, ReleaseShareMemory());
    EXPECT_EQ(nullptr, g_pNetAccessShareMemory);
    EXPECT_EQ(1u, SegmentStat(tandem_test::PeerSegmentId()).shm_nattch);
    shmdt(attached);
}

TEST_F(SegmentLifecycle, LockFileOpensOnceWhicheverCallComesFirst) {
    ASSERT_EQ(0, AcquireMemoryLock());
    int fd = g_fdlock;
    ASSERT_GE(fd, 0);
    ReleaseMemoryLock();
    ASSERT_EQ(0, InitializeMemoryLock());
    EXPECT_EQ(fd, g_fdlock);

    struct stat st;
    ASSERT_EQ(0, lstat(TANDEM_LOCK_FILE, &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // An observer of another process's session lets go of the file and
    // leaves it to its owner.
    CloseMemoryLock();
    EXPECT_EQ(-1, g_fdlock);
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
    EXPECT_TRUE(PathExists(TANDEM_LOCK_FILE));
    ASSERT_EQ(0, InitializeMemoryLock());

    DestoryMomoryLock();
    EXPECT_EQ(-1, g_fdlock);
    EXPECT_FALSE(PathExists(TANDEM_LOCK_FILE));
}

TEST_F(SegmentLifecycle, ClosedLockFileReleaseDoesNothingAndDestroyOnlyDeletes) {
    close(open(TANDEM_LOCK_FILE, O_WRONLY | O_CREAT, 0600));
    ReleaseMemoryLock();
    CloseMemoryLock();
    EXPECT_EQ(-1, g_fdlock);
    EXPECT_TRUE(PathExists(TANDEM_LOCK_FILE));
    DestoryMomoryLock();
    EXPECT_EQ(-1, g_fdlock);
    EXPECT_FALSE(PathExists(TANDEM_LOCK_FILE));
}

// Another local user can plant a link at either name in /tmp; following it
// would create or open a file wherever the link points.
TEST_F(SegmentLifecycle, PlantedLinkAtLockFileIsNeverFollowed) {
    struct Case {
        const char* name;
        bool targetExists;
        int32_t (*operation)();
        const char* line;
    } cases[] = {
        {"init, dangling link", false, &InitializeMemoryLock,
         "2:ERROR: InitializeMemoryLock: open share memory lock file false! "},
        {"init, link to a file", true, &InitializeMemoryLock,
         "2:ERROR: InitializeMemoryLock: open share memory lock file false! "},
        {"acquire, dangling link", false, &AcquireMemoryLock,
         "2:ERROR: AcquireMemoryLock: open share memory lock file false! "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(kTarget);
        if (c.targetExists) close(open(kTarget, O_WRONLY | O_CREAT, 0644));
        unlink(TANDEM_LOCK_FILE);
        ASSERT_EQ(0, symlink(kTarget, TANDEM_LOCK_FILE));
        tandem_test::JotterLines log;
        EXPECT_EQ(TANDEM_ERR_LOCK_FILE, c.operation());
        EXPECT_EQ(-1, g_fdlock);
        EXPECT_EQ(c.targetExists, PathExists(kTarget));
        EXPECT_EQ(std::vector<std::string>{c.line}, log.lines());
    }
}

TEST_F(SegmentLifecycle, LockFileOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "planting a file of another user needs root";
    close(open(TANDEM_LOCK_FILE, O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(0, chown(TANDEM_LOCK_FILE, 65534, 65534));
    EXPECT_EQ(TANDEM_ERR_LOCK_FILE, InitializeMemoryLock());
    EXPECT_EQ(-1, g_fdlock);
}

TEST_F(SegmentLifecycle, LockFileThatIsNotARegularFileIsRefused) {
    // A FIFO would block a plain open for writing forever.
    unlink(TANDEM_LOCK_FILE);
    ASSERT_EQ(0, mkfifo(TANDEM_LOCK_FILE, 0600));
    EXPECT_EQ(TANDEM_ERR_LOCK_FILE, InitializeMemoryLock());
    EXPECT_EQ(-1, g_fdlock);
}

TEST_F(SegmentLifecycle, PlantedLinkAtKeyFileIsNeverFollowed) {
    close(open(kTarget, O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(0, symlink(kTarget, TANDEM_KEY_FILE));
    key_t targetKey = ftok(kTarget, TANDEM_PROJECT_ID);

    // No key is derived through the link, so no segment appears under the
    // key of the file it points to.
    EXPECT_EQ(TANDEM_ERR_KEY, InitializeShareMemory());
    EXPECT_EQ(TANDEM_ERR_KEY, FreeShareMemory());
    EXPECT_LT(shmget(targetKey, 0, 0), 0);

    // Creating the key file replaces the link and leaves its target alone.
    ASSERT_EQ(0, AllocShareMemory());
    struct stat st;
    ASSERT_EQ(0, lstat(TANDEM_KEY_FILE, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(0, lstat(kTarget, &st));
    EXPECT_EQ(0, st.st_size);
    EXPECT_EQ(0644u, st.st_mode & 0777);
}

}  // namespace
