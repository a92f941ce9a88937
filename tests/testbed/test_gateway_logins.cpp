// SPDX-License-Identifier: Apache-2.0
// The gateway's login state: challenges and their answers, graphic codes,
// existing sessions and take-over, forced password change. A fault here
// would let a wrong client request pass, so each rule is checked from the
// outside with the client's own request texts.
#include <gtest/gtest.h>

#include "GatewayDriver.h"

using namespace testbed_test;
using kest::testbed::ChallengeKind;
using kest::testbed::GidMode;
using kest::testbed::Scenario;
using kest::testbed::TestGateway;
namespace code = kest::testbed::code;

namespace {

const std::string kSid = "kestafasfasfassession_id";

std::string Cookies(const std::string& answer, std::initializer_list<const char*> names, const char* sep = "; ") {
    std::string out;
    for (const char* n : names) out += std::string(n) + "=" + SetCookie(answer, n) + sep;
    return out;
}

struct ChallengeCase {
    const char* name;
    ChallengeKind kind;
    int posed;
    // Builds the client's answer request from the challenge answer.
    std::string (*answerRequest)(const std::string& challenge, const std::string& answer);
    // The same answer in a form that does not belong to this challenge.
    std::string (*wrongFormRequest)(const std::string& challenge, const std::string& answer);
};

std::string RadiusAnswer(const std::string&, const std::string& a) {
    return PasswordLoginRequest("radius_SMS=" + a + "&radius_challenge_state=1&radius_U=alice");
}
std::string SmsAnswer(const std::string& ch, const std::string& a) {
    return PasswordLoginRequest("SMS=" + a + "&SMS_TIME=30",
                                Cookies(ch, {"varnelsvaaa", "varnelsvbbb", "varnelsvccc", "varnelsvddd"}));
}
std::string DynamicAnswer(const std::string& ch, const std::string& a) {
    std::string cookies = Cookies(ch, {"varnelsvaaa", "varnelsvbbb", "varnelsvccc", "varnelsvddd", "varnelsveee",
                                       "varnelsvfff"}) +
                          "varnelsvkkk=" + SetCookie(ch, "varnelsvkkk") + ";";
    return PasswordLoginRequest("QYWXDP=" + a + "&QYWXTIME=25", cookies);
}

class GatewayChallenges : public ::testing::TestWithParam<ChallengeCase> {};

TEST_P(GatewayChallenges, PosedAfterTheCredentialsAndAnsweredOnlyInItsOwnForm) {
    const ChallengeCase& tc = GetParam();
    Scenario sc;
    sc.challenge = tc.kind;
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);

    EXPECT_EQ(Result(Send(gw, PasswordLoginRequest("U=alice&P=wrong"))), Code(code::kWrongCredentials));
    std::string challenge = Send(gw, PasswordLoginRequest("U=alice&P=alice-pass"));
    EXPECT_EQ(Result(challenge), Code(tc.posed));
    EXPECT_EQ(SetCookie(challenge, kSid), "");
    EXPECT_EQ(Result(Send(gw, tc.wrongFormRequest(challenge, "123456"))), Code(code::kWrongChallengeAnswer));
    EXPECT_EQ(Result(Send(gw, tc.answerRequest(challenge, "654321"))), Code(code::kWrongChallengeAnswer));
    std::string done = Send(gw, tc.answerRequest(challenge, "123456"));
    EXPECT_EQ(Result(done), "0");
    EXPECT_EQ(gw.sessionUser(SetCookie(done, kSid)), "alice");
    // The challenge is spent.
    EXPECT_EQ(Result(Send(gw, tc.answerRequest(challenge, "123456"))), Code(code::kWrongChallengeAnswer));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, GatewayChallenges,
    ::testing::Values(ChallengeCase{"Radius", ChallengeKind::Radius, code::kChallenge, RadiusAnswer, SmsAnswer},
                      ChallengeCase{"Sms", ChallengeKind::Sms, code::kChallenge, SmsAnswer, DynamicAnswer},
                      ChallengeCase{"Dynamic", ChallengeKind::Dynamic, code::kDynamicCode, DynamicAnswer, RadiusAnswer},
                      ChallengeCase{"DynamicAlt", ChallengeKind::DynamicAlt, code::kDynamicCodeAlt, DynamicAnswer,
                                    SmsAnswer}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(GatewayChallenge, CookiesAndStateAreSetAsTheClientLooksForThem) {
    Scenario sc;
    sc.challenge = ChallengeKind::Dynamic;
    sc.dynamicEee = 7;
    sc.dynamicFff = 99;
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    std::string dyn = Send(gw, PasswordLoginRequest("U=alice&P=alice-pass"));
    for (const char* n : {"varnelsvaaa", "varnelsvbbb", "varnelsvccc", "varnelsvddd", "varnelsvkkk"})
        EXPECT_FALSE(SetCookie(dyn, n).empty()) << n;
    EXPECT_EQ(SetCookie(dyn, "varnelsveee"), "7");
    EXPECT_EQ(SetCookie(dyn, "varnelsvfff"), "99");

    gw.update([](Scenario& s) {
        s.challenge = ChallengeKind::Sms;
        s.omitSmsCookie = "varnelsvccc";
    });
    std::string sms = Send(gw, PasswordLoginRequest("U=alice&P=alice-pass"));
    EXPECT_EQ(Result(sms), Code(code::kChallenge));
    EXPECT_EQ(sms.find("Challenge_state="), std::string::npos);
    EXPECT_EQ(sms.find("varnelsvccc="), std::string::npos);
    EXPECT_FALSE(SetCookie(sms, "varnelsvddd").empty());

    gw.update([](Scenario& s) { s.challenge = ChallengeKind::Radius; });
    std::string radius = Send(gw, PasswordLoginRequest("U=alice&P=alice-pass"));
    EXPECT_FALSE(SetCookie(radius, "Challenge_state").empty());
    EXPECT_EQ(radius.find("varnelsv"), std::string::npos);
}

TEST(GatewayChallenge, CertificateAndTwoFactorLoginsTakeTheirAnswerForms) {
    Scenario sc;
    sc.challenge = ChallengeKind::Sms;
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    std::string ch = Send(gw, CertLoginRequest(false), WithClientCert());
    EXPECT_EQ(Result(ch), Code(code::kChallenge));
    std::string cookies = Cookies(ch, {"varnelsvaaa", "varnelsvbbb", "varnelsvccc", "varnelsvddd"});
    // The password form does not answer a certificate login's challenge.
    EXPECT_EQ(Result(Send(gw, PasswordLoginRequest("SMS=123456&SMS_TIME=30", cookies))),
              Code(code::kWrongChallengeAnswer));
    std::string done = Send(gw, CertAnswerRequest("SMS=123456&SMS_TIME=30", cookies), WithClientCert());
    EXPECT_EQ(Result(done), "0");
    EXPECT_EQ(SetCookie(done, "fingerprint").size(), 40u);

    gw.update([](Scenario& s) { s.oneSessionPerAccount = false; });
    EXPECT_EQ(Result(Send(gw, TwoFactorRequest("U=alice&P=alice-pass"), WithClientCert())), Code(code::kChallenge));
    EXPECT_EQ(Result(Send(gw, TwoFactorRequest("U=alice&P=alice-pass", "999"), WithClientCert())),
              Code(code::kWrongChallengeAnswer));
    EXPECT_EQ(Result(Send(gw, TwoFactorRequest("P=alice-pass", "123456"), WithClientCert())), "0");
}

TEST(GatewayTakeOver, ExistingSessionIsNamedAndOnlyTheTakeOverFormReplacesIt) {
    TestGateway gw;
    ASSERT_EQ(gw.start(), 0);
    std::string first = Send(gw, PasswordLoginRequest("U=alice&P=alice-pass"));
    ASSERT_EQ(Result(first), "0");
    std::string again = Send(gw, PasswordLoginRequest("U=alice&P=alice-pass"));
    EXPECT_EQ(Result(again), Code(code::kExistingSession));
    EXPECT_EQ(SetCookie(again, "sv_un"), "alice");
    EXPECT_EQ(SetCookie(again, kSid), "");
    // The take-over form, without the sv_un cookie as the client sends it
    // when it has no name stored.
    std::string taken = Send(gw, PasswordLoginRequest("U=alice&P=alice-pass", "", true));
    EXPECT_EQ(Result(taken), "0");
    EXPECT_FALSE(gw.isLiveSession(SetCookie(first, kSid)));
    EXPECT_TRUE(gw.isLiveSession(SetCookie(taken, kSid)));

    // Somebody else's session, set up by the scenario; certificate login.
    gw.update([](Scenario& s) { s.accounts[0].hasExistingSession = true; });
    std::string cert = Send(gw, CertLoginRequest(false), WithClientCert());
    EXPECT_EQ(Result(cert), Code(code::kExistingSession));
    EXPECT_EQ(SetCookie(cert, "sv_un"), "alice");
    EXPECT_EQ(Result(Send(gw, CertLoginRequest(true, "alice"), WithClientCert())), "0");
    EXPECT_EQ(gw.liveSessionCount(), 1u);
}

TEST(GatewayPasswordChange, ForcedChangeThenLoginWithTheNewPassword) {
    Scenario sc;
    sc.accounts[0].mustChangePassword = true;
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    EXPECT_EQ(Result(Send(gw, PasswordLoginRequest("U=alice&P=alice-pass"))), Code(code::kMustChangePassword));
    EXPECT_EQ(Result(Send(gw, TwoFactorRequest("U=alice&P=alice-pass"), WithClientCert())),
              Code(code::kMustChangePassword));
    auto change = [&](const std::string& body) {
        return Result(Send(gw, AccountRequest("/zent/chg_pwd", " kestafasfasfassession_id=;", body)));
    };
    EXPECT_EQ(change("U=alice&P1=nope&P2=new%2Dpass"), Code(code::kWrongCredentials));
    EXPECT_EQ(change("U=alice&P1=alice%2Dpass&P2=alice%2Dpass"), Code(code::kPasswordPolicy));
    EXPECT_EQ(change("P1=alice%2Dpass&P2=new%2Dpass"), Code(code::kSessionInvalid));   // no user, no session
    EXPECT_EQ(change("U=alice&P1=alice%2Dpass&P2=new%2Dpass"), "0");
    kest::testbed::Account a;
    ASSERT_TRUE(gw.account("alice", &a));
    EXPECT_EQ(a.password, "new-pass");
    EXPECT_FALSE(a.mustChangePassword);
    EXPECT_EQ(Result(Send(gw, PasswordLoginRequest("U=alice&P=new%2Dpass"))), "0");

    gw.update([](Scenario& s) { s.passwordChangeRefusal = -40022; });
    EXPECT_EQ(change("U=alice&P1=new%2Dpass&P2=x"), "-40022");
    gw.update([](Scenario& s) { s.passwordChangeOmitsResult = true; });
    EXPECT_EQ(change("U=alice&P1=new%2Dpass&P2=x"), "none");
}

TEST(GatewayGraphicCode, OnModeWantsTheCodeOfTheImageOnce) {
    Scenario sc;
    sc.gidMode = GidMode::On;
    sc.gidCode = "9031";
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    EXPECT_EQ(Result(Send(gw, PasswordLoginRequest("U=alice&P=alice-pass"))), Code(code::kWrongGraphicCode));
    std::string image = Send(gw, GidRequest());
    std::string cgid = SetCookie(image, "cgid");
    ASSERT_FALSE(cgid.empty());
    EXPECT_EQ(cgid, gw.lastGidCookie());
    EXPECT_EQ(Result(image), "none");
    std::string png = Body(image);
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.end()), gw.lastGidImage());
    EXPECT_EQ(png.substr(1, 3), "PNG");

    EXPECT_EQ(Result(Send(gw, PasswordLoginRequest("U=alice&P=alice-pass&Gid=1111", "cgid=" + cgid + "; "))),
              Code(code::kWrongGraphicCode));
    // One guess per image: the right code on a spent cookie is refused too.
    EXPECT_EQ(Result(Send(gw, PasswordLoginRequest("U=alice&P=alice-pass&Gid=9031", "cgid=" + cgid + "; "))),
              Code(code::kWrongGraphicCode));
    cgid = SetCookie(Send(gw, GidRequest()), "cgid");
    EXPECT_EQ(Result(Send(gw, PasswordLoginRequest("U=alice&P=alice-pass&Gid=9031", "cgid=" + cgid + "; "))), "0");
}

TEST(GatewayGraphicCode, AutoModeWantsACodeFromTheFourthQueryUntilALoginSucceeds) {
    Scenario sc;
    sc.gidMode = GidMode::Auto;
    sc.oneSessionPerAccount = false;
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NE(Body(Send(gw, AuthParamRequest())).find("gid:\"auto\""), std::string::npos);
    EXPECT_EQ(Result(Send(gw, PasswordLoginRequest("U=alice&P=alice-pass"))), "0");   // count reset
    for (int i = 0; i < 4; ++i) Send(gw, AuthParamRequest());
    EXPECT_EQ(Result(Send(gw, PasswordLoginRequest("U=alice&P=alice-pass"))), Code(code::kWrongGraphicCode));
    std::string cgid = SetCookie(Send(gw, GidRequest()), "cgid");
    EXPECT_EQ(Result(Send(gw, PasswordLoginRequest("U=alice&P=alice-pass&Gid=4725", "cgid=" + cgid + "; "))), "0");
    EXPECT_EQ(Result(Send(gw, PasswordLoginRequest("U=alice&P=alice-pass"))), "0");
}

TEST(GatewayRefusal, ARefusalCanCarryASessionThatMustBeLoggedOut) {
    Scenario sc;
    sc.forcedLoginRefusal = -40099;
    sc.refusalIssuesSession = true;
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    std::string answer = Send(gw, PasswordLoginRequest("U=alice&P=alice-pass"));
    EXPECT_EQ(Result(answer), "-40099");
    std::string sid = SetCookie(answer, kSid);
    ASSERT_TRUE(gw.isLiveSession(sid));
    EXPECT_EQ(Result(Send(gw, LogoutRequest(sid))), "0");
    EXPECT_FALSE(gw.isLiveSession(sid));
    ASSERT_EQ(gw.sessions().size(), 1u);
    EXPECT_TRUE(gw.sessions()[0].loggedOut);
    EXPECT_EQ(gw.logoutCount(), 1u);
}

}  // namespace
