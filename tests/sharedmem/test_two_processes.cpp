// SPDX-License-Identifier: Apache-2.0
// The lock serialises this process against another one on the same segment
// (the tunnel service's side), and only the accessors that take it wait.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/wait.h>
#include <thread>

#include "TandemTestSupport.h"

namespace {

// One byte from the other process, or false after five seconds (a child that
// failed must fail the test, not hang it).
bool ReadByte(int fd) {
    pollfd waitFor{fd, POLLIN, 0};
    char byte = 0;
    return poll(&waitFor, 1, 5000) == 1 && read(fd, &byte, 1) == 1;
}

class TwoProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        tandem_test::CleanMachine();
        ASSERT_EQ(0, AllocShareMemory());
        ASSERT_EQ(0, InitializeShareMemory());
        ASSERT_EQ(0, InitializeMemoryLock());
    }
    void TearDown() override { tandem_test::CleanMachine(); }
};

TEST_F(TwoProcesses, LockHeldByTheOtherProcessHoldsBackLockingAccessorsOnly) {
    int toChild[2], toParent[2];
    ASSERT_EQ(0, pipe(toChild));
    ASSERT_EQ(0, pipe(toParent));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other side: take the lock, and while holding it write a status
        // the first side must not see half-done.
        char go = 0;
        if (AcquireMemoryLock() != 0) _exit(1);
        if (write(toParent[1], "L", 1) != 1) _exit(2);
        if (read(toChild[0], &go, 1) != 1) _exit(3);
        _RUNTIME_SHMMSTATUS status{};
        status.nWorkStatus = 6;
        status.ullConnectSeconds = 77;
        SHMEM_SetRunTimeSHMMStatus(&status);
        ReleaseMemoryLock();
        _exit(0);
    }
    close(toParent[1]);
    if (!ReadByte(toParent[0])) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        FAIL() << "the other process could not take the lock";
    }

    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    ASSERT_EQ(0, fcntl(g_fdlock, F_GETLK, &probe));
    EXPECT_EQ(F_WRLCK, probe.l_type);
    EXPECT_EQ(child, probe.l_pid);

    // An accessor without the lock goes ahead.
    _FD_INFORMATION fds;
    EXPECT_EQ(0, SHMEM_GetFdInformation(&fds));

    // The status read takes the lock and has to wait for the other side.
    std::atomic<bool> done{false};
    int32_t ret = -1;
    _RUNTIME_SHMMSTATUS status{};
    std::thread reader([&] {
        ret = SHMEM_GetRunTimeSHMMStatus(&status);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "the status was read while the other process held the lock";

    ASSERT_EQ(1, write(toChild[1], "G", 1));
    reader.join();
    EXPECT_EQ(0, ret);
    EXPECT_EQ(6u, status.nWorkStatus);
    EXPECT_EQ(77u, status.ullConnectSeconds);

    int exitStatus = -1;
    ASSERT_EQ(child, waitpid(child, &exitStatus, 0));
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
    for (int fd : {toChild[0], toChild[1], toParent[0]}) close(fd);
}

TEST_F(TwoProcesses, LockIsFreeAgainOnceTheOtherProcessEnds) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ends while holding the lock, as a crashing service would.
        AcquireMemoryLock();
        _exit(0);
    }
    ASSERT_EQ(child, waitpid(child, nullptr, 0));
    _OPERATION_PARAM op{};
    op.abData[0] = 5;
    EXPECT_EQ(0, SHMEM_SetOperationParam(&op));
    EXPECT_EQ(5, g_pNetAccessShareMemory->stOperationParam.abData[0]);
}

// A tunnel service that hangs while it holds the lock must not hang the
// programs that read the record: a locking accessor gives up with 209 and
// leaves the caller's buffer alone.
TEST_F(TwoProcesses, LockHeldForeverGivesUpWith209) {
    int toParent[2];
    ASSERT_EQ(0, pipe(toParent));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (AcquireMemoryLock() != 0) _exit(1);
        if (write(toParent[1], "L", 1) != 1) _exit(2);
        for (;;) pause();
    }
    close(toParent[1]);
    auto endChild = [&] {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        close(toParent[0]);
    };
    if (!ReadByte(toParent[0])) {
        endChild();
        FAIL() << "the other process could not take the lock";
    }

    _RUNTIME_SHMMSTATUS status;
    memset(&status, 0xab, sizeof status);
    std::promise<int32_t> result;
    std::future<int32_t> answered = result.get_future();
    std::thread reader([&] { result.set_value(SHMEM_GetRunTimeSHMMStatus(&status)); });
    // Far beyond the bound: only a wait without one runs into this.
    const bool gaveUp = answered.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    endChild();  // lets a wait without a bound end, so the test can finish
    reader.join();
    ASSERT_TRUE(gaveUp) << "the accessor waited for a lock that is never released";
    EXPECT_EQ(TANDEM_ERR_LOCK, answered.get());
    EXPECT_EQ(0xabababu, status.nWorkStatus & 0xffffffu) << "the caller's buffer was changed";
}

}  // namespace
