// SPDX-License-Identifier: Apache-2.0
// The exchanges around a login: login parameters, operation parameters,
// device security check and logout, byte for byte and rule by rule.
#include <string>
#include <vector>

#include "gateway/SessionExchanges.h"
#include "test_transport_support.h"

namespace {

using gwtest::GatewayTest;
using gwtest::Session;

const char kDeviceCode[] = "1B2M2Y8AsgTpgAmY7PhCfg%3D%3D";   // URL-safe form
const char kDeviceCodeDecoded[] = "1B2M2Y8AsgTpgAmY7PhCfg==";

std::vector<std::string> NoteLines(const std::vector<std::string>& logLines) {
    std::vector<std::string> lines;
    for (const auto& line : logLines) {
        if (line.rfind("pSSL->", 0) == 0) lines.push_back(line);
    }
    return lines;
}

TEST_F(GatewayTest, RequestsAreSentByteForByte) {
    kest::testbed::Scenario sc;
    sc.expectedDeviceCode = kDeviceCodeDecoded;
    auto gw = Start(sc);
    Session s;
    ASSERT_EQ(RawLogin("127.0.0.1", gw->port(), s.get()), 0);
    const std::string sid = s->szSid;
    ASSERT_FALSE(sid.empty());

    ASSERT_EQ(GetLoginParam("127.0.0.1", gw->port(), s.get(), nullptr), 0);
    ASSERT_EQ(GetOperationParam("127.0.0.1", gw->port(), s.get(), nullptr), 0);
    ASSERT_EQ(SetSecCheck("127.0.0.1", gw->port(), kDeviceCode, s.get(), nullptr), 0);
    ASSERT_EQ(PostLogout("127.0.0.1", gw->port(), sid.c_str(), nullptr), 0);

    const std::string secHead =
        "POST /zent/login/client_sec_check HTTP/1.1\r\nAccept: */*\r\n"
        "Referer: https://127.0.0.1/\r\nUser-Agent: qx-ios\r\nHost: 127.0.0.1\r\n";
    const std::string body = std::string("s_code=") + kDeviceCode;
    struct Case {
        const char* path;
        size_t index;
        std::string raw;
    } cases[] = {
        {"/zent/login/auth_param", 0,
         "POST /zent/login/auth_param HTTP/1.1\r\nAccept: */*\r\nUser-Agent: qx-ios\r\nHost: 127.0.0.1\r\n\r\n"},
        {"/zent/portal/user_op_param", 0,
         "POST /zent/portal/user_op_param HTTP/1.1\r\nAccept: */*\r\nHost: 127.0.0.1\r\nUser-Agent: qx-ios\r\n"
         "Cookie: kestafasfasfassession_id=" + sid +
             "; varnelsvportallogodir=default; varnelsvuilanguage=chinese; login_err_num=0; "
             "varnelsvportalstyle=style1; varnelsvportalname=default; varnelsvjjj=0; pf_plugin_switch=no; "
             "na_plugin_switch=yes\r\n\r\n"},
        {"/zent/login/client_sec_check", 0,
         secHead + "Content-Type: application/x-www-form-urlencoded\r\nCookie: kestafasfasfassession_id=" + sid +
             ";\r\n\r\n"},
        {"/zent/login/client_sec_check", 1,
         secHead + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nCookie: kestafasfasfassession_id=" + sid + ";\r\n\r\n" + body},
        {"/zent/login/logout", 0,
         "POST /zent/login/logout HTTP/1.1\r\nAccept: */*\r\nReferer: https://127.0.0.1/\r\nUser-Agent: qx-ios\r\n"
         "Host: 127.0.0.1\r\nCookie: varnelsvuilanguage=chinese; login_err_num=0; varnelsvportalstyle=style1; "
         "varnelsvportalname=default; kestafasfasfassession_id=" + sid +
             "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n"},
    };
    for (const auto& c : cases) {
        auto reqs = gw->requestsTo(c.path);
        ASSERT_GT(reqs.size(), c.index) << c.path;
        EXPECT_EQ(reqs[c.index].raw, c.raw) << c.path << " #" << c.index;
    }
    // Both security-check requests went over one connection.
    auto sec = gw->requestsTo("/zent/login/client_sec_check");
    ASSERT_EQ(sec.size(), 2u);
    EXPECT_EQ(sec[0].connection, sec[1].connection);
    EXPECT_EQ(gw->lastDeviceCode(), kDeviceCodeDecoded);
    EXPECT_FALSE(gw->isLiveSession(sid));
}

TEST_F(GatewayTest, LoginParametersFollowTheMarkers) {
    struct Case {
        const char* body;
        uint8_t pswd, cert, twoFactor, hideOff;
        int32_t gidMode, version;
    } cases[] = {
        {"{pswd:\"on\",gid:\"auto\",vpn_version:\"020merge\",}", 1, 0, 0, 0, 2, 2},
        {"{pswd:\"off\",cert:\"on\",gid:\"off\",ngzent,}", 0, 1, 0, 0, 0, 1},   // ngzent without vpn_version:
        {"{gid:\"off\",gid:\"auto\",vpn_version:\"ngzent\",}", 0, 0, 0, 0, 2, 3},
        {"{twofactor:\"on\",twofactor_hide:\"off\",vpn_version:\"x\",}", 0, 0, 1, 1, 1, 1},
        {"{PSWD:\"ON\",CERT:\"On\",GID:\"AUTO\",VPN_VERSION:\"NGZENT\",}", 1, 1, 0, 0, 2, 3},
        {"{vpn_version:\"020MERGE ngzent\",gid:\"on\",}", 0, 0, 0, 0, 1, 2},
    };
    for (const auto& c : cases) {
        kest::testbed::Scenario sc;
        sc.authParamBodyOverride = c.body;
        auto gw = Start(sc);
        Session s;
        memset(s.get(), 0x7f, offsetof(GatewaySession, nServerVersion));   // stale flags
        ASSERT_EQ(GetLoginParam("127.0.0.1", gw->port(), s.get(), nullptr), 0) << c.body;
        EXPECT_EQ(s->bPswdAuth, c.pswd) << c.body;
        EXPECT_EQ(s->bCertAuth, c.cert) << c.body;
        EXPECT_EQ(s->bTwoFactorAuth, c.twoFactor) << c.body;
        EXPECT_EQ(s->bTwoFactorHideOff, c.hideOff) << c.body;
        EXPECT_EQ(s->nGidMode, c.gidMode) << c.body;
        EXPECT_EQ(s->nServerVersion, c.version) << c.body;
        EXPECT_EQ(s->pSsl, nullptr);
    }
}

TEST_F(GatewayTest, LoginParametersRefusedWithAResultHeader) {
    kest::testbed::Scenario sc;
    sc.authParamRefusal = -40404;
    auto gw = Start(sc);
    Session s;
    EXPECT_EQ(GetLoginParam("127.0.0.1", gw->port(), s.get(), nullptr), -1);
    EXPECT_STREQ(s->szLastResult, "X-sv-ret: -40404");
    EXPECT_EQ(s->nSocket, 0);
}

TEST_F(GatewayTest, OperationParametersAndTheirNotes) {
    using P = kest::testbed::OperationParams;
    struct Case {
        const char* what;
        P params;
        uint8_t portForward, netAccess, compress, standard, opSwitch, sm4, enableSm, scb;
        std::vector<std::string> notes;
    } cases[] = {
        {"plain, card off", P{}, 0, 1, 0, 1, 0, 0, 0x55, 0,
         {"pSSL->UseSCBII = FALSE", "pSSL->bSM4Version = FALSE", "pSSL->UseSCBII = FALSE"}},
        {"card on, no SM priority", P{true, false, false, true, true, true, "", true}, 1, 0, 1, 0, 1, 0, 0x55, 1,
         {"pSSL->UseSCBII = TRUE", "pSSL->bSM4Version = FALSE", "pSSL->UseSCBII = TRUE"}},
        {"sm4 priority, card on", P{false, true, false, false, false, false, "sm4", true}, 0, 1, 0, 1, 0, 1, 0, 0,
         {"pSSL->UseSCBII = TRUE", "pSSL->bSM4Version = TRUE", "pSSL->bEnableSM = FALSE", "pSSL->UseSCBII = FALSE"}},
        {"sm1 priority, card off", P{false, true, true, false, false, false, "sm1", false}, 0, 1, 0, 1, 0, 1, 1, 1,
         {"pSSL->UseSCBII = FALSE", "pSSL->bSM4Version = TRUE", "pSSL->bEnableSM = TRUE", "pSSL->UseSCBII = YES"}},
    };
    for (const auto& c : cases) {
        kest::testbed::Scenario sc;
        sc.opParams = c.params;
        auto gw = Start(sc);
        Session s;
        ASSERT_EQ(RawLogin("127.0.0.1", gw->port(), s.get()), 0);
        s->bEnableSM = 0x55;   // left alone without an SM priority
        gwtest::LogCapture log;
        int32_t r = GetOperationParam("127.0.0.1", gw->port(), s.get(), nullptr);
        ASSERT_EQ(r, 0) << c.what;
        EXPECT_EQ(s->bPortForward, c.portForward) << c.what;
        EXPECT_EQ(s->bNetAccess, c.netAccess) << c.what;
        EXPECT_EQ(s->bCompress, c.compress) << c.what;
        EXPECT_EQ(s->bStandardProtocol, c.standard) << c.what;
        EXPECT_EQ(s->bOpSwitch, c.opSwitch) << c.what;
        EXPECT_EQ(s->bSM4Version, c.sm4) << c.what;
        EXPECT_EQ(s->bEnableSM, c.enableSm) << c.what;
        EXPECT_EQ(s->UseSCBII, c.scb) << c.what;
        EXPECT_EQ(NoteLines(log.lines()), c.notes) << c.what;
    }
}

TEST_F(GatewayTest, SecurityCheckWithoutDeviceCodeNeedsOneRequest) {
    kest::testbed::Scenario sc;
    sc.secCheckNeedsCode = false;
    auto gw = Start(sc);
    Session s;
    ASSERT_EQ(RawLogin("127.0.0.1", gw->port(), s.get()), 0);
    EXPECT_EQ(SetSecCheck("127.0.0.1", gw->port(), kDeviceCode, s.get(), nullptr), 0);
    EXPECT_EQ(gw->requestsTo("/zent/login/client_sec_check").size(), 1u);
    EXPECT_EQ(gw->logoutCount(), 0u);
    EXPECT_EQ(s->nSocket, 0);
}

TEST_F(GatewayTest, RefusedSecurityCheckLogsTheSessionOutOnce) {
    kest::testbed::Scenario sc;
    sc.expectedDeviceCode = "another-device";
    auto gw = Start(sc);
    Session s;
    ASSERT_EQ(RawLogin("127.0.0.1", gw->port(), s.get()), 0);
    const std::string sid = s->szSid;
    EXPECT_EQ(SetSecCheck("127.0.0.1", gw->port(), kDeviceCode, s.get(), nullptr), -1);
    EXPECT_STREQ(s->szLastResult, "X-sv-ret: -40060");
    EXPECT_EQ(gw->requestsTo("/zent/login/client_sec_check").size(), 2u);
    auto logouts = gw->requestsTo("/zent/login/logout");
    ASSERT_EQ(logouts.size(), 1u);
    std::string cookie;
    ASSERT_TRUE(logouts[0].cookie("kestafasfasfassession_id", &cookie));
    EXPECT_EQ(cookie, sid);
    EXPECT_FALSE(gw->isLiveSession(sid));
    EXPECT_STREQ(s->szSid, sid.c_str());
    EXPECT_EQ(s->nSocket, 0);
}

TEST_F(GatewayTest, SecurityCheckWhoseAnswerCannotBeReadReturnsTheReadCode) {
    kest::testbed::Scenario sc;
    auto gw = Start(sc);
    Session s;
    ASSERT_EQ(RawLogin("127.0.0.1", gw->port(), s.get()), 0);
    gw->update([](kest::testbed::Scenario& x) {
        x.fault = kest::testbed::Fault::NoContentLength;
        x.faultPath = "/zent/login/client_sec_check";
    });
    EXPECT_EQ(SetSecCheck("127.0.0.1", gw->port(), kDeviceCode, s.get(), nullptr), -1);
    EXPECT_EQ(gw->requestsTo("/zent/login/client_sec_check").size(), 1u);
    EXPECT_EQ(gw->logoutCount(), 0u);
}

TEST_F(GatewayTest, LogoutUsesItsOwnRecord) {
    auto gw = Start();
    Session s;
    ASSERT_EQ(RawLogin("127.0.0.1", gw->port(), s.get()), 0);
    const std::string sid = s->szSid;
    const std::string response = s->ResponseBuf;   // the caller may still need it

    EXPECT_EQ(PostLogout("127.0.0.1", gw->port(), sid.c_str(), nullptr), 0);
    EXPECT_EQ(std::string(s->ResponseBuf), response);
    EXPECT_FALSE(gw->isLiveSession(sid));

    // Any readable answer counts, even a refusal for an unknown session.
    EXPECT_EQ(PostLogout("127.0.0.1", gw->port(), "no-such-session", nullptr), 0);
    EXPECT_EQ(gw->logoutCount(), 2u);

    // An answer that cannot be read does not.
    gw->update([](kest::testbed::Scenario& x) { x.fault = kest::testbed::Fault::ZeroContentLength; });
    EXPECT_EQ(PostLogout("127.0.0.1", gw->port(), sid.c_str(), nullptr), -1);
    // Nobody to talk to: the set-up's code.
    gw->stop();
    EXPECT_EQ(PostLogout("127.0.0.1", gw->port(), sid.c_str(), nullptr), -1);
}

}  // namespace
