// SPDX-License-Identifier: Apache-2.0
// The hand-off after a login, against the tunnel-service stand-in started
// through its launcher: the records it reads, the wait for its command port
// (count, spacing and order of reads and pauses), the start command, the
// tunnel's status, and the stop command.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <string>

#include "StandIns.h"
#include "TandemTestSupport.h"
#include "platform/Log.h"
#include "service/control/ShareMemSetup.h"
#include "service/control/SvclientControl.h"
#include "service/control/TunnelStart.h"

using namespace kest::service;

namespace {

using control_test::Eventually;
using control_test::LauncherStandIn;

const char kPassword[] = "pa55-Word";
const char kSessionId[] = "SID-7f3a9c";

// Records, in one list, every read of the command port (from its log line),
// every pause asked for, and every control datagram built ("send:<protocol>").
class TunnelStart : public ::testing::Test {
protected:
    void SetUp() override {
        tandem_test::CleanMachine();
        ASSERT_EQ(0, InitShareMemUntilReady());
        kest::platform::SetLogSink([this](const std::string& line) {
            logLines_.push_back(line);
            const std::string prefix = "UPD Commd Port = ";
            if (line.rfind(prefix, 0) == 0) trace_.push_back("read:" + line.substr(prefix.size()));
        });
        SetZentVersionSource([this] {
            int32_t protocol = serverVersion_ == 2 ? 4 : 3;
            trace_.push_back("send:" + std::to_string(protocol));
            return protocol;
        });
    }
    void TearDown() override {
        Stop_Svclient();
        SetZentVersionSource(nullptr);
        kest::platform::SetLogSink(nullptr);
        ReleaseShareMem();
        tandem_test::CleanMachine();
        g_iSvclientUDPPort = 0;
    }

    TunnelHandOff HandOff() const {
        TunnelHandOff handOff;
        handOff.zentAddr = "10.1.1.1";
        handOff.port = 443;
        handOff.serverVersion = serverVersion_;
        handOff.userName = "alice";
        handOff.password = kPassword;
        handOff.sessionId = kSessionId;
        handOff.proxyInfo.nProxyType = 2;
        memcpy(handOff.proxyInfo.Https_Proxy_Name, "proxy.example", sizeof "proxy.example");
        return handOff;
    }

    // Runs the sequence; each pause is recorded and then slept for realPause.
    TunnelStartResult Run(std::chrono::milliseconds realPause) {
        std::function<void()> next;
        TunnelStartResult result;
        bool finished = false;
        StartTunnelService(
            HandOff(),
            [&](std::chrono::milliseconds after, std::function<void()> step) {
                trace_.push_back("pause:" + std::to_string(after.count()));
                next = std::move(step);
            },
            [&](const TunnelStartResult& r) {
                result = r;
                finished = true;
            });
        while (!finished && next) {
            std::function<void()> step = std::move(next);
            next = nullptr;
            std::this_thread::sleep_for(realPause);
            step();
        }
        return result;
    }

    static _RUNTIME_SHMMSTATUS Status() {
        _RUNTIME_SHMMSTATUS status{};
        SHMEM_GetRunTimeSHMMStatus(&status);
        return status;
    }
    static uint16_t CommandPort() {
        _FD_INFORMATION fds{};
        SHMEM_GetFdInformation(&fds);
        return fds.usCommandUdpPort;
    }

    int32_t serverVersion_ = 2;
    std::vector<std::string> trace_;
    std::vector<std::string> logLines_;
};

TEST_F(TunnelStart, PortPublishedAfterOneSecondGetsTheStartCommandAfterOneMorePause) {
    LauncherStandIn launcher({"--publish-delay-ms", "1000"});
    ASSERT_TRUE(launcher.WaitUntilListening()) << "the launcher stand-in could not listen on 4444";

    TunnelStartResult result = Run(kCommandPortPause);

    ASSERT_EQ(0, result.nResult);
    ASSERT_TRUE(result.bStartCommandSent);
    ASSERT_GT(result.nCommandPort, 0);
    EXPECT_EQ(result.nCommandPort, g_iSvclientUDPPort);
    // read:0, pause, read:0, pause, ..., read:PORT, pause, send:4
    const std::string port = std::to_string(result.nCommandPort);
    ASSERT_GE(trace_.size(), 3u);
    ASSERT_EQ(static_cast<size_t>(2 * result.nReads + 1), trace_.size());
    for (int i = 0; i < result.nReads; ++i) {
        bool last = i == result.nReads - 1;
        EXPECT_EQ(last ? "read:" + port : "read:0", trace_[2 * i]) << "read " << i + 1;
        EXPECT_EQ("pause:200", trace_[2 * i + 1]) << "after read " << i + 1;
    }
    EXPECT_EQ("send:4", trace_.back());
    // One second late means several reads of 0 first, far fewer than 101.
    EXPECT_GE(result.nReads, 4);
    EXPECT_LT(result.nReads, 30);

    // The service read the hand-off and builds the tunnel on command 100.
    ASSERT_TRUE(Eventually([] { return Status().nWorkStatus == 6; })) << Status().nWorkStatus;
    _RUNTIME_VPN vpn{};
    ASSERT_EQ(0, SHMEM_GetRunTimeVPN(&vpn));
    EXPECT_EQ(inet_addr("10.8.0.2"), vpn.dwVirtualIP);
    EXPECT_EQ(inet_addr("255.255.255.0"), vpn.dwVirtualMask);
    EXPECT_STREQ("fd00:8::2", vpn.szIPv6Addr);
    EXPECT_STREQ("64", vpn.szIPv6Prefix);
    EXPECT_EQ(1, vpn.bIPv6Enable);
    uint64_t recv1 = Status().ullRecvBytes;
    ASSERT_TRUE(Eventually([&] { return Status().ullRecvBytes > recv1 && Status().ullSendBytes > 0; }));
    ASSERT_TRUE(Eventually([] { return Status().ullConnectSeconds >= 1; }));

    // What was handed over, as the service reads it.
    _ZENT_PARAM zent{};
    _LOGIN_AUTH_PARAM login{};
    SHMEM_GetZEntParam(&zent);
    SHMEM_GetLoginAuthParam(&login);
    EXPECT_STREQ("10.1.1.1", zent.szZentAddr);
    EXPECT_STREQ("443", zent.szZentPort);
    EXPECT_EQ(2, zent.nServerVersion);
    EXPECT_STREQ("alice", login.szUserName);
    EXPECT_STREQ(kPassword, login.szPassword);
    EXPECT_STREQ(kSessionId, login.szSessionID);
    _PROXY_INFO proxy{};
    SHMEM_GetProxyParam(&proxy);
    EXPECT_EQ(2, proxy.nProxyType);
    EXPECT_STREQ("proxy.example", proxy.Https_Proxy_Name);

    // Command 108 ends the service: no session, no command port left behind.
    Stop_Svclient();
    EXPECT_TRUE(Eventually([] { return Status().nWorkStatus == 0 && CommandPort() == 0; }));

    for (const std::string& line : logLines_) {
        EXPECT_EQ(std::string::npos, line.find(kPassword)) << line;
        EXPECT_EQ(std::string::npos, line.find(kSessionId)) << line;
    }
    // The service tells whom it serves, never with what secret.
    ASSERT_TRUE(Eventually([&] { return launcher.Log().find("svclient: stopped") != std::string::npos; }));
    const std::string serviceLog = launcher.Log();
    EXPECT_NE(std::string::npos, serviceLog.find("user alice at gateway 10.1.1.1:443")) << serviceLog;
    EXPECT_EQ(std::string::npos, serviceLog.find(kPassword)) << serviceLog;
    EXPECT_EQ(std::string::npos, serviceLog.find(kSessionId)) << serviceLog;
}

TEST_F(TunnelStart, PortNeverPublishedEndsAfter101ReadsWithoutCommandAndFails) {
    LauncherStandIn launcher({"--never-publish"});
    ASSERT_TRUE(launcher.WaitUntilListening());

    // Pauses are recorded at their full 200 ms but slept shorter, so the
    // service runs during the wait without the test taking 20 seconds.
    TunnelStartResult result = Run(std::chrono::milliseconds(20));

    EXPECT_EQ(kTunnelServiceSilent, result.nResult);
    EXPECT_EQ(101, result.nReads);
    EXPECT_FALSE(result.bStartCommandSent);
    EXPECT_EQ(0, result.nCommandPort);
    ASSERT_EQ(201u, trace_.size());
    for (size_t i = 0; i < trace_.size(); ++i) EXPECT_EQ(i % 2 == 0 ? "read:0" : "pause:200", trace_[i]);
    // The service runs and holds the session, but never got a command.
    EXPECT_EQ(2u, Status().nWorkStatus);
}

TEST_F(TunnelStart, TunnelThatEndsByItselfFallsBackToStatus1) {
    LauncherStandIn launcher({"--drop-after-s", "1"});
    ASSERT_TRUE(launcher.WaitUntilListening());
    TunnelStartResult result = Run(kCommandPortPause);
    ASSERT_TRUE(result.bStartCommandSent);
    ASSERT_TRUE(Eventually([] { return Status().nWorkStatus == 6; }));
    ASSERT_TRUE(Eventually([] { return Status().nWorkStatus == 1; }));
    _RUNTIME_VPN vpn{};
    SHMEM_GetRunTimeVPN(&vpn);
    EXPECT_EQ(0u, vpn.dwVirtualIP);
}

TEST_F(TunnelStart, ServiceIgnoresACommandWithTheWrongProtocolCode) {
    LauncherStandIn launcher({"--establish-ms", "0"});
    ASSERT_TRUE(launcher.WaitUntilListening());
    SetZentVersionSource([] { return 3; });  // but the gateway is of server version 2
    TunnelStartResult result = Run(kCommandPortPause);
    ASSERT_TRUE(result.bStartCommandSent);
    EXPECT_FALSE(Eventually([] { return Status().nWorkStatus == 6; }, std::chrono::milliseconds(800)));
    EXPECT_EQ(2u, Status().nWorkStatus);
}

// The stall switch for later end-to-end tests: the service stops answering
// and keeps the exchange lock, so every locking read of the status waits.
TEST_F(TunnelStart, StalledServiceKeepsTheLockAndNeverPublishes) {
    LauncherStandIn launcher({"--stall-after-s", "0", "--stall", "lock"});
    ASSERT_TRUE(launcher.WaitUntilListening());
    TunnelStartResult result = Run(std::chrono::milliseconds(10));
    EXPECT_FALSE(result.bStartCommandSent);
    ASSERT_GE(g_fdlock, 0);
    EXPECT_TRUE(Eventually([] {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        return fcntl(g_fdlock, F_GETLK, &probe) == 0 && probe.l_type == F_WRLCK && probe.l_pid != getpid();
    }));
}

}  // namespace
