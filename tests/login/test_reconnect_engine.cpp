// SPDX-License-Identifier: Apache-2.0
// The reconnect through the real login engine against the test gateway: the
// user's own login first (with the scripted user), then the tunnel drops and
// the reconnector logs in again with what is stored. What the gateway
// received (logins, logouts, challenge answers) and what the front end was
// told are compared per case. The policy's clock and the dispatch timers move
// together, on the test's word only.
#include <algorithm>

#include "EngineTestKit.h"
#include "login/Reconnector.h"

namespace enginetest {
namespace {

namespace code = kest::testbed::code;

class StepClock : public ReconnectClock {
public:
    ReconnectTime now() const override { return t; }
    ReconnectTime t{std::chrono::hours(1000)};
};

class ReconnectEngineTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        ReconnectFrontEnd frontEnd;
        frontEnd.notify = [this](const ReconnectNotice& n) { notices.push_back(n.kind); };
        frontEnd.stopped = [this](const ReconnectStatus& s) { stops.push_back(s); };
        frontEnd.reconnected = [this](const std::string& message) { reconnected.push_back(message); };
        reconnector_ = std::make_unique<Reconnector>(lib_, *store_, clock_, ReconnectSettings{.enabled = true},
                                                     std::move(frontEnd));
    }
    void TearDown() override {
        reconnector_.reset();
        EngineTest::TearDown();
    }

    size_t passwordLogins() const {
        return gateway_->requestsTo("/zent/login/user_pswd").size() +
               gateway_->requestsTo("/zent/login/user_pswd_r").size();
    }
    size_t requestsCarrying(const std::string& text) const {
        auto all = gateway_->requests();
        return std::count_if(all.begin(), all.end(),
                             [&](const kest::testbed::RecordedRequest& r) { return r.raw.find(text) != std::string::npos; });
    }

    // The user's own login, remembering the password.
    void userLogin() {
        addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
        fillForm("office", "alice", "alice-pass", true);
        AttemptResult result = connect();
        ASSERT_EQ(result.kind, AttemptResult::Kind::Connected);
        reconnector_->sessionStarted("office", result.statusMessage);
        gateway().clearRecords();
    }

    // Runs queued work; moves both clocks on when nothing is left to run,
    // until done() or the bound of virtual time.
    void runUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(900)) {
        const auto step = std::chrono::milliseconds(200);
        for (auto spent = std::chrono::milliseconds(0); !done() && spent < bound;) {
            queues_.waitBackground();
            const size_t ran = queues_.runMain();
            answerStartRequests();
            if (ran == 0 && !done()) {
                clock_.t += step;
                queues_.advance(step);
                spent += step;
            }
        }
    }
    ReconnectPhase phase() const { return reconnector_->status().phase; }
    bool settled() const { return phase() == ReconnectPhase::Connected || phase() == ReconnectPhase::Stopped; }

    StepClock clock_;
    std::unique_ptr<Reconnector> reconnector_;
    std::vector<NoticeKind> notices;
    std::vector<ReconnectStatus> stops;
    std::vector<std::string> reconnected;
};

TEST_F(ReconnectEngineTest, GatewayAnswers) {
    const struct {
        const char* name;
        std::function<void(kest::testbed::Scenario&)> afterUserLogin;
        ReconnectPhase phase;
        StopReason reason;
        UserNeed need;
        size_t logins;  // password logins at the gateway after the drop
        NoticeKind last;
    } cases[] = {
        {"success", [](kest::testbed::Scenario&) {}, ReconnectPhase::Connected, StopReason::None, UserNeed::None, 1,
         NoticeKind::Reconnected},
        {"refused", [](kest::testbed::Scenario& s) { s.accounts[0].password = "changed"; }, ReconnectPhase::Stopped,
         StopReason::Refused, UserNeed::None, 1, NoticeKind::Refused},
        {"expired", [](kest::testbed::Scenario& s) { s.forcedLoginRefusal = code::kSessionInvalid; },
         ReconnectPhase::Stopped, StopReason::Expired, UserNeed::None, 1, NoticeKind::Expired},
        // The engine of the windows takes another session over with a second
        // login; the reconnect leaves that to the user: one login only.
        {"take-over", [](kest::testbed::Scenario& s) { s.forcedLoginRefusal = code::kExistingSession; },
         ReconnectPhase::Stopped, StopReason::UserNeeded, UserNeed::TakeOver, 1, NoticeKind::UserNeeded},
        {"challenge", [](kest::testbed::Scenario& s) { s.challenge = kest::testbed::ChallengeKind::Radius; },
         ReconnectPhase::Stopped, StopReason::UserNeeded, UserNeed::Challenge, 1, NoticeKind::UserNeeded},
        {"graphic code", [](kest::testbed::Scenario& s) { s.gidMode = kest::testbed::GidMode::On; },
         ReconnectPhase::Stopped, StopReason::UserNeeded, UserNeed::GraphicCode, 0, NoticeKind::UserNeeded},
        {"password change", [](kest::testbed::Scenario& s) { s.forcedLoginRefusal = code::kMustChangePassword; },
         ReconnectPhase::Stopped, StopReason::UserNeeded, UserNeed::PasswordChange, 1, NoticeKind::UserNeeded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        stops.clear();
        startGateway();
        userLogin();
        if (HasFatalFailure()) return;
        gateway().update(c.afterUserLogin);

        reconnector_->tunnelDropped(DropCause::TunnelDropped);
        runUntil([&] { return settled(); });
        EXPECT_EQ(phase(), c.phase);
        EXPECT_EQ(reconnector_->status().stopReason, c.reason);
        EXPECT_EQ(reconnector_->status().need, c.need);
        // The dropped session went first, then one login and no more.
        EXPECT_EQ(gateway().logoutCount(), 1u);
        EXPECT_EQ(passwordLogins(), c.logins);
        EXPECT_EQ(gateway().liveSessionCount(), c.phase == ReconnectPhase::Connected ? 1u : 0u);
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices.front(), NoticeKind::Lost);
        EXPECT_EQ(notices.back(), c.last);
        EXPECT_EQ(stops.size(), c.phase == ReconnectPhase::Stopped ? 1u : 0u);
        // Nothing silent ever follows a stop.
        const size_t before = gateway().requests().size();
        runUntil([] { return false; }, std::chrono::seconds(600));
        EXPECT_EQ(gateway().requests().size(), before);
        reconnector_->policy().userDisconnected();
        lib_.LogOutVPN("", 0);
        gateway_->stop();
    }
}

TEST_F(ReconnectEngineTest, AChallengeAnswerTypedOnceIsNeverSentAgain) {
    kest::testbed::Scenario scenario;
    scenario.challenge = kest::testbed::ChallengeKind::Radius;
    scenario.challengeAnswer = "918273";
    startGateway(scenario);
    prompts_.challengeAnswers = {"918273"};
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    fillForm("office", "alice", "alice-pass", true);
    AttemptResult result = connect();
    ASSERT_EQ(result.kind, AttemptResult::Kind::Connected);
    ASSERT_EQ(requestsCarrying("918273"), 1u);
    reconnector_->sessionStarted("office", result.statusMessage);

    reconnector_->tunnelDropped(DropCause::TunnelDropped);
    runUntil([&] { return settled(); });
    EXPECT_EQ(reconnector_->status().need, UserNeed::Challenge);
    EXPECT_EQ(requestsCarrying("918273"), 1u);
    EXPECT_EQ(prompts_.challenges.size(), 1u);  // the user's prompt was not shown again either
}

TEST_F(ReconnectEngineTest, UnreachableForAWhileThenBack) {
    startGateway();
    userLogin();
    if (HasFatalFailure()) return;
    kest::testbed::Scenario same = gateway().scenario();
    same.port = gateway().port();
    gateway_->stop();

    reconnector_->tunnelDropped(DropCause::TunnelDropped);
    // Attempts at 0, 2 and 6 s find nobody; the gateway is back before the
    // fourth, 8 s later.
    runUntil([&] { return reconnector_->status().attempt == 4 && phase() == ReconnectPhase::Waiting; });
    ASSERT_EQ(phase(), ReconnectPhase::Waiting);
    gateway_ = std::make_unique<kest::testbed::TestGateway>(same);
    ASSERT_EQ(gateway_->start(), 0) << gateway_->lastError();
    runUntil([&] { return settled(); });
    EXPECT_EQ(phase(), ReconnectPhase::Connected);
    EXPECT_EQ(passwordLogins(), 1u);
    EXPECT_EQ(gateway().liveSessionCount(), 1u);
    // The logout of the dropped session was still owed: it came first.
    ASSERT_EQ(gateway().logoutCount(), 1u);
    EXPECT_EQ(gateway().requests().front().path, "/zent/login/logout");
    ASSERT_EQ(reconnected.size(), 1u);
}

TEST_F(ReconnectEngineTest, NoRememberedPasswordAsksTheUserWithoutAWordToTheGateway) {
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    fillForm("office", "alice", "alice-pass", false);
    AttemptResult result = connect();
    ASSERT_EQ(result.kind, AttemptResult::Kind::Connected);
    reconnector_->sessionStarted("office", result.statusMessage);
    gateway().clearRecords();

    reconnector_->tunnelDropped(DropCause::TunnelDropped);
    runUntil([&] { return settled(); });
    EXPECT_EQ(reconnector_->status().need, UserNeed::Password);
    EXPECT_EQ(passwordLogins(), 0u);
}

TEST_F(ReconnectEngineTest, DisconnectDuringTheBackOffCancelsEverything) {
    startGateway();
    userLogin();
    if (HasFatalFailure()) return;
    gateway().update([](kest::testbed::Scenario& s) { s.forcedLoginRefusal = code::kExistingSession; });
    kest::testbed::Scenario same = gateway().scenario();
    same.port = gateway().port();
    gateway_->stop();
    reconnector_->tunnelDropped(DropCause::TunnelDropped);
    runUntil([&] { return phase() == ReconnectPhase::Waiting; });
    reconnector_->policy().userDisconnected();
    gateway_ = std::make_unique<kest::testbed::TestGateway>(same);
    ASSERT_EQ(gateway_->start(), 0);
    runUntil([] { return false; }, std::chrono::seconds(600));
    EXPECT_EQ(phase(), ReconnectPhase::Idle);
    EXPECT_TRUE(gateway().requests().empty());
}

}  // namespace
}  // namespace enginetest
