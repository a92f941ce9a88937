// The application's start-up and release of the shared memory: a clean
// start, a start after a crash, and a segment that belongs to someone else.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "TandemTestSupport.h"
#include "platform/Log.h"
#include "service/control/ShareMemSetup.h"

using namespace kest::service;

namespace {

using tandem_test::PathExists;

class ShareMemSetup : public ::testing::Test {
protected:
    void SetUp() override {
        tandem_test::CleanMachine();
        kest::platform::SetLogSink([this](const std::string& line) { logLines_.push_back(line); });
    }
    void TearDown() override {
        kest::platform::SetLogSink(nullptr);
        tandem_test::CleanMachine();
    }
    std::vector<std::string> logLines_;
};

bool IsZeroFilled(const _NET_ACCESS_SHARE_MEMORY* record) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record);
    for (size_t i = 0; i < sizeof *record; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

TEST_F(ShareMemSetup, CleanStartSetsUpEverythingAtTheFirstAttempt) {
    std::vector<int32_t> attempts;
    EXPECT_EQ(0, InitShareMemUntilReady(&attempts));
    EXPECT_EQ(std::vector<int32_t>{0}, attempts);
    EXPECT_NE(nullptr, g_pNetAccessShareMemory);
    EXPECT_GE(g_fdlock, 0);
    EXPECT_TRUE(PathExists(TANDEM_KEY_FILE));
    EXPECT_TRUE(PathExists(TANDEM_LOCK_FILE));
    EXPECT_EQ(std::vector<std::string>{"InitShareMem ret : 0"}, logLines_);
}

TEST_F(ShareMemSetup, ReleaseRemovesSegmentKeyFileAndLockFile) {
    ASSERT_EQ(0, InitShareMemUntilReady());
    int id = tandem_test::PeerSegmentId();
    ASSERT_GE(id, 0);
    EXPECT_EQ(0, ReleaseShareMem());
    struct shmid_ds ds;
    EXPECT_NE(0, shmctl(id, IPC_STAT, &ds));
    EXPECT_FALSE(PathExists(TANDEM_KEY_FILE));
    EXPECT_FALSE(PathExists(TANDEM_LOCK_FILE));
    EXPECT_EQ(nullptr, g_pNetAccessShareMemory);
    EXPECT_EQ(-1, g_fdlock);
}

TEST_F(ShareMemSetup, StartAfterACrashCleansUpThenStartsAfresh) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An earlier run that dies in the middle of a session.
        if (InitShareMem() != 0) _exit(1);
        g_pNetAccessShareMemory->stRunTimeSHMMStatus.nWorkStatus = 6;
        g_pNetAccessShareMemory->stLoginAuthParam.szUserName[0] = 'x';
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(PathExists(TANDEM_KEY_FILE));
    ASSERT_TRUE(PathExists(TANDEM_LOCK_FILE));
    int oldId = tandem_test::PeerSegmentId();
    ASSERT_GE(oldId, 0);

    std::vector<int32_t> attempts;
    EXPECT_EQ(0, InitShareMemUntilReady(&attempts));
    EXPECT_EQ((std::vector<int32_t>{-2, 0}), attempts);
    EXPECT_EQ((std::vector<std::string>{"access ret:0", "InitShareMem ret : 0"}), logLines_);

    struct shmid_ds ds;
    EXPECT_NE(0, shmctl(oldId, IPC_STAT, &ds)) << "the old segment is removed";
    ASSERT_NE(nullptr, g_pNetAccessShareMemory);
    EXPECT_TRUE(IsZeroFilled(g_pNetAccessShareMemory));
    EXPECT_GE(g_fdlock, 0);
}

// Runs the helper, by default as the unprivileged user 65534, so the segment
// under our key belongs to someone else.
int CreateForeignSegment(const char* mode, bool asOtherUser = true) {
    std::string command = std::string(asOtherUser ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                          KEST_FOREIGN_SEGMENT + " " + TANDEM_KEY_FILE + " " + mode;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    int id = -1;
    if (fscanf(pipe, "%d", &id) != 1) id = -1;
    pclose(pipe);
    return id;
}

// The record carries the user's password: a segment of another user is never
// attached and never written, whether it shuts us out or lets everyone in.
TEST_F(ShareMemSetup, SegmentOfAnotherUserIsRefusedOnEveryAttempt) {
    if (geteuid() != 0) GTEST_SKIP() << "making a segment as another user needs root";
    for (const char* mode : {"600", "666"}) {
        SCOPED_TRACE(mode);
        tandem_test::CleanMachine();
        ASSERT_EQ(0, AllocShareMemory());
        int id = CreateForeignSegment(mode);
        ASSERT_GE(id, 0) << "could not create a segment as user 65534";
        ASSERT_EQ(id, tandem_test::PeerSegmentId());

        {
            tandem_test::JotterLines log;
            EXPECT_EQ(TANDEM_ERR_SEGMENT, InitializeShareMemory());
            EXPECT_EQ(nullptr, g_pNetAccessShareMemory);
            EXPECT_EQ((std::vector<std::string>{"2:Permission denied", "2:ERROR: InitializeShareMemory: shmget false! "}),
                      log.lines());
        }

        std::vector<int32_t> attempts;
        EXPECT_EQ(-2, InitShareMemUntilReady(&attempts));
        EXPECT_EQ(std::vector<int32_t>(10, -2), attempts);
        EXPECT_EQ(nullptr, g_pNetAccessShareMemory);

        struct shmid_ds ds {};
        ASSERT_EQ(0, shmctl(id, IPC_STAT, &ds)) << "the other user's segment is left alone";
        EXPECT_EQ(0, ds.shm_atime) << "never attached";
        EXPECT_EQ(0u, ds.shm_nattch);
        void* peek = shmat(id, nullptr, SHM_RDONLY);
        ASSERT_NE(reinterpret_cast<void*>(-1), peek);
        EXPECT_TRUE(IsZeroFilled(static_cast<_NET_ACCESS_SHARE_MEMORY*>(peek))) << "nothing written into it";
        shmdt(peek);
        shmctl(id, IPC_RMID, nullptr);
        logLines_.clear();
    }
}

// Only a private segment of our own is attached. Running as root (as the
// tunnel service may), "our own" is also the segment of the user who owns the
// key file, that is the application's user.
TEST_F(ShareMemSetup, OnlyAPrivateSegmentOfTheKeyFilesUserIsAttached) {
    struct Case {
        const char* name;
        bool segmentOfOtherUser;
        bool keyFileOfOtherUser;
        const char* mode;
        int32_t expected;
    } cases[] = {
        {"own segment open to everyone", false, false, "666", TANDEM_ERR_SEGMENT},
        {"own segment readable by others", false, false, "640", TANDEM_ERR_SEGMENT},
        {"application user's private segment", true, true, "600", 0},
        {"application user's segment open to everyone", true, true, "666", TANDEM_ERR_SEGMENT},
    };
    if (geteuid() != 0) GTEST_SKIP() << "needs root, as the tunnel service may run, to make another user's segment";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tandem_test::CleanMachine();
        ASSERT_EQ(0, AllocShareMemory());
        if (c.keyFileOfOtherUser) {
            ASSERT_EQ(0, chown(TANDEM_KEY_FILE, 65534, 65534));
        }
        int id = CreateForeignSegment(c.mode, c.segmentOfOtherUser);
        ASSERT_GE(id, 0);
        EXPECT_EQ(c.expected, InitializeShareMemory());
        EXPECT_EQ(c.expected == 0, g_pNetAccessShareMemory != nullptr);
        struct shmid_ds ds {};
        ASSERT_EQ(0, shmctl(id, IPC_STAT, &ds));
        EXPECT_EQ(c.expected == 0 ? 1u : 0u, ds.shm_nattch);
    }
}

}  // namespace
