// SPDX-License-Identifier: Apache-2.0
// Account exchanges: graphic-code image, password change, forgotten password,
// e-mail and phone changes; request bytes and result conventions.
#include <gtest/gtest.h>

#include <cstring>

#include "gateway/AccountOps.h"
#include "gateway/PasswordLogin.h"
#include "test_facade_support.h"

namespace {

using namespace logintest;

std::string AccountRequest(const std::string& path, const std::string& cookie, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nAccept: */*\r\nReferer: https://127.0.0.1/\r\nUser-Agent: qx-ios\r\n"
           "Host: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + cookie + "\r\n\r\n" + body;
}

class AccountOps : public GatewayTest {
protected:
    // A live session of alice in the test's own record.
    void LogIn(GatewaySession* s) {
        ASSERT_EQ(HandshakeWithZentServer_ByPasswd(kHost, port, "alice", "alice-pass", 0, nullptr, nullptr,
                                                   kDeviceCodeSent, nullptr, s, nullptr),
                  0);
        gw->clearRecords();
    }
    kest::testbed::Account Alice() {
        kest::testbed::Account a;
        EXPECT_TRUE(gw->account("alice", &a));
        return a;
    }
};

TEST_F(AccountOps, RequestsAreSentByteForByte) {
    Start();
    auto s = NewSession();
    LogIn(s.get());
    const std::string sid = s->szSid;
    strcpy(s->szCgid, "CG77");

    GetServerGid(kHost, port, s.get(), nullptr);
    ModifyPasswordFromZentServer(kHost, port, "a b", "old-1", "new 2", sid.c_str(), s.get(), nullptr);
    ModifyPasswordFromZentServer(kHost, port, nullptr, "old-1", "new 2", sid.c_str(), s.get(), nullptr);
    ModifyPasswordFromZentServer(kHost, port, "", "o", "n", sid.c_str(), s.get(), nullptr);
    char receiver[kPwdReceiverSize] = "";
    ForgetPasswd(kHost, port, "a@b", "CG77", "4725", s.get(), nullptr, receiver);
    ModifyMail(kHost, port, "x.y@example.com", sid.c_str(), s.get(), nullptr);
    ModifyPhone(kHost, port, "+86 138", sid.c_str(), s.get(), nullptr);

    const std::string sidCookie = "Cookie: kestafasfasfassession_id=" + sid + ";";
    std::vector<std::string> expected = {
        "GET /zent/login/gid HTTP/1.1\r\nAccept: */*\r\nUser-Agent: qx-ios\r\nHost: 127.0.0.1\r\n\r\n",
        AccountRequest("/zent/chg_pwd", sidCookie, "U=a+b&P1=old%2D1&P2=new+2"),
        AccountRequest("/zent/chg_pwd", sidCookie, "P1=old%2D1&P2=new+2"),
        AccountRequest("/zent/chg_pwd", sidCookie, "U=&P1=o&P2=n"),
        AccountRequest("/zent/find_pswd", "Cookie: cgid=CG77;", "U=a%40b&Gid=4725"),
        AccountRequest("/zent/chg_mail", sidCookie, "M=x%2Ey%40example%2Ecom"),
        // The phone change has no blank after "Cookie:".
        AccountRequest("/zent/chg_tel", "Cookie:kestafasfasfassession_id=" + sid + ";", "T=%2B86+138"),
    };
    auto reqs = gw->requests();
    ASSERT_EQ(reqs.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(reqs[i].raw, expected[i]) << "request " << i;
    // Every exchange goes out on the connection the login left open.
    EXPECT_EQ(gw->connectionCount(), 0u);
    for (size_t i = 1; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].connection, reqs[0].connection) << "request " << i;
    EXPECT_EQ(s->pSsl, nullptr);
}

TEST_F(AccountOps, GraphicCodeImageIsTakenByteForByte) {
    kest::testbed::Scenario sc;
    sc.gidImageOverride.resize(1234);
    for (size_t i = 0; i < sc.gidImageOverride.size(); ++i) sc.gidImageOverride[i] = static_cast<uint8_t>(i * 7);
    sc.gidImageOverride[10] = 0;   // zero bytes inside the image
    sc.gidImageOverride[11] = 0;
    Start(sc);
    auto s = NewSession();
    ASSERT_EQ(GetServerGid(kHost, port, s.get(), nullptr), 0);
    EXPECT_EQ(s->nGidImageLen, 1234);
    EXPECT_EQ(std::vector<uint8_t>(s->GidImage, s->GidImage + 1234), sc.gidImageOverride);
    EXPECT_EQ(s->szCgid, gw->lastGidCookie());
}

TEST_F(AccountOps, ImageLargerThanItsFieldFailsCleanly) {
    kest::testbed::Scenario sc;
    sc.gidImageOverride.assign(sizeof(GatewaySession::GidImage) + 1, 0xAB);
    Start(sc);
    auto s = NewSession();
    EXPECT_EQ(GetServerGid(kHost, port, s.get(), nullptr), -1);
    EXPECT_EQ(s->nGidImageLen, 0);
    EXPECT_EQ(s->pSsl, nullptr);

    // The largest image that fits is taken whole.
    gw->update([](kest::testbed::Scenario& c) { c.gidImageOverride.assign(sizeof(GatewaySession::GidImage), 0xCD); });
    ASSERT_EQ(GetServerGid(kHost, port, s.get(), nullptr), 0);
    EXPECT_EQ(s->nGidImageLen, static_cast<int32_t>(sizeof(GatewaySession::GidImage)));
    EXPECT_EQ(s->GidImage[sizeof(GatewaySession::GidImage) - 1], 0xCD);
}

TEST_F(AccountOps, PasswordChangeResults) {
    struct Case {
        const char* what;
        std::function<void(kest::testbed::Scenario&)> edit;
        const char* newPwd;
        int32_t expected;
        const char* lastResult;
    } cases[] = {
        {"accepted", {}, "alice-new", 0, ""},
        {"forced refusal gives the magnitude", [](kest::testbed::Scenario& c) { c.passwordChangeRefusal = -40022; },
         "alice-new", 40022, "-40022"},
        {"policy refusal", {}, "alice-pass", 40081, "-40081"},
        {"answer without a result", [](kest::testbed::Scenario& c) { c.passwordChangeOmitsResult = true; }, "alice-new", -1,
         ""},
    };
    for (const auto& c : cases) {
        kest::testbed::Scenario sc;
        if (c.edit) c.edit(sc);
        Start(sc);
        auto s = NewSession();
        LogIn(s.get());
        EXPECT_EQ(ModifyPasswordFromZentServer(kHost, port, nullptr, "alice-pass", c.newPwd, s->szSid, s.get(), nullptr),
                  c.expected)
            << c.what;
        EXPECT_STREQ(s->szLastResult, c.lastResult) << c.what;
        EXPECT_EQ(Alice().password, c.expected == 0 ? c.newPwd : "alice-pass") << c.what;
        gw->stop();
    }
}

TEST_F(AccountOps, PasswordThatCannotBeCarriedWholeIsNotSent) {
    Start();
    auto s = NewSession();
    LogIn(s.get());
    // Each "!" takes three characters once encoded: 100 of them do not fit.
    std::string longPwd(100, '!');
    EXPECT_EQ(ModifyPasswordFromZentServer(kHost, port, "alice", "alice-pass", longPwd.c_str(), s->szSid, s.get(),
                                           nullptr),
              -1);
    EXPECT_TRUE(gw->requestsTo("/zent/chg_pwd").empty());
    EXPECT_EQ(Alice().password, "alice-pass");
}

TEST_F(AccountOps, ForgottenPasswordReceivers) {
    struct Case {
        const char* what;
        std::string email;
        std::string phone;
        int32_t expected;
        std::string receiver;
    } cases[] = {
        {"e-mail address", "alice@example.com", "13800000001", 0, "alice@example.com"},
        {"no e-mail address: the phone", "", "13800000001", 0, "13800000001"},
        {"one-character e-mail counts as none", "x", "13800000001", 0, "13800000001"},
        {"neither", "", "", -1, ""},
        {"over-long receiver is cut to 63 characters", std::string(70, 'm') + "@x", "1", 0, std::string(63, 'm')},
    };
    for (const auto& c : cases) {
        kest::testbed::Scenario sc;
        sc.accounts[0].email = c.email;
        sc.accounts[0].phone = c.phone;
        Start(sc);
        auto s = NewSession();
        ASSERT_EQ(GetServerGid(kHost, port, s.get(), nullptr), 0);
        char receiver[kPwdReceiverSize + 8];
        memset(receiver, '#', sizeof(receiver));
        receiver[0] = '\0';
        EXPECT_EQ(ForgetPasswd(kHost, port, "alice", s->szCgid, "4725", s.get(), nullptr, receiver), c.expected)
            << c.what;
        EXPECT_EQ(std::string(receiver), c.receiver) << c.what;
        EXPECT_EQ(receiver[kPwdReceiverSize], '#') << c.what << ": wrote past the receiver";
        gw->stop();
    }
}

TEST_F(AccountOps, RefusalsComeBackSigned) {
    Start();
    auto s = NewSession();
    char receiver[kPwdReceiverSize] = "";
    // A wrong graphic code.
    ASSERT_EQ(GetServerGid(kHost, port, s.get(), nullptr), 0);
    EXPECT_EQ(ForgetPasswd(kHost, port, "alice", s->szCgid, "0000", s.get(), nullptr, receiver), -40031);

    LogIn(s.get());
    EXPECT_EQ(ModifyMail(kHost, port, "no-at-sign", s->szSid, s.get(), nullptr), -40010);
    EXPECT_EQ(ModifyPhone(kHost, port, "12ab", s->szSid, s.get(), nullptr), -40011);
    EXPECT_EQ(ModifyMail(kHost, port, "new@example.com", s->szSid, s.get(), nullptr), 0);
    EXPECT_EQ(ModifyPhone(kHost, port, "13900000002", s->szSid, s.get(), nullptr), 0);
    EXPECT_EQ(Alice().email, "new@example.com");
    EXPECT_EQ(Alice().phone, "13900000002");
    EXPECT_EQ(ModifyMail(kHost, port, "new@example.com", "not-a-session", s.get(), nullptr), -40050);
}

TEST_F(AccountOps, TransportFailures) {
    Start();
    uint16_t closed = port;
    gw->stop();
    port = closed;
    auto s = NewSession();
    char receiver[kPwdReceiverSize] = "";
    EXPECT_EQ(GetServerGid(kHost, port, s.get(), nullptr), -1);
    EXPECT_EQ(ModifyPasswordFromZentServer(kHost, port, nullptr, "a", "b", "sid", s.get(), nullptr), -1);
    EXPECT_EQ(ForgetPasswd(kHost, port, "alice", "c", "g", s.get(), nullptr, receiver), -1);
    EXPECT_EQ(ModifyMail(kHost, port, "a@b", "sid", s.get(), nullptr), -1);

    // A gateway that closes in the middle of the answer: the read's code for
    // the password change, -1 for the contact changes.
    kest::testbed::Scenario sc;
    sc.fault = kest::testbed::Fault::CloseMidBody;
    Start(sc);
    int32_t ret = ModifyPasswordFromZentServer(kHost, port, nullptr, "a", "b", "sid", s.get(), nullptr);
    EXPECT_TRUE(ret == 5 || ret == 6) << ret;
    EXPECT_EQ(ModifyPhone(kHost, port, "1", "sid", s.get(), nullptr), -1);
    EXPECT_EQ(s->pSsl, nullptr);
}

}  // namespace

namespace {

// Answers the test gateway never gives, fed straight into the evaluation.
void Answer(GatewaySession& s, const std::string& text) {
    memset(s.ResponseBuf, 0, sizeof(s.ResponseBuf));
    memcpy(s.ResponseBuf, text.data(), text.size());
}

TEST(AccountAnswers, RefusalsWithoutAReadableCodeNeverReadAsSuccess) {
    struct Case {
        const char* answer;
        int32_t passwordChange;
        const char* lastResult;
        int32_t contactChange;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nX-sv-ret: -40022\r\n\r\n", 40022, "-40022", -40022},
        {"HTTP/1.1 200 OK\r\nx-sv-ret: 0\r\n\r\n", 0, "", -1},   // the contact changes test the exact case
        {"HTTP/1.1 200 OK\r\nX-sv-ret: abc\r\n\r\n", -1, "abc", -1},
        {"HTTP/1.1 200 OK\r\nX-sv-ret: -0\r\n\r\n", -1, "-0", -1},
        {"HTTP/1.1 200 OK\r\nX-sv-ret: 12\r\n\r\n", 12, "12", 12},
        // A code beyond the int32 range sticks at its end instead of overflowing.
        {"HTTP/1.1 200 OK\r\nX-sv-ret: -99999999999\r\n\r\n", INT32_MAX, "-99999999999", INT32_MIN},
        {"HTTP/1.1 200 OK\r\nX-sv-ret:\r\n\r\n", -1, "", -1},
        {"HTTP/1.1 200 OK\r\n\r\n{X-sv-ret:", -1, "", -1},   // marker at the very end of the text
        {"HTTP/1.1 200 OK\r\n\r\n", -1, "", -1},
    };
    for (const auto& c : cases) {
        auto s = NewSession();
        Answer(*s, c.answer);
        EXPECT_EQ(EvaluatePasswordChangeAnswer(s.get()), c.passwordChange) << c.answer;
        EXPECT_STREQ(s->szLastResult, c.lastResult) << c.answer;
        EXPECT_EQ(EvaluateContactChangeAnswer(s.get()), c.contactChange) << c.answer;
    }
}

TEST(AccountAnswers, ForgottenPasswordAnswerForms) {
    struct Case {
        std::string answer;
        int32_t expected;
        std::string receiver;
    } cases[] = {
        {"X-sv-ret: 0\r\n\r\n{Mail:\"a@b.c\",Phone:\"1\",}", 0, "a@b.c"},
        {"X-sv-ret: 0\r\n\r\n{Phone:\"138\",Mail:\"\",}", 0, "138"},
        {"X-sv-ret: 0\r\n\r\n{Mail:\"\",}", -1, ""},
        {"X-sv-ret: 0\r\n\r\n{mail:\"a@b.c\",}", -1, ""},          // the marker's case is exact
        {"X-sv-ret: 0\r\n\r\n{Mail:\"a@b.c", 0, "a@b.c"},          // no closing quote: to the end
        {"X-sv-ret: 0\r\n\r\n{Mail:\"" + std::string(100, 'x') + "\",}", 0, std::string(63, 'x')},
        {"X-sv-ret: -40031\r\n\r\n{}", -40031, ""},
        {"X-sv-ret: oops\r\n\r\n{}", -1, ""},
        {"\r\n\r\n{Mail:\"a@b.c\",}", -1, ""},
    };
    for (const auto& c : cases) {
        auto s = NewSession();
        Answer(*s, c.answer);
        char receiver[kPwdReceiverSize + 4];
        memset(receiver, '#', sizeof(receiver));
        receiver[0] = '\0';
        EXPECT_EQ(EvaluateForgetPasswdAnswer(s.get(), receiver), c.expected) << c.answer;
        EXPECT_EQ(std::string(receiver), c.receiver) << c.answer;
        EXPECT_EQ(receiver[kPwdReceiverSize], '#') << c.answer;
    }
}

TEST(AccountAnswers, GraphicCodeImageBounds) {
    auto s = NewSession();
    std::string image("P\0N\0G", 5);
    Answer(*s, "HTTP/1.1 200 OK\r\nSet-Cookie: cgid=C1;\r\nContent-Length: 5\r\n\r\n" + image);
    ASSERT_EQ(EvaluateGidAnswer(s.get()), 0);
    EXPECT_STREQ(s->szCgid, "C1");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->GidImage), 5), image);

    for (const char* length : {"20481", "0", "-5", "99999999999"}) {
        Answer(*s, std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + length + "\r\n\r\n");
        EXPECT_EQ(EvaluateGidAnswer(s.get()), -1) << length;
        EXPECT_EQ(s->nGidImageLen, 0) << length;
    }
    // An announced length that runs past the end of the response buffer.
    std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 20480\r\n";
    header += std::string(sizeof(s->ResponseBuf) - header.size() - 4 - 100, 'h');
    header += "\r\n\r\n";
    Answer(*s, header);
    EXPECT_EQ(EvaluateGidAnswer(s.get()), -1);
}

}  // namespace
