// SPDX-License-Identifier: Apache-2.0
// The start-up check both front ends make: a session another process left in
// the shared memory is found and taken over without wiping it; a record
// without one is left alone and adopted by nobody.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>

#include "service/control/ShareMemSetup.h"
#include "service/control/SvclientControl.h"
#include "gateway/GatewaySession.h"
#include "gateway/KestVPNLib.h"
#include "common/BoundedCopy.h"
#include "login/Disconnect.h"
#include "login/StartUp.h"
#include "tandem/ShareMemory.h"
#include "tandem/ShareMemoryAccessors.h"

using namespace kest::login;

namespace {

int SegmentId() {
    key_t key = ftok(TANDEM_KEY_FILE, TANDEM_PROJECT_ID);
    return key == -1 ? -1 : shmget(key, 0, 0);
}

struct RecordCase {
    const char* name;
    const char* address;  // "" = no gateway in the hand-off record
    uint32_t workStatus;
    bool live;
    const char* statusMessage;
};

class StartUpCheck : public ::testing::TestWithParam<RecordCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(kest::service::InitShareMemUntilReady(), 0);
        savedPort_ = g_iSvclientUDPPort;
    }
    void TearDown() override {
        ReleaseShareMem();
        g_iSvclientUDPPort = savedPort_;
        KestVPNLib::sharedInstace().LogOutVPN("", 0);
        SetZentVersionSource({});
    }
    // What the process that set the session up leaves behind when it ends.
    void leaveSession(const RecordCase& c) {
        _ZENT_PARAM zent{};
        kest::common::BoundedCopy(zent.szZentAddr, c.address);
        kest::common::BoundedCopy(zent.szZentPort, "8443");
        zent.nServerVersion = 2;
        ASSERT_EQ(SHMEM_SetZEntParam(&zent), 0);
        _LOGIN_AUTH_PARAM auth{};
        kest::common::BoundedCopy(auth.szSessionID, "sid+/=42");
        ASSERT_EQ(SHMEM_SetLoginAuthParam(&auth), 0);
        _RUNTIME_SHMMSTATUS status{};
        status.nWorkStatus = c.workStatus;
        ASSERT_EQ(SHMEM_SetRunTimeSHMMStatus(&status), 0);
        ASSERT_EQ(SHMEM_SetCommandUdpFd(-1, 40123), 0);
        DetachSharedMemory();
    }
    int32_t savedPort_ = 0;
};

TEST_P(StartUpCheck, FindsAndTakesOverOnlyALiveSessionAndWipesNothing) {
    const RecordCase& c = GetParam();
    leaveSession(c);
    const int segment = SegmentId();
    ASSERT_GE(segment, 0);

    EXPECT_EQ(SessionInSharedMemory(), c.live);
    g_iSvclientUDPPort = 0;
    std::memset(m_KestSSL.szSid, 0, sizeof m_KestSSL.szSid);
    std::optional<std::string> adopted = AdoptSessionInSharedMemory(KestVPNLib::sharedInstace());
    ASSERT_EQ(adopted.has_value(), c.live);

    struct stat st;
    EXPECT_EQ(lstat(TANDEM_KEY_FILE, &st), 0);
    EXPECT_EQ(lstat(TANDEM_LOCK_FILE, &st), 0);
    EXPECT_EQ(SegmentId(), segment);
    if (!c.live) {
        EXPECT_EQ(g_iSvclientUDPPort, 0);
        EXPECT_STREQ(m_KestSSL.szSid, "");
        return;
    }
    EXPECT_EQ(*adopted, c.statusMessage);
    // The logout and the account changes carry the record's session.
    EXPECT_STREQ(m_KestSSL.szSid, "sid+/=42");
    EXPECT_EQ(g_iSvclientUDPPort, 40123);
    // Attached: this process reads the record from now on.
    _ZENT_PARAM zent{};
    ASSERT_EQ(SHMEM_GetZEntParam(&zent), 0);
    EXPECT_STREQ(zent.szZentAddr, c.address);
}

INSTANTIATE_TEST_SUITE_P(
    Records, StartUpCheck,
    ::testing::Values(RecordCase{"Empty", "", 0, false, ""},
                      RecordCase{"Disconnected", "", 1, false, ""},
                      RecordCase{"HandedOff", "gw.example.com", 0, true, "gw.example.comport8443"},
                      RecordCase{"Established", "gw.example.com", 6, true, "gw.example.comport8443"},
                      RecordCase{"StatusOnly", "", 3, true, "port8443"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(StartUpCheckWithoutSegment, NothingToFindAndNothingCreated) {
    ReleaseShareMem();
    EXPECT_FALSE(SessionInSharedMemory());
    EXPECT_FALSE(AdoptSessionInSharedMemory(KestVPNLib::sharedInstace()).has_value());
    struct stat st;
    EXPECT_NE(lstat(TANDEM_KEY_FILE, &st), 0);
}

// Going back to the login window ends the session (disconnect, a dropped
// tunnel): the tunnel service has read the secrets, and the record, which
// lives on while the service is attached, keeps none of them.
TEST(ReturnToTheLoginWindow, WipesTheSecretsOfTheRecord) {
    ASSERT_EQ(kest::service::InitShareMemUntilReady(), 0);
    _LOGIN_AUTH_PARAM auth{};
    kest::common::BoundedCopy(auth.szUserName, "alice");
    kest::common::BoundedCopy(auth.szPassword, "pw-login");
    kest::common::BoundedCopy(auth.szSessionID, "sid-123");
    ASSERT_EQ(SHMEM_SetLoginAuthParam(&auth), 0);
    _PROXY_INFO proxy{};
    kest::common::BoundedCopy(proxy.SocksUserName, "su");
    kest::common::BoundedCopy(proxy.HttpsPassword, "pw-https");
    kest::common::BoundedCopy(proxy.SocksPassword, "pw-socks");
    ASSERT_EQ(SHMEM_SetProxyParam(&proxy), 0);

    ShowLoginWindow(std::any(), {});
    const std::string record(reinterpret_cast<const char*>(g_pNetAccessShareMemory), TANDEM_RECORD_SIZE);
    for (const char* secret : {"pw-login", "sid-123", "pw-https", "pw-socks"})
        EXPECT_EQ(record.find(secret), std::string::npos) << secret;
    EXPECT_STREQ(g_pNetAccessShareMemory->stLoginAuthParam.szUserName, "alice");
    EXPECT_STREQ(g_pNetAccessShareMemory->stProxyInfo.SocksUserName, "su");
    ReleaseShareMem();
}

}  // namespace
