// SPDX-License-Identifier: Apache-2.0
// A login handed over to the tunnel-service stand-in through the real shared
// memory and UDP, then disconnected the way the status window does it.
#include <algorithm>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "EngineTestKit.h"
#include "LoopbackPorts.h"
#include "TestbedPrograms.h"
#include "login/Disconnect.h"
#include "login/status/StatusFormat.h"
#include "platform/NotificationCenter.h"
#include "service/control/ShareMemSetup.h"
#include "service/control/SvclientControl.h"
#include "service/control/SvclientDatagrams.h"
#include "service/control/TunnelStart.h"
#include "service/messages/Messages.h"
#include "tandem/tandem.h"

namespace enginetest {
namespace {

using namespace std::chrono_literals;

class HandOffTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(kest::service::InitShareMemUntilReady(), 0);
    }
    void TearDown() override {
        Stop_Svclient();
        ReleaseShareMem();
        EngineTest::TearDown();
    }

    // Runs the attempt with the virtual clock following real time, so the
    // command-port wait really waits for the other process.
    AttemptResult connectInRealTime() {
        EXPECT_EQ(engine_->ConnectClicked(), kEngineStarted);
        for (int round = 0; round < 400 && prompts_.results.empty(); ++round) {
            queues_.waitBackground();
            if (queues_.runMain() == 0) {
                std::this_thread::sleep_for(50ms);
                queues_.advance(50ms);
            }
        }
        return prompts_.results.empty() ? AttemptResult{} : prompts_.results.back();
    }

    // Connect and run to the end (virtual time), counting the status windows
    // the attempt asks for.
    AttemptResult connectCountingStatusWindows(size_t* statusWindows) {
        auto token = kest::platform::NotificationCenter::shared().addObserver(
            "show_status_window", [statusWindows](const std::any&) { ++*statusWindows; });
        AttemptResult result = connect();
        kest::platform::NotificationCenter::shared().removeObserver(token);
        return result;
    }

    uint32_t waitForWorkStatus(uint32_t wanted) {
        kest::login::StatusSnapshot snapshot;
        for (int i = 0; i < 200; ++i) {
            kest::login::ReadStatusSnapshot(&snapshot);
            if (snapshot.nWorkStatus == wanted) break;
            std::this_thread::sleep_for(50ms);
        }
        return snapshot.nWorkStatus;
    }
};

TEST_F(HandOffTest, SessionReachesTheTunnelServiceAndDisconnectEndsIt) {
    closeLauncher();
    testsupport::Process launcher;
    ASSERT_TRUE(testsupport::StartTunnelService(launcher, folder_, {"--publish-delay-ms", "1000"}))
        << launcher.errSoFar();
    // Server version 2: the service takes only commands of protocol 4, not the
    // 3 that goes out while no gateway is known.
    kest::testbed::Scenario scenario;
    scenario.vpnVersion = "020merge";
    startGateway(scenario);
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", "0" + gatewayPort()}});
    fillForm("office", "alice", "alice-pass");

    AttemptResult result = connectInRealTime();
    ASSERT_EQ(result.kind, AttemptResult::Kind::Connected) << result.code;
    EXPECT_GT(g_iSvclientUDPPort, 0);
    // While the service starts the window can say so: told after the login,
    // within the busy time.
    auto said = std::find(prompts_.events.begin(), prompts_.events.end(), "progress waiting for the tunnel service");
    ASSERT_NE(said, prompts_.events.end());
    EXPECT_EQ(std::count(prompts_.events.begin(), said, std::string("busy 1")), 1);
    EXPECT_EQ(std::count(said, prompts_.events.end(), std::string("busy 0")), 1);

    // The three hand-off records as the service reads them.
    _ZENT_PARAM zent;
    _LOGIN_AUTH_PARAM auth;
    _PROXY_INFO proxy;
    std::memset(&zent, 0, sizeof zent);
    std::memset(&auth, 0, sizeof auth);
    ASSERT_EQ(SHMEM_GetZEntParam(&zent), 0);
    ASSERT_EQ(SHMEM_GetLoginAuthParam(&auth), 0);
    ASSERT_EQ(SHMEM_GetProxyParam(&proxy), 0);
    EXPECT_STREQ(zent.szZentAddr, "127.0.0.1");
    EXPECT_STREQ(zent.szZentPort, gatewayPort().c_str());  // the integer, no leading zero
    EXPECT_EQ(zent.nServerVersion, 2);
    EXPECT_EQ(auth.nLoginKind, 0);
    EXPECT_STREQ(auth.szUserName, "alice");
    EXPECT_STREQ(auth.szPassword, "alice-pass");
    EXPECT_EQ(std::string(auth.szSessionID), lib_.getSid());
    EXPECT_EQ(std::memcmp(&proxy, lib_.GetProxyInfo(), sizeof proxy), 0);

    // Command 100 reached the service: the tunnel comes up.
    EXPECT_EQ(waitForWorkStatus(6), 6u);

    // Disconnect as the status window does it.
    std::vector<std::string> posted;
    auto token = kest::platform::NotificationCenter::shared().addObserver(
        kest::login::kShowLoginWindow, [&](const std::any&) { posted.push_back("show_login_window"); });
    bool closed = false;
    EXPECT_EQ(kest::login::ExitMethod(lib_, result.statusMessage, {}, [&] { closed = true; }), 0);
    queues_.runMain();
    kest::platform::NotificationCenter::shared().removeObserver(token);
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_TRUE(closed);
    EXPECT_EQ(gateway().logoutCount(), 1u);
    EXPECT_EQ(gateway().liveSessionCount(), 0u);
    EXPECT_EQ(waitForWorkStatus(0), 0u);
}

TEST_F(HandOffTest, ServiceThatNeverPublishesItsPortUndoesTheLogin) {
    closeLauncher();
    testsupport::Process launcher;
    ASSERT_TRUE(testsupport::StartTunnelService(launcher, folder_, {"--never-publish"}))
        << launcher.errSoFar();
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    fillForm("office", "alice", "alice-pass");
    // Virtual time: the 101 reads pass at once.
    size_t statusWindows = 0;
    AttemptResult result = connectCountingStatusWindows(&statusWindows);
    EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
    EXPECT_EQ(result.code, kest::service::kTunnelServiceSilent);
    EXPECT_EQ(g_iSvclientUDPPort, 0);
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_EQ(statusWindows, 0u);
    // The gateway session is ended and the password taken out of the record.
    EXPECT_EQ(gateway().logoutCount(), 1u);
    EXPECT_EQ(gateway().liveSessionCount(), 0u);
    _LOGIN_AUTH_PARAM auth;
    ASSERT_EQ(SHMEM_GetLoginAuthParam(&auth), 0);
    EXPECT_STREQ(auth.szPassword, "");
    EXPECT_STREQ(auth.szSessionID, "");
}

TEST_F(HandOffTest, WithoutATunnelServiceNothingReachesTheGateway) {
    closeLauncher();
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    fillForm("office", "alice", "alice-pass", true);
    AttemptResult result = connect();
    EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
    EXPECT_EQ(result.code, kest::service::kTunnelServiceMissing);
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_EQ(prompts_.errors[0].first, kest::service::kTunnelServiceMissing);
    EXPECT_EQ(prompts_.errors[0].second, GetErrMsg(kest::service::kTunnelServiceMissing));
    EXPECT_EQ(gateway().connectionCount(), 0u);
    EXPECT_TRUE(gateway().requests().empty());
    EXPECT_FALSE(store_->LoadSettingsFromUserDefault().has_value()) << "nothing is remembered either";
    EXPECT_FALSE(engine_->attemptRunning());
}

// A service that publishes a new command port at each start leaves its last
// one in the record: the start command must reach the port of the service
// just started, not that one.
TEST_F(HandOffTest, StartCommandGoesToTheNewServiceNotToAPortLeftInTheRecord) {
    uint16_t stalePort = 0;
    const int stale = testsupport::BindLoopbackUdp(&stalePort);
    ASSERT_GE(stale, 0);
    ASSERT_EQ(SHMEM_SetCommandUdpFd(-1, stalePort), 0);
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    fillForm("office", "alice", "alice-pass");

    AttemptResult result = connect();
    ASSERT_EQ(result.kind, AttemptResult::Kind::Connected) << result.code;
    EXPECT_EQ(startRequests_, 1);
    EXPECT_EQ(g_iSvclientUDPPort, commandPort_);
    // What each port got, read without waiting: a datagram on loopback has
    // arrived once its send returned.
    auto commands = [](int fd) {
        std::vector<int32_t> got;
        _SVCLIENT_CTRL_CMD command;
        while (recv(fd, &command, sizeof command, MSG_DONTWAIT) == sizeof command) got.push_back(command.nCommand);
        return got;
    };
    EXPECT_EQ(commands(commandSocket_), std::vector<int32_t>{kSvclientCmdStartTunnel});
    EXPECT_TRUE(commands(stale).empty());
    close(stale);
}

TEST_F(HandOffTest, RecordThatCannotBeWrittenUndoesTheLogin) {
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    fillForm("office", "alice", "alice-pass");
    // The segment is not attached (its set-up failed at start-up).
    _NET_ACCESS_SHARE_MEMORY* attached = g_pNetAccessShareMemory;
    g_pNetAccessShareMemory = nullptr;
    AttemptResult result = connect();
    g_pNetAccessShareMemory = attached;
    EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
    EXPECT_EQ(result.code, TANDEM_ERR_ATTACH);
    EXPECT_EQ(gateway().logoutCount(), 1u);
    EXPECT_EQ(gateway().liveSessionCount(), 0u);
}

TEST_F(HandOffTest, ValuesTooLongForTheRecordAreRefusedWithAMessage) {
    kest::testbed::Scenario scenario;
    scenario.accounts.push_back({std::string(70, 'u'), "long-user-pass"});
    startGateway(scenario);
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    fillForm("office", std::string(70, 'u'), "long-user-pass");
    size_t statusWindows = 0;
    AttemptResult result = connectCountingStatusWindows(&statusWindows);
    EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
    EXPECT_EQ(result.code, kest::service::kHandOffValueTooLong);
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_EQ(statusWindows, 0u);
    EXPECT_FALSE(prompts_.busy);
    _LOGIN_AUTH_PARAM auth;
    ASSERT_EQ(SHMEM_GetLoginAuthParam(&auth), 0);
    EXPECT_STREQ(auth.szUserName, "");  // nothing cut into the record
}

TEST_F(HandOffTest, StatusSnapshotReadsTheServiceFieldsWithinTheirBounds) {
    _RUNTIME_SHMMSTATUS status;
    _RUNTIME_VPN vpn;
    std::memset(&status, 0, sizeof status);
    std::memset(&vpn, 0, sizeof vpn);
    status.nWorkStatus = 6;
    status.ullConnectSeconds = 3725;
    status.ullRecvBytes = 1234567890;
    vpn.nTunnelType = 0;
    const uint8_t ip[4] = {10, 8, 0, 6}, mask[4] = {255, 255, 255, 0};
    std::memcpy(&vpn.dwVirtualIP, ip, 4);
    std::memcpy(&vpn.dwVirtualMask, mask, 4);
    // The other process may leave the texts without a terminator.
    std::memset(vpn.szIPv6Addr, 'a', sizeof vpn.szIPv6Addr);
    std::memset(vpn.szIPv6Prefix, '6', sizeof vpn.szIPv6Prefix);
    vpn.bIPv6Enable = 1;
    ASSERT_EQ(SHMEM_SetRunTimeSHMMStatus(&status), 0);
    ASSERT_EQ(SHMEM_SetRunTimeVPN(&vpn), 0);

    kest::login::StatusSnapshot snapshot;
    kest::login::ReadStatusSnapshot(&snapshot);
    EXPECT_EQ(snapshot.nWorkStatus, 6u);
    EXPECT_EQ(kest::login::FormatConnectTime(snapshot.ullConnectSeconds), "01:02:05");
    EXPECT_EQ(kest::login::GetBytesDisplay(snapshot.ullRecvBytes), "1,234,567,890");
    EXPECT_EQ(kest::login::TunnelTypeKey(snapshot), "vpn_tunnel_type_2");
    EXPECT_EQ(kest::login::FormatVipMask(snapshot),
              "inet  10.8.0.6/255.255.255.0\r\n\r\ninet6 " + std::string(64, 'a') + "/6666");
}

}  // namespace
}  // namespace enginetest
