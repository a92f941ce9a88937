// SPDX-License-Identifier: Apache-2.0
// Cancelling a login attempt: it stops at the next step boundary, says so
// once, sends nothing more, and gives back a session the gateway granted while
// the cancel was pending. Each test cancels from inside a call the engine
// makes on the main thread, so the cancel falls exactly between two stages.
#include "EngineTestKit.h"
#include "platform/Localization.h"

namespace enginetest {
namespace {

using kest::platform::L;

// Cancels in the proxy credentials question (before the line selection
// starts) or while the form is read for the Nth time (1: Connect, 2: the
// login step right before the login call).
class CancellingPrompts : public ScriptedPrompts {
public:
    ProxyCredentials askProxyCredentials(const ProxyCredentialsRequest& request) override {
        if (cancelOnProxyQuestion) cancelTaken = engine->cancelAttempt();
        return ScriptedPrompts::askProxyCredentials(request);
    }
    LoginForm readForm() override {
        if (++formReads == cancelOnFormRead) cancelTaken = engine->cancelAttempt();
        return ScriptedPrompts::readForm();
    }
    bool cancelOnProxyQuestion = false;
    int cancelOnFormRead = 0;
    int formReads = 0;
    bool cancelTaken = false;
};

class CancelTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        cancelling_ = std::make_unique<LoginEngine>(prompts, lib_, *store_);
        prompts.engine = cancelling_.get();
    }
    void TearDown() override {
        cancelling_.reset();
        EngineTest::TearDown();
    }
    bool run() {
        for (int round = 0; round < 500 && prompts.results.empty(); ++round) {
            queues_.waitBackground();
            queues_.runMain();
        }
        return !prompts.results.empty();
    }
    void expectCancelledOnce() {
        EXPECT_TRUE(prompts.cancelTaken);
        ASSERT_EQ(prompts.results.size(), 1u);
        EXPECT_EQ(prompts.results[0].kind, AttemptResult::Kind::Cancelled);
        ASSERT_EQ(prompts.infos.size(), 1u);
        EXPECT_EQ(prompts.infos[0].first, L("LoginWnd_AttemptCancelled"));
        EXPECT_TRUE(prompts.errors.empty());
        EXPECT_FALSE(prompts.busy);
        EXPECT_FALSE(cancelling_->attemptRunning());
        EXPECT_FALSE(cancelling_->cancelAttempt());  // nothing left to cancel
    }

    CancellingPrompts prompts;
    std::unique_ptr<LoginEngine> cancelling_;
};

TEST_F(CancelTest, ALoginGrantedWhileTheCancelWaitedIsLoggedOut) {
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    prompts.form = LoginForm{"office", "alice", "alice-pass", false};
    prompts.cancelOnFormRead = 2;
    ASSERT_EQ(cancelling_->ConnectClicked(), kEngineStarted);
    ASSERT_TRUE(run());
    expectCancelledOnce();
    // The gateway accepted the login, and got its session back.
    EXPECT_EQ(gateway().requestsTo("/zent/login/user_pswd").size(), 1u);
    EXPECT_EQ(gateway().logoutCount(), 1u);
    EXPECT_EQ(gateway().liveSessionCount(), 0u);
}

TEST_F(CancelTest, NoLineIsProbedAfterTheCancel) {
    startGateway();
    addProfile("backup", "userItem", "doubleCopyItem", {{"127.0.0.1", gatewayPort()}, {"127.0.0.1", gatewayPort()}});
    kest::platform::PlistValue::Dict proxy{{"state", kest::platform::PlistValue(std::string("YES"))},
                                     {"DelegateType", kest::platform::PlistValue(std::string("HTTPS"))},
                                     {"DelegateAddress", kest::platform::PlistValue(std::string("127.0.0.1"))},
                                     {"DelegatePort", kest::platform::PlistValue(gatewayPort())},
                                     {"UnknownDelegate", kest::platform::PlistValue(std::string("YES"))}};
    ASSERT_TRUE(store_->setDelegateSettings(proxy).ok);
    prompts.form = LoginForm{"backup", "alice", "alice-pass", false};
    prompts.cancelOnProxyQuestion = true;
    ASSERT_EQ(cancelling_->ConnectClicked(), kEngineStarted);
    ASSERT_TRUE(run());
    expectCancelledOnce();
    EXPECT_EQ(gateway().connectionCount(), 0u);
}

TEST_F(CancelTest, NothingToCancelWhenIdleOrAskingForAForgottenPassword) {
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    EXPECT_FALSE(cancelling_->cancelAttempt());
    prompts.form = LoginForm{"office", "", "", false};
    prompts.forgottenAnswers.push_back({"alice", ""});
    ASSERT_EQ(cancelling_->ForgetPasswordClick(), kEngineStarted);
    EXPECT_FALSE(cancelling_->cancelAttempt());
    ASSERT_TRUE(run());
    EXPECT_EQ(prompts.results.back().kind, AttemptResult::Kind::Failed);
}

}  // namespace
}  // namespace enginetest
