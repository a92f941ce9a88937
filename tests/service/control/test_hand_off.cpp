// SPDX-License-Identifier: Apache-2.0
// The hand-off records as the tunnel service reads them, and values that do
// not fit their fields: refused, never cut, nothing written, nothing sent.
#include <gtest/gtest.h>

#include <string>

#include "TandemTestSupport.h"
#include "UdpReceiver.h"
#include "platform/Log.h"
#include "service/control/ShareMemSetup.h"
#include "service/control/SvclientControl.h"
#include "service/control/TunnelStart.h"

using namespace kest::service;

namespace {

TEST(HandOffRecords, ZentParamHoldsAddressPortTextAndVersion) {
    _ZENT_PARAM param;
    memset(&param, 0xee, sizeof param);
    ASSERT_EQ(0, BuildZentParam("10.1.1.1", 44300, 2, &param));
    EXPECT_STREQ("10.1.1.1", param.szZentAddr);
    EXPECT_STREQ("44300", param.szZentPort);
    EXPECT_EQ(2, param.nServerVersion);
    EXPECT_EQ(0u, param.dwReserved0);
    for (uint8_t b : param.abReserved44) EXPECT_EQ(0, b);
    // Unused bytes of the text fields are zero too.
    EXPECT_EQ(0, param.szZentAddr[31]);
    EXPECT_EQ(0, param.szZentPort[7]);
}

TEST(HandOffRecords, LoginAuthParamHoldsUserPasswordAndSession) {
    _LOGIN_AUTH_PARAM param;
    memset(&param, 0xee, sizeof param);
    ASSERT_EQ(0, BuildLoginAuthParam("alice", "s3cret", "SID-1", &param));
    EXPECT_EQ(0, param.nLoginKind);
    EXPECT_STREQ("alice", param.szUserName);
    EXPECT_STREQ("s3cret", param.szPassword);
    EXPECT_STREQ("SID-1", param.szSessionID);
    for (uint8_t b : param.abReserved136) EXPECT_EQ(0, b);
}

TEST(HandOffRecords, ValuesUpToTheirFieldFitAndOneMoreIsRefused) {
    struct Case {
        const char* name;
        std::string addr, user, password, sid;
        int32_t port;
        int32_t expected;
    } cases[] = {
        {"all at their limits", std::string(31, 'a'), std::string(63, 'u'), std::string(63, 'p'),
         std::string(127, 's'), 9999999, 0},
        {"address of 32", std::string(32, 'a'), "u", "p", "s", 443, kHandOffValueTooLong},
        {"user name of 64", "gw", std::string(64, 'u'), "p", "s", 443, kHandOffValueTooLong},
        {"password of 64", "gw", "u", std::string(64, 'p'), "s", 443, kHandOffValueTooLong},
        {"session id of 128", "gw", "u", "p", std::string(128, 's'), 443, kHandOffValueTooLong},
        {"port of 8 digits", "gw", "u", "p", "s", 10000000, kHandOffValueTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _ZENT_PARAM zent;
        _LOGIN_AUTH_PARAM login;
        int32_t zentRet = BuildZentParam(c.addr.c_str(), c.port, 2, &zent);
        int32_t loginRet = BuildLoginAuthParam(c.user.c_str(), c.password.c_str(), c.sid.c_str(), &login);
        EXPECT_EQ(c.expected, zentRet != 0 ? zentRet : loginRet);
        if (zentRet == 0) {
            EXPECT_EQ(c.addr, zent.szZentAddr);
        } else {
            EXPECT_EQ('\0', zent.szZentAddr[0]) << "a refused record stays empty";
        }
        if (loginRet == 0) {
            EXPECT_EQ(c.user, login.szUserName);
            EXPECT_EQ(c.password, login.szPassword);
            EXPECT_EQ(c.sid, login.szSessionID);
        } else {
            EXPECT_EQ('\0', login.szPassword[0]);
        }
    }
}

class RefusedHandOff : public ::testing::Test {
protected:
    void SetUp() override {
        tandem_test::CleanMachine();
        ASSERT_EQ(0, InitShareMemUntilReady());
        kest::platform::SetLogSink([this](const std::string& line) { logLines_.push_back(line); });
    }
    void TearDown() override {
        kest::platform::SetLogSink(nullptr);
        ReleaseShareMem();
        tandem_test::CleanMachine();
        g_iSvclientUDPPort = 0;
    }
    std::vector<std::string> logLines_;
};

TEST_F(RefusedHandOff, NothingIsWrittenNoServiceStartedAndNoSecretLogged) {
    control_test::UdpReceiver launcher(kSvclientLauncherPort);
    ASSERT_TRUE(launcher.ok()) << "UDP port 4444 is taken";
    g_iSvclientUDPPort = 777;

    const std::string password = "P" + std::string(70, 'w');
    TunnelHandOff handOff;
    handOff.zentAddr = "10.1.1.1";
    handOff.port = 443;
    handOff.serverVersion = 2;
    handOff.userName = "alice";
    handOff.password = password;
    handOff.sessionId = "SESSION-42";
    bool scheduled = false;
    int doneCalls = 0;
    TunnelStartResult result;
    StartTunnelService(
        handOff, [&](std::chrono::milliseconds, std::function<void()>) { scheduled = true; },
        [&](const TunnelStartResult& r) {
            result = r;
            ++doneCalls;
        });

    EXPECT_EQ(1, doneCalls);
    EXPECT_FALSE(scheduled);
    EXPECT_EQ(kHandOffValueTooLong, result.nResult);
    EXPECT_EQ(0, result.nReads);
    EXPECT_FALSE(result.bStartCommandSent);
    EXPECT_EQ(777, g_iSvclientUDPPort);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(g_pNetAccessShareMemory);
    for (size_t i = 0; i < sizeof(_NET_ACCESS_SHARE_MEMORY); ++i) ASSERT_EQ(0, bytes[i]) << "offset " << i;
    EXPECT_TRUE(launcher.Receive(300).empty()) << "no start request for a refused hand-off";
    for (const std::string& line : logLines_) {
        EXPECT_EQ(std::string::npos, line.find("www")) << line;
        EXPECT_EQ(std::string::npos, line.find("SESSION-42")) << line;
    }
}

}  // namespace
