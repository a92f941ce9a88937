// SPDX-License-Identifier: Apache-2.0
// The password login: the request bytes of each form, the order in which the
// gateway's answers are evaluated, and the follow-up exchanges of a success.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "gateway/HttpExchange.h"
#include "gateway/PasswordLogin.h"
#include "test_facade_support.h"

namespace {

using namespace logintest;
using kest::testbed::ChallengeKind;

class PasswordLogin : public GatewayTest {
protected:
    int32_t Login(GatewaySession* s, const char* user, const char* pwd, uint8_t kick = 0, const char* cgid = nullptr,
                  const char* gid = nullptr, const char* challenge = nullptr) {
        return HandshakeWithZentServer_ByPasswd(kHost, port, user, pwd, kick, cgid, gid, kDeviceCodeSent, challenge, s,
                                                nullptr);
    }
    static void ExpectTornDown(const GatewaySession& s) {
        EXPECT_EQ(s.pSsl, nullptr);
        EXPECT_EQ(s.nSocket, 0);
    }
};

TEST_F(PasswordLogin, PlainRequestIsSentByteForByte) {
    Start();
    auto s = NewSession();
    Login(s.get(), "alice", "alice-pass");
    EXPECT_EQ(OnlyRequestTo("/zent/login/user_pswd"),
              "POST /zent/login/user_pswd HTTP/1.1\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Referer: https://127.0.0.1/zent/login/user_pswd/\r\n"
              "User-Agent: qx-ios\r\n"
              "Host: 127.0.0.1\r\n"
              "Content-Length: 22\r\n"
              "Connection: Keep-Alive\r\n"
              "Cookie: varnelsvuilanguage=chinese; login_err_num=0; varnelsvportalstyle=style1;  "
              "varnelsvportalname=default;\r\n"
              "\r\n"
              "U=alice&P=alice%2Dpass\r\n\r\n");
}

TEST_F(PasswordLogin, RequestFormsByStateAndArguments) {
    const std::string line = "POST /zent/login/user_pswd HTTP/1.1\r\n";
    const std::string lineR = "POST /zent/login/user_pswd_r HTTP/1.1\r\n";
    auto smsCookies = [](GatewaySession& s) {
        strcpy(s.szCookieAaa, "A1");
        strcpy(s.szCookieBbb, "B2");
        strcpy(s.szCookieCcc, "C3");
        strcpy(s.szCookieDdd, "D4");
    };
    struct Case {
        const char* what;
        std::function<void(GatewaySession&)> state;
        const char* user;
        uint8_t kick;
        const char* cgid;
        const char* gid;
        const char* challenge;
        std::string path;
        std::string expected;
    } cases[] = {
        {"blank and colon in the user name are form-encoded", {}, "a b:c", 0, nullptr, nullptr, nullptr,
         "/zent/login/user_pswd", PasswdLoginRequest(line, "", "U=a+b%3Ac&P=pw%21")},
        {"take-over without a stored name sends no sv_un cookie", {}, "alice", 1, nullptr, nullptr, nullptr,
         "/zent/login/user_pswd_r", PasswdLoginRequest(lineR, "", "U=alice&P=pw%21")},
        {"take-over with the stored name", [](GatewaySession& s) { strcpy(s.szSvUn, "bob"); }, "alice", 1, nullptr,
         nullptr, nullptr, "/zent/login/user_pswd_r", PasswdLoginRequest(lineR, "sv_un=bob; ", "U=alice&P=pw%21")},
        {"graphic code in cookie and body", {}, "alice", 0, "CG1", "4725", nullptr, "/zent/login/user_pswd",
         PasswdLoginRequest(line, "cgid=CG1; ", "U=alice&P=pw%21&Gid=4725")},
        {"SMS answer: only the answer in the body, graphic-code cookie kept, no take-over cookie",
         [&](GatewaySession& s) {
             s.bSmsChallenge = 1;
             smsCookies(s);
             strcpy(s.szSvUn, "bob");
         },
         "alice", 1, "CG1", "4725", "987654", "/zent/login/user_pswd_r",
         PasswdLoginRequest(lineR, "cgid=CG1; varnelsvaaa=A1; varnelsvbbb=B2; varnelsvccc=C3; varnelsvddd=D4; ",
                            "SMS=987654&SMS_TIME=30")},
        {"RADIUS answer wins over SMS and names the plain user",
         [&](GatewaySession& s) {
             s.bRadiusChallenge = 1;
             s.bSmsChallenge = 1;
             smsCookies(s);
         },
         "a b", 0, nullptr, nullptr, "987654", "/zent/login/user_pswd",
         PasswdLoginRequest(line, "", "radius_SMS=987654&radius_challenge_state=1&radius_U=a b")},
        {"dynamic-code answer carries all seven cookies",
         [&](GatewaySession& s) {
             smsCookies(s);
             strcpy(s.szCookieKkk, "K5");
             s.nCookieEee = 17;
             s.nCookieFff = -3;
         },
         "alice", 0, nullptr, nullptr, "555", "/zent/login/user_pswd",
         PasswdLoginRequest(line,
                            "varnelsvaaa=A1; varnelsvbbb=B2; varnelsvccc=C3; varnelsvddd=D4; varnelsveee=17; "
                            "varnelsvfff=-3; varnelsvkkk=K5;",
                            "QYWXDP=555&QYWXTIME=25")},
    };
    Start();
    for (const auto& c : cases) {
        gw->clearRecords();
        auto s = NewSession();
        if (c.state) c.state(*s);
        Login(s.get(), c.user, "pw!", c.kick, c.cgid, c.gid, c.challenge);
        auto reqs = gw->requestsTo(c.path);
        ASSERT_EQ(reqs.size(), 1u) << c.what;
        EXPECT_EQ(reqs[0].raw, c.expected) << c.what;
        ExpectTornDown(*s);
    }
}

TEST_F(PasswordLogin, SuccessChainsOperationParametersAndSecurityCheck) {
    Start();
    auto s = NewSession();
    ASSERT_EQ(Login(s.get(), "alice", "alice-pass"), 0);

    EXPECT_TRUE(gw->isLiveSession(s->szSid));
    EXPECT_STREQ(s->szPwdRemind, "30");
    EXPECT_STREQ(s->szAccountEnd, "20281231");
    EXPECT_STREQ(s->szLastResult, "");
    std::vector<std::string> paths;
    for (const auto& r : gw->requests()) paths.push_back(r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/zent/login/user_pswd", "/zent/portal/user_op_param",
                                               "/zent/login/client_sec_check", "/zent/login/client_sec_check"}));
    EXPECT_EQ(gw->connectionCount(), 1u);   // the chained exchanges take the login's connection
    auto checks = gw->requestsTo("/zent/login/client_sec_check");
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].connection, checks[1].connection);
    EXPECT_EQ(gw->lastDeviceCode(), kDeviceCodeDecoded);
    ASSERT_EQ(gw->sessions().size(), 1u);
    EXPECT_TRUE(gw->sessions()[0].secCheckPassed);
    ExpectTornDown(*s);
}

TEST_F(PasswordLogin, ExistingSessionGives10ThenTakeOverSucceeds) {
    kest::testbed::Scenario sc;
    sc.accounts[0].hasExistingSession = true;
    Start(sc);
    auto s = NewSession();
    EXPECT_EQ(Login(s.get(), "alice", "alice-pass"), 10);
    EXPECT_STREQ(s->szSvUn, "alice");
    EXPECT_STREQ(s->szLastResult, "");
    EXPECT_TRUE(gw->requestsTo("/zent/portal/user_op_param").empty());

    ASSERT_EQ(Login(s.get(), "alice", "alice-pass", 1), 0);
    auto takeOver = gw->requestsTo("/zent/login/user_pswd_r");
    ASSERT_EQ(takeOver.size(), 1u);
    std::string svun;
    EXPECT_TRUE(takeOver[0].cookie("sv_un", &svun));
    EXPECT_EQ(svun, "alice");
}

TEST_F(PasswordLogin, ChallengeIsRecordedAndTheAnswerCompletesTheLogin) {
    struct Case {
        ChallengeKind kind;
        const char* resultLine;
    } cases[] = {
        {ChallengeKind::Radius, "X-sv-ret: -40039"},
        {ChallengeKind::Sms, "X-sv-ret: -40039"},
        {ChallengeKind::Dynamic, "X-sv-ret: -40180"},
        {ChallengeKind::DynamicAlt, "X-sv-ret: -40181"},
    };
    for (const auto& c : cases) {
        kest::testbed::Scenario sc;
        sc.challenge = c.kind;
        Start(sc);
        auto s = NewSession();
        EXPECT_EQ(Login(s.get(), "alice", "alice-pass"), -1);
        EXPECT_STREQ(s->szLastResult, c.resultLine);
        switch (c.kind) {
            case ChallengeKind::Radius:
                EXPECT_EQ(s->bRadiusChallenge, 1);
                EXPECT_EQ(s->bSmsChallenge, 0);
                EXPECT_STRNE(s->szChallengeState, "");
                break;
            case ChallengeKind::Sms:
                EXPECT_EQ(s->bSmsChallenge, 1);
                EXPECT_EQ(s->bRadiusChallenge, 0);
                EXPECT_STRNE(s->szCookieDdd, "");
                break;
            default:
                EXPECT_EQ(s->bSmsChallenge, 0);
                EXPECT_EQ(s->nCookieEee, 17);
                EXPECT_EQ(s->nCookieFff, 42);
                EXPECT_STRNE(s->szCookieKkk, "");
                break;
        }
        EXPECT_EQ(Login(s.get(), "alice", "alice-pass", 0, nullptr, nullptr, "123456"), 0)
            << "answer to " << c.resultLine << " kind " << static_cast<int>(c.kind);
        EXPECT_TRUE(gw->isLiveSession(s->szSid));
        gw->stop();
    }
}

TEST_F(PasswordLogin, SmsChallengeWithoutItsCookiesFailsWithoutResultLine) {
    kest::testbed::Scenario sc;
    sc.challenge = ChallengeKind::Sms;
    sc.omitSmsCookie = "varnelsvccc";
    Start(sc);
    auto s = NewSession();
    EXPECT_EQ(Login(s.get(), "alice", "alice-pass"), -1);
    EXPECT_STREQ(s->szLastResult, "");
    EXPECT_EQ(s->bSmsChallenge, 1);
    EXPECT_STRNE(s->szCookieAaa, "");
    EXPECT_STRNE(s->szCookieBbb, "");
    EXPECT_STREQ(s->szCookieCcc, "");
    EXPECT_STREQ(s->szCookieDdd, "");
    ExpectTornDown(*s);
}

TEST_F(PasswordLogin, ExistingSessionAfterAnAnswerFailsWithTheLine) {
    kest::testbed::Scenario sc;
    sc.challenge = ChallengeKind::Sms;
    sc.accounts[0].hasExistingSession = true;
    Start(sc);
    auto s = NewSession();
    ASSERT_EQ(Login(s.get(), "alice", "alice-pass"), -1);
    EXPECT_EQ(Login(s.get(), "alice", "alice-pass", 0, nullptr, nullptr, "123456"), -1);
    EXPECT_STREQ(s->szSvUn, "alice");
    EXPECT_STREQ(s->szLastResult, "X-sv-ret: -40077");
    ExpectTornDown(*s);
}

TEST_F(PasswordLogin, RefusalsKeepTheLineAndLogOutAnIssuedSession) {
    struct Case {
        const char* what;
        const char* password;
        int forced;
        bool issuesSession;
        const char* line;
        size_t logouts;
    } cases[] = {
        {"wrong password", "nope", 0, false, "X-sv-ret: -40002", 0},
        {"forced change with a session cookie", "alice-pass", -40022, true, "X-sv-ret: -40022", 1},
    };
    for (const auto& c : cases) {
        kest::testbed::Scenario sc;
        sc.forcedLoginRefusal = c.forced;
        sc.refusalIssuesSession = c.issuesSession;
        Start(sc);
        auto s = NewSession();
        EXPECT_EQ(Login(s.get(), "alice", c.password), -1) << c.what;
        EXPECT_STREQ(s->szLastResult, c.line) << c.what;
        auto logouts = gw->requestsTo("/zent/login/logout");
        ASSERT_EQ(logouts.size(), c.logouts) << c.what;
        if (c.logouts == 1) {
            std::string sid;
            ASSERT_TRUE(logouts[0].cookie("kestafasfasfassession_id", &sid));
            EXPECT_EQ(sid, s->szSid);
            EXPECT_FALSE(gw->isLiveSession(sid));
        }
        EXPECT_TRUE(gw->requestsTo("/zent/portal/user_op_param").empty()) << c.what;
        ExpectTornDown(*s);
        gw->stop();
    }
}

TEST_F(PasswordLogin, SecurityCheckDecidesTheResult) {
    // Refused device code: the session is logged out again.
    kest::testbed::Scenario sc;
    sc.expectedDeviceCode = "AAAAAAAAAAAAAAAAAAAAAA==";
    Start(sc);
    auto s = NewSession();
    EXPECT_EQ(Login(s.get(), "alice", "alice-pass"), -1);
    EXPECT_EQ(gw->logoutCount(), 1u);
    EXPECT_FALSE(gw->isLiveSession(s->szSid));
    gw->stop();

    // A gateway that needs no device code ends the check after one request.
    sc = kest::testbed::Scenario();
    sc.secCheckNeedsCode = false;
    Start(sc);
    s = NewSession();
    EXPECT_EQ(Login(s.get(), "alice", "alice-pass"), 0);
    EXPECT_EQ(gw->requestsTo("/zent/login/client_sec_check").size(), 1u);
}

TEST_F(PasswordLogin, ResultHeaderInAnyLetterCaseCounts) {
    kest::testbed::Scenario sc;
    sc.lowerCaseHeaders = true;
    Start(sc);
    auto s = NewSession();
    EXPECT_EQ(Login(s.get(), "alice", "alice-pass"), 0);
}

TEST_F(PasswordLogin, BrokenAnswersFailWithTheReadCode) {
    struct Case {
        kest::testbed::Fault fault;
        std::vector<int32_t> accepted;
    } cases[] = {
        {kest::testbed::Fault::CloseMidBody, {5, 6}},
        {kest::testbed::Fault::NoContentLength, {-1}},
        {kest::testbed::Fault::OversizeBody, {-1}},
    };
    for (const auto& c : cases) {
        kest::testbed::Scenario sc;
        sc.fault = c.fault;
        sc.faultPath = "/zent/login/user_pswd";
        Start(sc);
        auto s = NewSession();
        int32_t ret = Login(s.get(), "alice", "alice-pass");
        EXPECT_NE(std::find(c.accepted.begin(), c.accepted.end(), ret), c.accepted.end())
            << "fault " << static_cast<int>(c.fault) << " gave " << ret;
        EXPECT_STREQ(s->szSid, "");
        ExpectTornDown(*s);
        gw->stop();
    }
}

TEST_F(PasswordLogin, UnreachableGatewayFailsAtSetUp) {
    Start();
    uint16_t closed = port;
    gw->stop();
    port = closed;
    auto s = NewSession();
    EXPECT_EQ(Login(s.get(), "alice", "alice-pass"), -1);
    ExpectTornDown(*s);
}

}  // namespace
