// SPDX-License-Identifier: Apache-2.0
// The application's start-up and release of the shared memory: a clean
// start, a start after a crash, and a segment that belongs to someone else.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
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

// Runs the helper as user `creator` (65534 unless told), so the segment under
// our key is someone else's; with `handTo` that user then hands it to another
// uid, as a planter does. -1 when the helper failed.
struct Planting {
    const char* mode = "600";
    std::optional<uid_t> creator = 65534;  // nothing: this process's user
    std::optional<uid_t> handTo = std::nullopt;
    size_t size = 1872;
};
int CreateForeignSegment(const Planting& p) {
    std::string command;
    if (p.creator)
        command = "setpriv --reuid=" + std::to_string(*p.creator) + " --regid=" + std::to_string(*p.creator) +
                  " --clear-groups ";
    command += std::string(KEST_FOREIGN_SEGMENT) + " " + TANDEM_KEY_FILE + " " + p.mode;
    if (p.handTo || p.size != 1872)
        command += " " + std::to_string(p.handTo.value_or(p.creator.value_or(geteuid()))) + " " +
                   std::to_string(p.size);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    int id = -1;
    if (fscanf(pipe, "%d", &id) != 1) id = -1;
    pclose(pipe);
    return id;
}
int CreateForeignSegment(const char* mode) { return CreateForeignSegment(Planting{.mode = mode}); }

// The record carries the user's password: a segment of another user is never
// attached and never written, whether it shuts us out or lets everyone in.
TEST_F(ShareMemSetup, SegmentOfAnotherUserIsRefusedOnEveryAttempt) {
    if (geteuid() != 0) GTEST_SKIP() << "planting a segment as another user needs root";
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
            EXPECT_EQ((std::vector<std::string>{
                          "2:InitializeShareMemory: segment of creator 65534, owner 65534, mode " + std::string(mode) +
                              ", 1872 bytes refused",
                          "2:Permission denied", "2:ERROR: InitializeShareMemory: shmget false! "}),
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

// The creator of a segment keeps every right to it after handing it to us
// (IPC_SET), and the key is easy to guess: a segment someone else planted
// under our key is never attached, written or removed, whatever it claims.
// Start-up stops and names the key file and the planter.
TEST_F(ShareMemSetup, SegmentPlantedUnderOurKeyStopsTheSetUpAndIsNamed) {
    if (geteuid() != 0) GTEST_SKIP() << "planting a segment as another user needs root";
    struct Case {
        const char* name;
        Planting planting;
    } cases[] = {
        {"handed to us, private", {.mode = "600", .handTo = geteuid()}},
        {"handed to us, open to all", {.mode = "666", .handTo = geteuid()}},
        {"kept by the planter", {.mode = "600"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tandem_test::CleanMachine();
        ASSERT_EQ(0, AllocShareMemory());
        int id = CreateForeignSegment(c.planting);
        ASSERT_GE(id, 0) << "could not plant a segment as user 65534";

        std::vector<int32_t> attempts;
        EXPECT_EQ(-2, InitShareMemUntilReady(&attempts));
        EXPECT_EQ(std::vector<int32_t>(10, -2), attempts);
        EXPECT_EQ(nullptr, g_pNetAccessShareMemory);

        std::optional<ShareMemObstacle> obstacle = FindShareMemObstacle();
        ASSERT_TRUE(obstacle.has_value());
        EXPECT_EQ(ShareMemObstacle::Kind::Segment, obstacle->kind);
        EXPECT_EQ(TANDEM_KEY_FILE, obstacle->path);
        EXPECT_EQ("nobody", obstacle->owner);

        struct shmid_ds ds {};
        ASSERT_EQ(0, shmctl(id, IPC_STAT, &ds)) << "the planted segment is left to its maker";
        EXPECT_EQ(0, ds.shm_atime) << "never attached";
        EXPECT_TRUE(PathExists(TANDEM_KEY_FILE));
        void* peek = shmat(id, nullptr, SHM_RDONLY);
        ASSERT_NE(reinterpret_cast<void*>(-1), peek);
        EXPECT_TRUE(IsZeroFilled(static_cast<_NET_ACCESS_SHARE_MEMORY*>(peek))) << "nothing written into it";
        shmdt(peek);
        shmctl(id, IPC_RMID, nullptr);
    }
    // Our own segment, once the planted one is gone, is no obstacle.
    tandem_test::CleanMachine();
    ASSERT_EQ(0, InitShareMemUntilReady());
    EXPECT_FALSE(FindShareMemObstacle().has_value());
}

// Only a private segment of our own, of the record's size, is attached.
// Running as root (as the tunnel service may), "our own" is also the segment
// the user who owns the key file made, that is the application's user.
TEST_F(ShareMemSetup, OnlyAPrivateSegmentOfTheKeyFilesUserIsAttached) {
    if (geteuid() != 0) GTEST_SKIP() << "this case needs root, as the tunnel service may run";
    struct Case {
        const char* name;
        bool keyFileOfOtherUser;
        Planting planting;
        int32_t expected;
    } cases[] = {
        {"own segment open to everyone", false, {.mode = "666", .creator = std::nullopt}, TANDEM_ERR_SEGMENT},
        {"own segment readable by others", false, {.mode = "640", .creator = std::nullopt}, TANDEM_ERR_SEGMENT},
        {"own segment of another size", false, {.mode = "600", .creator = std::nullopt, .size = 4096},
         TANDEM_ERR_SEGMENT},
        {"another user's segment handed to us", false, {.mode = "600", .handTo = 0}, TANDEM_ERR_SEGMENT},
        {"application user's private segment", true, {.mode = "600"}, 0},
        {"application user's segment open to everyone", true, {.mode = "666"}, TANDEM_ERR_SEGMENT},
        {"a third user's segment handed to the application user", true,
         {.mode = "600", .creator = 65533, .handTo = 65534}, TANDEM_ERR_SEGMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tandem_test::CleanMachine();
        ASSERT_EQ(0, AllocShareMemory());
        if (c.keyFileOfOtherUser) {
            ASSERT_EQ(0, chown(TANDEM_KEY_FILE, 65534, 65534));
        }
        int id = CreateForeignSegment(c.planting);
        ASSERT_GE(id, 0);
        EXPECT_EQ(c.expected, InitializeShareMemory());
        EXPECT_EQ(c.expected == 0, g_pNetAccessShareMemory != nullptr);
        struct shmid_ds ds {};
        ASSERT_EQ(0, shmctl(id, IPC_STAT, &ds));
        EXPECT_EQ(c.expected == 0 ? 1u : 0u, ds.shm_nattch);
    }
}

}  // namespace
