// SPDX-License-Identifier: Apache-2.0
// Certificate and two-factor logins: request bytes, the client certificate in
// the handshake, the certificate file's failures and the answer evaluation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gateway/CertLogin.h"
#include "platform/Log.h"
#include "test_facade_support.h"

namespace {

using namespace logintest;
using kest::testbed::ChallengeKind;
namespace certs = kest::testbed::certs;

std::string CertRequestNoBody(const std::string& line, const std::string& takeOver) {
    return line +
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Referer: https://127.0.0.1/\r\n"
           "User-Agent: qx-ios\r\n"
           "Host: 127.0.0.1\r\n"
           "Cookie: varnelsvuilanguage=chinese; login_err_num=0;varnelsvportalstyle=style1; " + takeOver +
           " varnelsvportalname=default;\r\n\r\n";
}

std::string CertRequestWithAnswer(const std::string& line, const std::string& cookies, const std::string& body) {
    return line +
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Referer: https://127.0.0.1/\r\n"
           "User-Agent: qx-ios\r\n"
           "Host: 127.0.0.1\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n"
           "Connection: Keep-Alive\r\n"
           "Cookie: varnelsvportallogodir=default;varnelsvuilanguage=chinese; "
           "varnelsvportalstyle=style1;varnelsvportalname=default; " + cookies + " login_err_num=0;\r\n\r\n" +
           body + "\r\n\r\n";
}

std::string TwoFactorRequest(const std::string& line, const std::string& takeOver, const std::string& body) {
    std::string r = line +
                    "Content-Type: application/x-www-form-urlencoded\r\n"
                    "Referer: https://127.0.0.1/\r\n"
                    "User-Agent: qx-ios\r\n"
                    "Host: 127.0.0.1\r\n";
    if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: Keep-Alive\r\n";
    r += "Cookie: varnelsvuilanguage=chinese; login_err_num=0;varnelsvportalstyle=style1; " + takeOver +
         " varnelsvportalname=default;\r\n\r\n";
    if (!body.empty()) r += body + "\r\n\r\n";
    return r;
}

void StoreChallengeCookies(GatewaySession& s) {
    strcpy(s.szCookieAaa, "A1");
    strcpy(s.szCookieBbb, "B2");
    strcpy(s.szCookieCcc, "C3");
    strcpy(s.szCookieDdd, "D4");
    strcpy(s.szCookieKkk, "K5");
    s.nCookieEee = 17;
    s.nCookieFff = 42;
    strcpy(s.szSvUn, "bob");
}

class CertLogin : public GatewayTest {
protected:
    int32_t ByCert(GatewaySession* s, const std::string& cert, const std::string& pwd, uint8_t kick = 0,
                   const char* challenge = nullptr) {
        return HandshakeWithZentServer_ByCert(kHost, port, cert.c_str(), pwd.c_str(), kDeviceCodeSent, kick, challenge,
                                              s, nullptr);
    }
    int32_t ByTwoFactor(GatewaySession* s, const char* user, const char* pwd, uint8_t kick = 0,
                        const char* challenge = nullptr) {
        return HandshakeWithZentServer_ByPasswdAndCert(kHost, port, user, pwd, certs::ClientP12().c_str(),
                                                       certs::ClientP12Password().c_str(), kDeviceCodeSent, kick,
                                                       challenge, s, nullptr);
    }
};

TEST_F(CertLogin, CertificateRequestForms) {
    const std::string line = "POST /zent/login/cert HTTP/1.1\r\n";
    const std::string lineR = "POST /zent/login/cert_r HTTP/1.1\r\n";
    const std::string dynamicCookies =
        "varnelsvaaa=A1; varnelsvbbb=B2; varnelsvccc=C3; varnelsvkkk=K5; varnelsvddd=D4; varnelsveee=17; "
        "varnelsvfff=42; sv_un=";
    struct Case {
        const char* what;
        std::function<void(GatewaySession&)> state;
        uint8_t kick;
        const char* challenge;
        std::string path;
        std::string expected;
    } cases[] = {
        {"plain", {}, 0, nullptr, "/zent/login/cert", CertRequestNoBody(line, "")},
        {"take-over without a stored name sends an empty one", {}, 1, nullptr, "/zent/login/cert_r",
         CertRequestNoBody(lineR, "sv_un=;")},
        {"take-over with the stored name", [](GatewaySession& s) { strcpy(s.szSvUn, "bob"); }, 1, nullptr,
         "/zent/login/cert_r", CertRequestNoBody(lineR, "sv_un=bob;")},
        {"SMS answer",
         [](GatewaySession& s) {
             StoreChallengeCookies(s);
             s.bSmsChallenge = 1;
         },
         1, "987654", "/zent/login/cert_r",
         CertRequestWithAnswer(lineR, "varnelsvaaa=A1; varnelsvbbb=B2; varnelsvccc=C3; varnelsvddd=D4; ",
                               "SMS=987654&SMS_TIME=30")},
        {"dynamic-code answer with take-over names the session", StoreChallengeCookies, 1, "555",
         "/zent/login/cert_r", CertRequestWithAnswer(lineR, dynamicCookies + "bob;", "QYWXDP=555&QYWXTIME=25")},
        {"dynamic-code answer without take-over leaves the name empty", StoreChallengeCookies, 0, "555",
         "/zent/login/cert", CertRequestWithAnswer(line, dynamicCookies + ";", "QYWXDP=555&QYWXTIME=25")},
        {"a RADIUS challenge has no form of its own here",
         [](GatewaySession& s) {
             StoreChallengeCookies(s);
             s.bRadiusChallenge = 1;
         },
         0, "555", "/zent/login/cert", CertRequestWithAnswer(line, dynamicCookies + ";", "QYWXDP=555&QYWXTIME=25")},
    };
    Start();
    for (const auto& c : cases) {
        gw->clearRecords();
        auto s = NewSession();
        if (c.state) c.state(*s);
        ByCert(s.get(), certs::ClientP12(), certs::ClientP12Password(), c.kick, c.challenge);
        auto reqs = gw->requestsTo(c.path);
        ASSERT_EQ(reqs.size(), 1u) << c.what;
        EXPECT_EQ(reqs[0].raw, c.expected) << c.what;
        EXPECT_EQ(reqs[0].clientCertCN, certs::kClientCertCN) << c.what;
    }
}

TEST_F(CertLogin, TwoFactorRequestForms) {
    struct Case {
        const char* what;
        std::function<void(GatewaySession&)> state;
        const char* user;
        uint8_t kick;
        const char* challenge;
        std::string path;
        std::string expected;
    } cases[] = {
        {"user name and password in the query", {}, "alice", 0, nullptr, "/zent/login/twofactor",
         TwoFactorRequest("GET /zent/login/twofactor?U=alice&P=alice%2Dpass HTTP/1.1\r\nAccept: */*\r\n", "", "")},
        {"without a user name only the password", {}, "", 0, nullptr, "/zent/login/twofactor",
         TwoFactorRequest("GET /zent/login/twofactor?P=alice%2Dpass HTTP/1.1\r\nAccept: */*\r\n", "", "")},
        {"take-over", [](GatewaySession& s) { strcpy(s.szSvUn, "bob"); }, "alice", 1, nullptr,
         "/zent/login/twofactor_r",
         TwoFactorRequest("GET /zent/login/twofactor_r?U=alice&P=alice%2Dpass HTTP/1.1\r\nAccept: */*\r\n",
                          "sv_un=bob;", "")},
        {"answer after an SMS challenge still goes as Challenge=",
         [](GatewaySession& s) {
             StoreChallengeCookies(s);
             s.bSmsChallenge = 1;
         },
         "alice", 0, "987654", "/zent/login/twofactor",
         TwoFactorRequest("GET /zent/login/twofactor?U=alice&P=alice%2Dpass HTTP/1.1\r\nAccept: */*\r\n", "",
                          "Challenge=987654")},
    };
    Start();
    for (const auto& c : cases) {
        gw->clearRecords();
        auto s = NewSession();
        if (c.state) c.state(*s);
        ByTwoFactor(s.get(), c.user, "alice-pass", c.kick, c.challenge);
        auto reqs = gw->requestsTo(c.path);
        ASSERT_EQ(reqs.size(), 1u) << c.what;
        EXPECT_EQ(reqs[0].raw, c.expected) << c.what;
    }
}

TEST_F(CertLogin, CertificateLoginSucceeds) {
    Start();
    auto s = NewSession();
    ASSERT_EQ(ByCert(s.get(), certs::ClientP12(), certs::ClientP12Password()), 0);
    EXPECT_TRUE(gw->isLiveSession(s->szSid));
    EXPECT_EQ(gw->sessionUser(s->szSid), "alice");
    EXPECT_STRNE(s->szFingerprint, "");
    EXPECT_LT(strlen(s->szFingerprint), sizeof(s->szFingerprint));
    EXPECT_EQ(gw->requestsTo("/zent/login/client_sec_check").size(), 2u);
    EXPECT_EQ(s->pSsl, nullptr);
    EXPECT_EQ(s->pClientCert, nullptr);
}

TEST_F(CertLogin, CertificateFileFailuresMakeNoConnection) {
    struct Case {
        const char* what;
        std::string file;
        std::string password;
        int32_t expected;
        bool contentError;  // "get cert file content error" in the log
    } cases[] = {
        {"wrong password", certs::ClientP12(), "not-the-password", 50000, false},
        {"file of 8193 bytes", certs::OversizeFile(), certs::ClientP12Password(), -1, true},
        {"missing file", certs::Dir() + "/missing.p12", certs::ClientP12Password(), -1, true},
        {"not PKCS#12", certs::NotP12File(), certs::ClientP12Password(), -1, false},
    };
    Start();
    for (const auto& c : cases) {
        auto s = NewSession();
        std::vector<std::string> lines;
        kest::platform::SetLogSink([&lines](const std::string& line) { lines.push_back(line); });
        testing::internal::CaptureStdout();
        EXPECT_EQ(ByCert(s.get(), c.file, c.password), c.expected) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
        kest::platform::SetLogSink(nullptr);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "get cert file content error"), c.contentError ? 1 : 0)
            << c.what;
        // The file is opened before the gateway is dialled, and a bad file
        // ends the set-up without a further attempt.
        EXPECT_EQ(gw->connectionCount(), 0u) << c.what;
        EXPECT_EQ(s->pSslCtx, nullptr) << c.what;
    }
}

TEST_F(CertLogin, WithoutCertificateTheGatewayDecides) {
    Start();
    auto s = NewSession();
    EXPECT_EQ(ByCert(s.get(), "", "irrelevant"), -1);
    EXPECT_STREQ(s->szLastResult, "X-sv-ret: -40045");
    auto reqs = gw->requestsTo("/zent/login/cert");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].clientCertCN, "");
}

TEST_F(CertLogin, ExistingSessionGives10EvenAfterAnAnswer) {
    kest::testbed::Scenario sc;
    sc.accounts[0].hasExistingSession = true;
    Start(sc);
    auto s = NewSession();
    EXPECT_EQ(ByCert(s.get(), certs::ClientP12(), certs::ClientP12Password()), 10);
    EXPECT_STREQ(s->szSvUn, "alice");
    EXPECT_EQ(ByCert(s.get(), certs::ClientP12(), certs::ClientP12Password(), 1), 0);
    EXPECT_TRUE(gw->isLiveSession(s->szSid));
    gw->stop();

    sc.challenge = ChallengeKind::Sms;
    Start(sc);
    s = NewSession();
    EXPECT_EQ(ByCert(s.get(), certs::ClientP12(), certs::ClientP12Password()), -1);
    EXPECT_STREQ(s->szLastResult, "X-sv-ret: -40039");
    EXPECT_EQ(ByCert(s.get(), certs::ClientP12(), certs::ClientP12Password(), 0, "123456"), 10);
    EXPECT_STREQ(s->szSvUn, "alice");
}

TEST_F(CertLogin, CertificateChallengesAreAnswered) {
    for (ChallengeKind kind : {ChallengeKind::Sms, ChallengeKind::Dynamic}) {
        kest::testbed::Scenario sc;
        sc.challenge = kind;
        Start(sc);
        auto s = NewSession();
        EXPECT_EQ(ByCert(s.get(), certs::ClientP12(), certs::ClientP12Password()), -1);
        EXPECT_STREQ(s->szLastResult, kind == ChallengeKind::Sms ? "X-sv-ret: -40039" : "X-sv-ret: -40180");
        EXPECT_EQ(ByCert(s.get(), certs::ClientP12(), certs::ClientP12Password(), 0, "123456"), 0);
        gw->stop();
    }
}

TEST_F(CertLogin, TwoFactorLoginAndItsRefusals) {
    Start();
    auto s = NewSession();
    ASSERT_EQ(ByTwoFactor(s.get(), "alice", "alice-pass"), 0);
    EXPECT_TRUE(gw->isLiveSession(s->szSid));
    EXPECT_STRNE(s->szFingerprint, "");

    // An existing session is only a refusal line here; no name is taken.
    auto t = NewSession();
    EXPECT_EQ(ByTwoFactor(t.get(), "alice", "alice-pass"), -1);
    EXPECT_STREQ(t->szLastResult, "X-sv-ret: -40077");
    EXPECT_STREQ(t->szSvUn, "");
    gw->stop();

    // The dynamic-code cookies are not taken by this login.
    kest::testbed::Scenario sc;
    sc.challenge = ChallengeKind::Dynamic;
    Start(sc);
    s = NewSession();
    EXPECT_EQ(ByTwoFactor(s.get(), "alice", "alice-pass"), -1);
    EXPECT_STREQ(s->szLastResult, "X-sv-ret: -40180");
    EXPECT_STREQ(s->szCookieAaa, "");
    EXPECT_EQ(s->nCookieEee, 0);
    EXPECT_EQ(ByTwoFactor(s.get(), "alice", "alice-pass", 0, "123456"), 0);
}

TEST_F(CertLogin, TwoFactorSmsChallengeThenAnswer) {
    kest::testbed::Scenario sc;
    sc.challenge = ChallengeKind::Sms;
    Start(sc);
    auto s = NewSession();
    EXPECT_EQ(ByTwoFactor(s.get(), "alice", "alice-pass"), -1);
    EXPECT_STREQ(s->szLastResult, "X-sv-ret: -40039");
    EXPECT_EQ(s->bSmsChallenge, 1);
    EXPECT_STRNE(s->szCookieDdd, "");
    EXPECT_EQ(ByTwoFactor(s.get(), "alice", "alice-pass", 0, "123456"), 0);
}

TEST_F(CertLogin, OverlongTwoFactorCredentialsAreRefusedWithoutARequest) {
    Start();
    auto s = NewSession();
    // 120 characters that each encode to three: the request line cannot hold them.
    std::string pwd(120, '!');
    EXPECT_EQ(ByTwoFactor(s.get(), "alice", pwd.c_str()), -1);
    EXPECT_TRUE(gw->requestsTo("/zent/login/twofactor").empty());
    EXPECT_EQ(s->pSsl, nullptr);
}

}  // namespace
