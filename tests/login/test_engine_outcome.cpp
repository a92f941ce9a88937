// SPDX-License-Identifier: Apache-2.0
// What follows the login call: success hand-off and the status-window
// notification, take-over, challenge answers, forced password change, errors,
// and the graphic-code prompt before the call.
#include <any>

#include "EngineTestKit.h"
#include "jotter/jotter.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "service/messages/Messages.h"

namespace enginetest {
namespace {

using kest::platform::L;

class OutcomeTest : public EngineTest {
protected:
    size_t passwordLogins() const {
        return gateway_->requestsTo("/zent/login/user_pswd").size() +
               gateway_->requestsTo("/zent/login/user_pswd_r").size();
    }
    void officeProfile(const std::string& type = "userItem") {
        addProfile("office", type, "singleItem", {{"127.0.0.1", gatewayPort()}}, "2", kest::testbed::certs::ClientP12(),
                   kest::testbed::certs::ClientP12Password());
        fillForm("office", "alice", "alice-pass");
    }
};

TEST_F(OutcomeTest, SuccessPostsTheGatewayToTheStatusWindowAndEndsNotBusy) {
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", "0" + gatewayPort()}});
    fillForm("office", "alice", "alice-pass");
    std::vector<std::string> posted;
    auto token = kest::platform::NotificationCenter::shared().addObserver(
        "show_status_window", [&](const std::any& object) { posted.push_back(std::any_cast<std::string>(object)); });

    AttemptResult result = connect();
    kest::platform::NotificationCenter::shared().removeObserver(token);

    EXPECT_EQ(result.kind, AttemptResult::Kind::Connected);
    // The port text exactly as the profile holds it, leading zero included.
    const std::string expected = "127.0.0.1port0" + gatewayPort();
    EXPECT_EQ(result.statusMessage, expected);
    EXPECT_EQ(posted, std::vector<std::string>{expected});
    EXPECT_EQ(prompts_.busyOn, 1);
    EXPECT_FALSE(prompts_.busy);
    EXPECT_EQ(prompts_.events.back(), "finished 0 0");
    EXPECT_TRUE(prompts_.errors.empty());
    EXPECT_TRUE(prompts_.infos.empty());
    EXPECT_EQ(gateway().liveSessionCount(), 1u);
}

TEST_F(OutcomeTest, ExistingSessionIsTakenOverOnceWithoutAsking) {
    kest::testbed::Scenario scenario;
    scenario.accounts[0].hasExistingSession = true;
    startGateway(scenario);
    officeProfile();
    AttemptResult result = connect();
    EXPECT_EQ(result.kind, AttemptResult::Kind::Connected);
    EXPECT_EQ(passwordLogins(), 2u);
    EXPECT_TRUE(prompts_.challenges.empty());
    EXPECT_TRUE(prompts_.infos.empty());

    // A gateway that keeps answering "session exists": one retry, then its error.
    gateway().update([](kest::testbed::Scenario& s) { s.forcedLoginRefusal = kest::testbed::code::kExistingSession; });
    gateway().clearRecords();
    result = connect();
    EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
    EXPECT_EQ(result.code, 10);
    EXPECT_EQ(passwordLogins(), 2u);
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_EQ(prompts_.errors[0].first, 10);
}

TEST_F(OutcomeTest, ChallengeAnswers) {
    const struct {
        kest::testbed::ChallengeKind kind;
        int32_t code;
        const char *message, *label, *emptyKey;
    } cases[] = {
        {kest::testbed::ChallengeKind::Radius, 249, "message_Information", "message_Title", "message_ErrorTitle"},
        {kest::testbed::ChallengeKind::Sms, 249, "message_Information", "message_Title", "message_ErrorTitle"},
        {kest::testbed::ChallengeKind::Dynamic, 251, "qywx_Information", "qywx_Title", "qywx_ErrorTitle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        kest::testbed::Scenario scenario;
        scenario.challenge = c.kind;
        startGateway(scenario);
        officeProfile();

        // The right answer logs in.
        prompts_ = ScriptedPrompts{};
        prompts_.form = LoginForm{.connectionName = "office", .userName = "alice", .password = "alice-pass"};
        prompts_.challengeAnswers = {"123456"};
        EXPECT_EQ(connect().kind, AttemptResult::Kind::Connected)
            << (prompts_.errors.empty() ? 0 : prompts_.errors[0].first);
        ASSERT_EQ(prompts_.challenges.size(), 1u);
        EXPECT_EQ(prompts_.challenges[0].code, c.code);
        EXPECT_EQ(prompts_.challenges[0].message, L(c.message));
        EXPECT_EQ(prompts_.challenges[0].fieldLabel, L(c.label));
        lib_.LogOutVPN("127.0.0.1", gateway().port());

        // An empty answer ends the attempt with its message; nothing more is sent.
        prompts_ = ScriptedPrompts{};
        prompts_.form = LoginForm{.connectionName = "office", .userName = "alice", .password = "alice-pass"};
        prompts_.challengeAnswers = {""};
        gateway().clearRecords();
        AttemptResult result = connect();
        EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
        ASSERT_EQ(prompts_.infos.size(), 1u);
        EXPECT_EQ(prompts_.infos[0].first, L(c.emptyKey));
        EXPECT_EQ(passwordLogins(), 1u);
        EXPECT_FALSE(prompts_.busy);

        // Cancel cancels the attempt: nothing more is sent.
        prompts_ = ScriptedPrompts{};
        prompts_.form = LoginForm{.connectionName = "office", .userName = "alice", .password = "alice-pass"};
        prompts_.challengeAnswers = {std::nullopt};
        gateway().clearRecords();
        result = connect();
        EXPECT_EQ(result.kind, AttemptResult::Kind::Cancelled);
        ASSERT_EQ(prompts_.infos.size(), 1u);
        EXPECT_EQ(prompts_.infos[0].first, L("LoginWnd_AttemptCancelled"));
        EXPECT_EQ(passwordLogins(), 1u);
        EXPECT_FALSE(prompts_.busy);
        lib_.LogOutVPN("", 0);

        // A wrong answer: the gateway's error, no second prompt.
        prompts_ = ScriptedPrompts{};
        prompts_.form = LoginForm{.connectionName = "office", .userName = "alice", .password = "alice-pass"};
        prompts_.challengeAnswers = {"000000", "123456"};
        result = connect();
        EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
        EXPECT_EQ(prompts_.challenges.size(), 1u);
        ASSERT_EQ(prompts_.errors.size(), 1u);
        EXPECT_EQ(prompts_.errors[0].first, result.code);
        EXPECT_EQ(prompts_.errors[0].second, GetErrMsg(result.code));
        // Challenge state lives in the session record until a logout clears
        // it; the next gateway poses another kind of challenge.
        lib_.LogOutVPN("", 0);
        gateway_->stop();
    }
}

// Whatever the gateway answers to a right challenge answer ends the attempt:
// no second prompt, no take-over, the message of what it answered.
TEST_F(OutcomeTest, RefusedChallengeAnswerEndsTheAttempt) {
    const struct {
        const char* what;
        int refusal;
        int32_t code;
    } cases[] = {
        {"another challenge", kest::testbed::code::kChallenge, 249},
        {"session exists", kest::testbed::code::kExistingSession, 10},
        {"dynamic code wanted", kest::testbed::code::kDynamicCode, 251},
        {"unknown refusal", -40999, 40999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kest::testbed::Scenario scenario;
        scenario.challenge = kest::testbed::ChallengeKind::Sms;
        scenario.challengeAnswerRefusal = c.refusal;
        startGateway(scenario);
        officeProfile();
        prompts_ = ScriptedPrompts{};
        prompts_.form = LoginForm{"office", "alice", "alice-pass", false};
        prompts_.challengeAnswers = {"123456", "123456"};

        AttemptResult result = connect();
        EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(prompts_.challenges.size(), 1u);
        EXPECT_EQ(passwordLogins(), 2u);
        EXPECT_TRUE(gateway().requestsTo("/zent/login/user_pswd_r").empty());
        ASSERT_EQ(prompts_.errors.size(), 1u);
        EXPECT_EQ(prompts_.errors[0].first, c.code);
        EXPECT_EQ(prompts_.errors[0].second, GetErrMsg(c.code));
        EXPECT_TRUE(prompts_.infos.empty());
        EXPECT_FALSE(prompts_.busy);
        lib_.LogOutVPN("", 0);
        gateway_->stop();
    }
}

TEST_F(OutcomeTest, PasswordChangeDemandOpensTheDialogWithoutAnError) {
    for (int code : {40022, 40023, 40024}) {
        SCOPED_TRACE(code);
        kest::testbed::Scenario scenario;
        scenario.forcedLoginRefusal = -code;
        startGateway(scenario);
        officeProfile();
        prompts_ = ScriptedPrompts{};
        prompts_.form = LoginForm{.connectionName = "office", .userName = "alice", .password = "alice-pass"};
        AttemptResult result = connect();
        EXPECT_EQ(result.kind, AttemptResult::Kind::PasswordChange);
        EXPECT_EQ(result.code, code);
        ASSERT_EQ(prompts_.passwordChanges.size(), 1u);
        EXPECT_EQ(prompts_.passwordChanges[0].zentaddr, "127.0.0.1");
        EXPECT_EQ(prompts_.passwordChanges[0].zentport, gateway().port());
        EXPECT_EQ(prompts_.passwordChanges[0].username, "alice");
        EXPECT_TRUE(prompts_.passwordChanges[0].hide);
        EXPECT_EQ(prompts_.passwordChanges[0].reason, code);  // the dialog says why
        EXPECT_TRUE(prompts_.errors.empty());
        EXPECT_TRUE(prompts_.infos.empty());
        EXPECT_FALSE(prompts_.busy);
        gateway_->stop();
    }
}

TEST_F(OutcomeTest, OtherCodesShowTheirMessage) {
    startGateway();
    officeProfile();
    fillForm("office", "alice", "wrong-pass");
    AttemptResult result = connect();
    EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
    EXPECT_EQ(result.code, 40002);
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_EQ(prompts_.errors[0].second, GetErrMsg(40002));
    EXPECT_FALSE(prompts_.busy);
    EXPECT_FALSE(engine_->attemptRunning());
}

TEST_F(OutcomeTest, CertificateAndTwoFactorLoginsUseTheProfilesCertificate) {
    startGateway();
    for (const char* type : {"certItem", "twoItem", "anything-else"}) {
        SCOPED_TRACE(type);
        officeProfile(type);
        gateway().clearRecords();
        EXPECT_EQ(connect().kind, AttemptResult::Kind::Connected);
        bool sawCertificate = false;
        for (const auto& c : gateway().connections()) sawCertificate |= c.clientCertCN == kest::testbed::certs::kClientCertCN;
        EXPECT_TRUE(sawCertificate);
        EXPECT_EQ(passwordLogins(), 0u);
        lib_.LogOutVPN("127.0.0.1", gateway().port());
    }
}

TEST_F(OutcomeTest, UnreachableGatewayEndsWithTheMessageOfItsCause) {
    using kest::gateway::ConnectFailure;
    namespace certs = kest::testbed::certs;
    struct Case {
        const char* what;
        std::string host;
        std::string cert, key;  // empty: nothing listens on the port
        const char* message;
        ConnectFailure cause;
    } cases[] = {
        {"nothing listens", "127.0.0.1", "", "", "connect_error_refused", ConnectFailure::Refused},
        {"name does not resolve", "no-such-gateway.invalid", "", "", "connect_error_unresolvable",
         ConnectFailure::Unresolvable},
        {"certificate of another CA", "127.0.0.1", certs::WrongServerCert(), certs::WrongServerKey(),
         "connect_error_untrusted", ConnectFailure::Untrusted},
        {"certificate for another name", "127.0.0.1", certs::OtherNameServerCert(), certs::OtherNameServerKey(),
         "connect_error_name_mismatch", ConnectFailure::NameMismatch},
    };
    for (const auto& c : cases) {
        std::string port = DeadPort();
        if (!c.cert.empty()) {
            kest::testbed::Scenario scenario;
            scenario.certFile = c.cert;
            scenario.keyFile = c.key;
            startGateway(scenario);
            port = gatewayPort();
        }
        addProfile("office", "userItem", "singleItem", {{c.host, port}});
        fillForm("office", "alice", "alice-pass");
        prompts_.infos.clear();
        AttemptResult result = connect();
        EXPECT_EQ(result.kind, AttemptResult::Kind::Failed) << c.what;
        EXPECT_EQ(result.connectFailure, c.cause) << c.what;
        ASSERT_EQ(prompts_.infos.size(), 1u) << c.what;
        EXPECT_EQ(prompts_.infos[0].first, L(c.message)) << c.what;
        EXPECT_TRUE(prompts_.errors.empty()) << c.what;
        EXPECT_FALSE(prompts_.busy) << c.what;
    }

    // A port that does not fit 16 bits reads as port 0, for the line probes and
    // the login alike: nothing dials the port it would wrap round to.
    startGateway();
    const std::string wrapped = std::to_string(65536 + gateway().port());
    for (const char* method : {"singleItem", "doubleItem", "doubleCopyItem"}) {
        addProfile(method, "userItem", method, {{"127.0.0.1", wrapped}, {"127.0.0.1", wrapped}});
        fillForm(method, "alice", "alice-pass");
        EXPECT_EQ(connect().kind, AttemptResult::Kind::Failed) << method;
        EXPECT_EQ(gateway().connectionCount(), 0u) << method;
    }
}

// ---- Graphic code ----

TEST_F(OutcomeTest, GraphicCodeIsAskedBeforeAPasswordLoginAndReloadsOnClick) {
    kest::testbed::Scenario scenario;
    scenario.gidMode = kest::testbed::GidMode::On;
    startGateway(scenario);
    officeProfile();
    prompts_.graphicReloads = 2;
    prompts_.graphicAnswers = {{true, "4725"}};
    AttemptResult result = connect();
    EXPECT_EQ(result.kind, AttemptResult::Kind::Connected);
    ASSERT_EQ(prompts_.graphicImages.size(), 1u);
    ASSERT_EQ(prompts_.graphicImages[0].size(), 3u);
    for (const auto& image : prompts_.graphicImages[0]) {
        ASSERT_GT(image.size(), 8u);
        EXPECT_EQ(image[1], 'P');  // PNG signature
    }
    EXPECT_EQ(gateway().requestsTo("/zent/login/gid").size(), 3u);
    // The prompt came before the login call, and the code went with it.
    std::vector<kest::testbed::RecordedRequest> logins = gateway().requestsTo("/zent/login/user_pswd");
    ASSERT_FALSE(logins.empty());
    std::string gid;
    EXPECT_TRUE(logins[0].formField("Gid", &gid));
    EXPECT_EQ(gid, "4725");
    EXPECT_EQ(engine_->attemptValues().mark, std::optional<std::string>("4725"));
}

TEST_F(OutcomeTest, GraphicCodeCancelOrEmptyEndsWithoutALogin) {
    kest::testbed::Scenario scenario;
    scenario.gidMode = kest::testbed::GidMode::On;
    startGateway(scenario);
    officeProfile();

    prompts_.graphicAnswers = {{true, "1111"}, {false, "typed"}, {true, ""}};
    connect();  // a wrong code: the gateway refuses
    EXPECT_EQ(engine_->attemptValues().mark, std::optional<std::string>("1111"));
    gateway().clearRecords();

    AttemptResult cancelled = connect();
    EXPECT_EQ(cancelled.kind, AttemptResult::Kind::Cancelled);
    EXPECT_FALSE(prompts_.busy);
    EXPECT_FALSE(engine_->attemptRunning());
    EXPECT_EQ(engine_->attemptValues().mark, std::optional<std::string>("1111"));  // kept on Cancel

    size_t infos = prompts_.infos.size();
    AttemptResult empty = connect();
    EXPECT_EQ(empty.kind, AttemptResult::Kind::Failed);
    ASSERT_EQ(prompts_.infos.size(), infos + 1);
    EXPECT_EQ(prompts_.infos.back().first, L("CaptchaTitle"));
    EXPECT_EQ(engine_->attemptValues().mark, std::optional<std::string>(""));
    EXPECT_EQ(passwordLogins(), 0u);
}

TEST_F(OutcomeTest, GraphicCodeIsNotAskedForCertificateLogins) {
    kest::testbed::Scenario scenario;
    scenario.gidMode = kest::testbed::GidMode::On;
    startGateway(scenario);
    officeProfile("certItem");
    EXPECT_EQ(connect().kind, AttemptResult::Kind::Connected);
    EXPECT_TRUE(prompts_.graphicImages.empty());
}

// ---- Secrets stay out of the logs ----

std::vector<std::string>* g_jotterLines = nullptr;

TEST_F(OutcomeTest, NoPasswordOrSessionIdReachesALog) {
    kest::testbed::Scenario scenario;
    scenario.challenge = kest::testbed::ChallengeKind::Sms;
    startGateway(scenario);
    officeProfile();
    ASSERT_TRUE(store_->setDelegateSettings({{"state", kest::platform::PlistValue("YES")},
                                             {"DelegateType", kest::platform::PlistValue("SOCKS")},
                                             {"DelegateAddress", kest::platform::PlistValue("127.0.0.1")},
                                             {"DelegatePort", kest::platform::PlistValue(DeadPort())},
                                             {"UnknownDelegate", kest::platform::PlistValue("YES")}})
                    .ok);
    std::vector<std::string> lines;
    std::mutex mutex;
    kest::platform::SetLogSink([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    });
    g_jotterLines = &lines;
    JotterSetSink([](int, const char* line, void*) { g_jotterLines->push_back(line); }, nullptr);

    prompts_.proxyAnswers = {{"proxy-user", "proxy-secret"}};
    connect();  // through a dead proxy
    ASSERT_TRUE(store_->setDelegateSettings({{"state", kest::platform::PlistValue("NO")}}).ok);
    prompts_.challengeAnswers = {"123456"};
    ASSERT_EQ(connect().kind, AttemptResult::Kind::Connected);
    const std::string sid = lib_.getSid();

    kest::platform::SetLogSink(nullptr);
    JotterSetSink(nullptr, nullptr);
    ASSERT_FALSE(sid.empty());
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("alice-pass"), std::string::npos) << line;
        EXPECT_EQ(line.find("proxy-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find(sid), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace enginetest
