// SPDX-License-Identifier: Apache-2.0
// The engine's rules against an in-memory scripted gateway and tunnel
// service: which line gets the credentials, where a cancel stops, the
// take-over, the forced password change and the hand-off. Background stages
// run inline and the main queue only when the test runs it, so every case is
// deterministic and takes milliseconds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ScriptedGateway.h"
#include "ScriptedPrompts.h"
#include "config/store/SettingsStore.h"
#include "gateway/ResultCodes.h"
#include "login/LoginEngine.h"
#include "login/TunnelService.h"
#include "platform/CredentialStore.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"

namespace enginetest {
namespace {

using kest::platform::L;
using testsupport::ScriptedGateway;

// The tunnel service: takes each hand-off after one step of the command-port
// wait, or refuses it as a service that never published its port.
class ScriptedTunnel : public TunnelService {
public:
    struct Taken {
        std::string address;
        int32_t port = 0;
        std::string userName;
        std::string sessionId;
        int32_t serverVersion = 0;
        int32_t protocolVersion = 0;
        int32_t proxyType = 0;
    };
    bool listening = true;
    int32_t startResult = 0;
    std::vector<Taken> taken;
    std::vector<std::string> events;  // "start", "stop", "forget"

    bool launcherListening() override { return listening; }
    void start(const kest::service::TunnelHandOff& handOff, int32_t protocolVersion,
               kest::service::ScheduleAfter scheduleAfter,
               std::function<void(const kest::service::TunnelStartResult&)> done) override {
        events.push_back("start");
        taken.push_back({handOff.zentAddr, handOff.port, handOff.userName, handOff.sessionId, handOff.serverVersion,
                         protocolVersion, handOff.proxyInfo.nProxyType});
        const int32_t result = startResult;
        scheduleAfter(kest::service::kCommandPortPause, [done, result] {
            kest::service::TunnelStartResult outcome;
            outcome.nResult = result;
            done(outcome);
        });
    }
    void stop() override { events.push_back("stop"); }
    void forgetCredentials() override { events.push_back("forget"); }
};

class RulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        kest::platform::dispatch::SetQueues(&queues_);
        char tmpl[] = "/tmp/kest-rules-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder_ = tmpl;
        defaults_ = std::make_unique<kest::platform::Defaults>(folder_ + "/defaults.plist");
        store_ = std::make_unique<kest::config::SettingsStore>(*defaults_, credentials_);
        engine_ = std::make_unique<LoginEngine>(prompts_, gateway_, *store_, tunnel_);
        prompts_.engine = engine_.get();
        gateway_.account("alice", {.password = "alice-pass"});
    }
    void TearDown() override {
        engine_.reset();
        kest::platform::dispatch::SetQueues(nullptr);
        std::string cmd = "rm -rf '" + folder_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }

    void addProfile(const std::string& name, const std::string& method,
                    const std::vector<std::pair<std::string, std::string>>& lines) {
        kest::config::ConnectionProfile profile;
        profile[kest::config::kConnectionName] = kest::platform::PlistValue(name);
        profile[kest::config::kOverTime] = kest::platform::PlistValue(std::string("2"));
        profile[kest::config::kConnectionType] = kest::platform::PlistValue(std::string("userItem"));
        profile[kest::config::kConnectionMethods] = kest::platform::PlistValue(method);
        kest::platform::PlistValue::Array entries;
        for (const auto& [ip, port] : lines) entries.emplace_back(kest::config::MakeAddressEntry(ip, port));
        profile[kest::config::kAddressAndPort] = kest::platform::PlistValue(entries);
        kest::config::StoreResult stored = store_->storeProfile(profile);
        ASSERT_TRUE(stored.ok) << stored.detail;
    }
    void fillForm(const std::string& profile, const std::string& user = "alice",
                  const std::string& password = "alice-pass") {
        prompts_.form = LoginForm{.connectionName = profile, .userName = user, .password = password};
    }
    // Runs the main queue (and the clock of the hand-off's wait) until one
    // more attempt ended; false when none does.
    bool runUntilFinished(size_t before) {
        for (int round = 0; round < 100 && prompts_.results.size() == before; ++round)
            if (queues_.runMain() == 0) queues_.advance(kest::service::kCommandPortPause);
        return prompts_.results.size() > before;
    }
    AttemptResult connect() {
        const size_t before = prompts_.results.size();
        EXPECT_EQ(engine_->ConnectClicked(), kEngineStarted);
        EXPECT_TRUE(runUntilFinished(before));
        return prompts_.results.size() > before ? prompts_.results.back() : AttemptResult{};
    }
    // The gateway calls that carried credentials.
    std::vector<std::string> logins() const { return gateway_.callsOf("login-password"); }

    kest::platform::dispatch::ManualQueues queues_{true};
    std::string folder_;
    std::unique_ptr<kest::platform::Defaults> defaults_;
    kest::platform::MemoryCredentialStore credentials_;
    std::unique_ptr<kest::config::SettingsStore> store_;
    ScriptedGateway gateway_;
    ScriptedTunnel tunnel_;
    ScriptedPrompts prompts_;
    std::unique_ptr<LoginEngine> engine_;
};

// ---- Line choice ----------------------------------------------------------------

struct LineCase {
    const char* name;
    const char* method;  // "doubleItem": best line, "doubleCopyItem": backup
    bool userPicks;      // the best line is the user's choice
    // Connect time per line A, B, C; -1: dead.
    int32_t a, b, c;
    int pick;                   // the line the user picks (A = 0)
    const char* loginLine;      // where the credentials go
    std::vector<std::string> probes;  // the probe calls, in order
};

class LineChoiceTest : public RulesTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineChoiceTest, CredentialsGoToTheChosenLineOnly) {
    const LineCase& c = GetParam();
    const int32_t times[] = {c.a, c.b, c.c};
    const char* names[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    for (int i = 0; i < 3; ++i) {
        if (times[i] < 0)
            gateway_.deadLine(names[i], "443");
        else
            gateway_.answeringLine(names[i], "443", times[i]);
    }
    ASSERT_TRUE(store_->setBestConnection(c.userPicks).ok);
    addProfile("dual", c.method, {{"10.0.0.1", "443"}, {"10.0.0.2", "443"}, {"10.0.0.3", "443"}});
    fillForm("dual");
    if (c.userPicks) prompts_.pickLine = static_cast<size_t>(c.pick);

    EXPECT_EQ(connect().kind, AttemptResult::Kind::Connected);
    std::vector<std::string> probes = gateway_.callsOf("probe");
    for (const std::string& all : gateway_.callsOf("probe-all")) probes.push_back(all);
    EXPECT_EQ(probes, c.probes);
    EXPECT_EQ(logins(), (std::vector<std::string>{"login-password " + std::string(c.loginLine) +
                                                  ":443 alice take-over=0 code= challenge="}));
    EXPECT_EQ(engine_->attemptValues().vpnaddr, c.loginLine);
}

const std::vector<std::string> kProbeAll{"probe-all 10.0.0.1:443 10.0.0.2:443 10.0.0.3:443"};

INSTANTIATE_TEST_SUITE_P(
    Strategies, LineChoiceTest,
    ::testing::Values(
        LineCase{"FastestAnsweringLine", "doubleItem", false, 30, 10, -1, 0, "10.0.0.2", kProbeAll},
        LineCase{"EqualTimesGoToTheLaterLine", "doubleItem", false, 10, 10, -1, 0, "10.0.0.2", kProbeAll},
        LineCase{"UserPicksASlowerLine", "doubleItem", true, 5, 40, -1, 1, "10.0.0.2", kProbeAll},
        LineCase{"BackupStopsAtTheFirstAnsweringLine", "doubleCopyItem", false, -1, 20, 5, 0, "10.0.0.2",
                 {"probe 10.0.0.1:443", "probe 10.0.0.2:443"}}),
    [](const ::testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

// A dual-line profile whose lines are all dead, after an attempt that reached
// another gateway: nothing may go to that earlier line. Each strategy runs in
// a fresh engine and gateway.
class DeadLinesTest : public RulesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeadLinesTest, NoAnsweringLineNeverUsesAnEarlierAttemptsLine) {
    gateway_.answeringLine("10.9.9.9", "443", 3);
    gateway_.deadLine("10.0.0.1", "443");
    gateway_.deadLine("10.0.0.2", "443");
    addProfile("office", "singleItem", {{"10.9.9.9", "443"}});
    addProfile("dead", GetParam(), {{"10.0.0.1", "443"}, {"10.0.0.2", "443"}});
    fillForm("office", "alice", "wrong");
    EXPECT_EQ(connect().kind, AttemptResult::Kind::Failed);
    ASSERT_EQ(engine_->attemptValues().vpnaddr, "10.9.9.9");
    const size_t before = gateway_.calls().size();

    fillForm("dead");
    const AttemptResult result = connect();
    EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
    const std::vector<std::string> calls = gateway_.calls();
    for (size_t i = before; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].find("10.9.9.9"), std::string::npos) << "sent to the earlier line: " << calls[i];
    EXPECT_EQ(logins().size(), 1u);  // the first attempt's only
    EXPECT_EQ(engine_->attemptValues().vpnaddr, "");
    EXPECT_EQ(engine_->attemptValues().connTime, -1);
    EXPECT_TRUE(tunnel_.taken.empty());
}

INSTANTIATE_TEST_SUITE_P(Strategies, DeadLinesTest, ::testing::Values("doubleItem", "doubleCopyItem"));

TEST_F(RulesTest, AListLeftOpenNeverStartsALoginAfterANewerConnect) {
    gateway_.answeringLine("10.0.0.1", "443", 4);
    gateway_.answeringLine("10.0.0.2", "443", 9);
    ASSERT_TRUE(store_->setBestConnection(true).ok);
    addProfile("dual", "doubleItem", {{"10.0.0.1", "443"}, {"10.0.0.2", "443"}});
    addProfile("single", "singleItem", {{"10.0.0.2", "443"}});
    fillForm("dual");
    ASSERT_EQ(engine_->ConnectClicked(), kEngineStarted);
    queues_.runMain();
    ASSERT_EQ(prompts_.lineLists.size(), 1u);
    EXPECT_FALSE(engine_->attemptRunning());

    fillForm("single");
    EXPECT_EQ(connect().kind, AttemptResult::Kind::Connected);
    EXPECT_EQ(engine_->continueWithChosenLine("10.0.0.1:443"), kEngineNotStarted);
    queues_.runMain();
    EXPECT_EQ(logins().size(), 1u);
    EXPECT_EQ(tunnel_.taken.size(), 1u);
}

// ---- Cancel ----------------------------------------------------------------------

struct CancelCase {
    const char* name;
    const char* method;    // the profile's line method
    bool graphicCode;      // the gateway wants a graphic code
    bool firstLineDead;
    const char* cancelIn;  // the gateway call during which the user cancels
    bool loggedIn;         // the login in flight was granted: a logout is all that follows
};

class CancelBoundaryTest : public RulesTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelBoundaryTest, StopsAtTheNextBoundaryAndGivesBackAGrantedSession) {
    const CancelCase& c = GetParam();
    if (c.firstLineDead)
        gateway_.deadLine("10.0.0.1", "443");
    else
        gateway_.answeringLine("10.0.0.1", "443", 7);
    gateway_.answeringLine("10.0.0.2", "443", 9);
    if (c.graphicCode) {
        gateway_.requireGraphicCode("x7k", {1, 2, 3});
        prompts_.graphicAnswers.push_back({true, "x7k"});
    }
    addProfile("office", c.method, {{"10.0.0.1", "443"}, {"10.0.0.2", "443"}});
    fillForm("office");
    bool cancelTaken = false;
    size_t cancelAt = 0;
    gateway_.duringCall = [&](const std::string& call) {
        if (cancelTaken || call.rfind(c.cancelIn, 0) != 0) return;
        cancelTaken = engine_->cancelAttempt();
        cancelAt = gateway_.calls().size();
    };

    const AttemptResult result = connect();
    ASSERT_TRUE(cancelTaken);
    EXPECT_EQ(result.kind, AttemptResult::Kind::Cancelled);
    ASSERT_EQ(prompts_.results.size(), 1u);
    ASSERT_FALSE(prompts_.infos.empty());
    EXPECT_EQ(prompts_.infos.back().first, L("LoginWnd_AttemptCancelled"));
    const std::vector<std::string> calls = gateway_.calls();
    const std::vector<std::string> after(calls.begin() + static_cast<long>(cancelAt), calls.end());
    if (c.loggedIn)
        EXPECT_EQ(after, (std::vector<std::string>{"logout 10.0.0.1:443"}));
    else
        EXPECT_TRUE(after.empty()) << after.front();
    EXPECT_EQ(gateway_.liveSessions(), 0u);
    EXPECT_TRUE(tunnel_.taken.empty());
    EXPECT_FALSE(prompts_.busy);
    EXPECT_FALSE(engine_->attemptRunning());
    EXPECT_FALSE(engine_->cancelAttempt());
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, CancelBoundaryTest,
    ::testing::Values(CancelCase{"WhileBestLinesAreProbed", "doubleItem", false, false, "probe-all", false},
                      CancelCase{"BetweenBackupProbes", "doubleCopyItem", false, true, "probe 10.0.0.1", false},
                      CancelCase{"AfterTheAnsweringBackupProbe", "doubleCopyItem", false, false, "probe 10.0.0.1",
                                 false},
                      CancelCase{"DuringTheParameterQuery", "singleItem", false, false, "parameters", false},
                      CancelCase{"WhileTheGraphicCodeIsFetched", "singleItem", true, false, "graphic", false},
                      CancelCase{"DuringAGrantedLogin", "singleItem", false, false, "login-password", true}),
    [](const ::testing::TestParamInfo<CancelCase>& p) { return std::string(p.param.name); });

TEST_F(RulesTest, ACancelDuringARefusedLoginLogsNothingOut) {
    gateway_.answeringLine("10.0.0.1", "443", 7);
    addProfile("office", "singleItem", {{"10.0.0.1", "443"}});
    fillForm("office", "alice", "wrong");
    gateway_.duringCall = [&](const std::string& call) {
        if (call.rfind("login-password", 0) == 0) engine_->cancelAttempt();
    };
    EXPECT_EQ(connect().kind, AttemptResult::Kind::Cancelled);
    EXPECT_TRUE(gateway_.callsOf("logout").empty());
    EXPECT_TRUE(prompts_.errors.empty());  // the refusal is not shown after a cancel
}

TEST_F(RulesTest, NoCancelOnceTheSessionIsBeingHandedOver) {
    gateway_.answeringLine("10.0.0.1", "443", 7);
    addProfile("office", "singleItem", {{"10.0.0.1", "443"}});
    fillForm("office");
    ASSERT_EQ(engine_->ConnectClicked(), kEngineStarted);
    for (int round = 0; round < 10 && tunnel_.taken.empty(); ++round) queues_.runMain();
    ASSERT_EQ(tunnel_.taken.size(), 1u);
    EXPECT_TRUE(engine_->attemptRunning());
    EXPECT_FALSE(engine_->cancelAttempt());
    ASSERT_TRUE(runUntilFinished(0));
    EXPECT_EQ(prompts_.results.back().kind, AttemptResult::Kind::Connected);
    EXPECT_EQ(gateway_.liveSessions(), 1u);
}

// ---- Outcomes of the login --------------------------------------------------------

TEST_F(RulesTest, ASessionElsewhereIsTakenOverOnceWithoutAsking) {
    gateway_.answeringLine("10.0.0.1", "443", 7);
    gateway_.account("alice", {.password = "alice-pass", .sessionElsewhere = true});
    addProfile("office", "singleItem", {{"10.0.0.1", "443"}});
    fillForm("office");
    EXPECT_EQ(connect().kind, AttemptResult::Kind::Connected);
    EXPECT_EQ(logins(), (std::vector<std::string>{"login-password 10.0.0.1:443 alice take-over=0 code= challenge=",
                                                  "login-password 10.0.0.1:443 alice take-over=1 code= challenge="}));
    EXPECT_TRUE(gateway_.sessionElsewhereEnded("alice"));
    EXPECT_TRUE(prompts_.challenges.empty());
}

TEST_F(RulesTest, ACancelDuringTheTakeOverGivesItsSessionBack) {
    gateway_.answeringLine("10.0.0.1", "443", 7);
    gateway_.account("alice", {.password = "alice-pass", .sessionElsewhere = true});
    addProfile("office", "singleItem", {{"10.0.0.1", "443"}});
    fillForm("office");
    gateway_.duringCall = [&](const std::string& call) {
        if (call.find("take-over=1") != std::string::npos) engine_->cancelAttempt();
    };
    EXPECT_EQ(connect().kind, AttemptResult::Kind::Cancelled);
    EXPECT_EQ(gateway_.callsOf("logout"), (std::vector<std::string>{"logout 10.0.0.1:443"}));
    EXPECT_EQ(gateway_.liveSessions(), 0u);
    EXPECT_TRUE(tunnel_.taken.empty());
}

TEST_F(RulesTest, AForcedPasswordChangeOpensTheDialogForTheChosenLine) {
    gateway_.deadLine("10.0.0.1", "443");
    gateway_.answeringLine("10.0.0.2", "8443", 7);
    gateway_.account("alice", {.password = "alice-pass", .passwordChange = kGwPasswordChangeFirst + 1});
    addProfile("office", "doubleCopyItem", {{"10.0.0.1", "443"}, {"10.0.0.2", "8443"}});
    fillForm("office");
    const AttemptResult result = connect();
    EXPECT_EQ(result.kind, AttemptResult::Kind::PasswordChange);
    EXPECT_EQ(result.code, kGwPasswordChangeFirst + 1);
    ASSERT_EQ(prompts_.passwordChanges.size(), 1u);
    EXPECT_EQ(prompts_.passwordChanges[0].zentaddr, "10.0.0.2");
    EXPECT_EQ(prompts_.passwordChanges[0].zentport, 8443);
    EXPECT_EQ(prompts_.passwordChanges[0].username, "alice");
    EXPECT_TRUE(prompts_.passwordChanges[0].hide);
    EXPECT_TRUE(prompts_.errors.empty());
    EXPECT_TRUE(tunnel_.taken.empty());
    EXPECT_EQ(gateway_.liveSessions(), 0u);
}

TEST_F(RulesTest, AChallengeIsAskedOnceAndAWrongAnswerEndsTheAttempt) {
    gateway_.answeringLine("10.0.0.1", "443", 7);
    gateway_.account("alice", {.password = "alice-pass", .challengeAnswer = "424242"});
    addProfile("office", "singleItem", {{"10.0.0.1", "443"}});
    fillForm("office");
    prompts_.challengeAnswers.push_back(std::string("000000"));
    AttemptResult result = connect();
    EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
    EXPECT_EQ(result.code, ScriptedGateway::kRefused);
    EXPECT_EQ(prompts_.challenges.size(), 1u);

    prompts_.challengeAnswers.push_back(std::string("424242"));
    result = connect();
    EXPECT_EQ(result.kind, AttemptResult::Kind::Connected);
    EXPECT_EQ(prompts_.challenges.size(), 2u);
    EXPECT_EQ(prompts_.challenges[1].code, kKestChallengeNeeded);
    EXPECT_EQ(logins().back(), "login-password 10.0.0.1:443 alice take-over=0 code= challenge=424242");
}

// ---- Hand-off --------------------------------------------------------------------

TEST_F(RulesTest, TheHandOffCarriesTheGrantedSessionOfTheChosenLine) {
    gateway_.answeringLine("10.0.0.1", "443", 30);
    gateway_.answeringLine("10.0.0.2", "8443", 6);
    addProfile("office", "doubleItem", {{"10.0.0.1", "443"}, {"10.0.0.2", "8443"}});
    fillForm("office");
    const AttemptResult result = connect();
    EXPECT_EQ(result.kind, AttemptResult::Kind::Connected);
    EXPECT_EQ(result.statusMessage, "10.0.0.2port8443");
    ASSERT_EQ(tunnel_.taken.size(), 1u);
    const ScriptedTunnel::Taken& taken = tunnel_.taken[0];
    EXPECT_EQ(taken.address, "10.0.0.2");
    EXPECT_EQ(taken.port, 8443);
    EXPECT_EQ(taken.userName, "alice");
    EXPECT_EQ(taken.sessionId, gateway_.sessionId());
    EXPECT_FALSE(taken.sessionId.empty());
    EXPECT_EQ(taken.serverVersion, gateway_.serverVersion());
    EXPECT_EQ(taken.protocolVersion, gateway_.protocolVersion());
    EXPECT_EQ(tunnel_.events, (std::vector<std::string>{"start"}));
    EXPECT_FALSE(prompts_.busy);
}

TEST_F(RulesTest, AHandOffNoServiceTakesIsUndone) {
    gateway_.answeringLine("10.0.0.1", "443", 7);
    addProfile("office", "singleItem", {{"10.0.0.1", "443"}});
    fillForm("office");
    tunnel_.startResult = kest::service::kTunnelServiceSilent;
    const AttemptResult result = connect();
    EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
    EXPECT_EQ(result.code, kest::service::kTunnelServiceSilent);
    EXPECT_EQ(tunnel_.events, (std::vector<std::string>{"start", "stop", "forget"}));
    EXPECT_EQ(gateway_.callsOf("logout"), (std::vector<std::string>{"logout 10.0.0.1:443"}));
    EXPECT_EQ(gateway_.liveSessions(), 0u);
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_EQ(prompts_.errors[0].first, kest::service::kTunnelServiceSilent);
}

TEST_F(RulesTest, WithoutATunnelServiceNothingReachesTheGateway) {
    gateway_.answeringLine("10.0.0.1", "443", 7);
    addProfile("office", "singleItem", {{"10.0.0.1", "443"}});
    fillForm("office");
    tunnel_.listening = false;
    const AttemptResult result = connect();
    EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
    EXPECT_EQ(result.code, kest::service::kTunnelServiceMissing);
    EXPECT_TRUE(gateway_.calls().empty());
}

// ---- Forgotten password ------------------------------------------------------------

TEST_F(RulesTest, ForgottenPasswordGoesToTheProfilesFirstLine) {
    gateway_.answeringLine("10.0.0.1", "443", 7);
    gateway_.requireGraphicCode("q9", {9});
    gateway_.forgottenPasswordReceiver("a***@example.org");
    addProfile("office", "doubleItem", {{"10.0.0.1", "443"}, {"10.0.0.2", "443"}});
    fillForm("office");
    prompts_.forgottenAnswers.push_back({"alice", "q9", false});
    ASSERT_EQ(engine_->ForgetPasswordClick(), kEngineStarted);
    ASSERT_TRUE(runUntilFinished(0));
    EXPECT_EQ(prompts_.results.back().kind, AttemptResult::Kind::PasswordSent);
    EXPECT_EQ(gateway_.calls(), (std::vector<std::string>{"graphic 10.0.0.1:443", "forgotten 10.0.0.1:443 alice code=q9"}));
    ASSERT_EQ(prompts_.infos.size(), 1u);
    EXPECT_NE(prompts_.infos[0].first.find("a***@example.org"), std::string::npos);
    EXPECT_FALSE(engine_->attemptRunning());
}

}  // namespace
}  // namespace enginetest
