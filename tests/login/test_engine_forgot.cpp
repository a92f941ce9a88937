// SPDX-License-Identifier: Apache-2.0
// The forgotten-password request.
#include "EngineTestKit.h"
#include "platform/Localization.h"
#include "service/messages/Messages.h"

namespace enginetest {
namespace {

using kest::platform::L;

class ForgotTest : public EngineTest {
protected:
    // Runs the request to its end; the flow's result.
    AttemptResult forgot() {
        int32_t started = engine_->ForgetPasswordClick();
        EXPECT_EQ(started, kEngineStarted);
        EXPECT_TRUE(runUntilFinished());
        return prompts_.results.empty() ? AttemptResult{} : prompts_.results.back();
    }
    size_t requests() const { return gateway_->requestsTo("/zent/find_pswd").size(); }
};

TEST_F(ForgotTest, ReceiverIsShownBetweenTheTwoTexts) {
    startGateway();
    addProfile("office", "userItem", "doubleItem", {{"127.0.0.1", gatewayPort()}, {"10.0.0.1", "443"}});
    fillForm("office", "", "");
    prompts_.graphicReloads = 1;
    prompts_.forgottenAnswers = {{"alice", "4725"}};
    AttemptResult result = forgot();
    EXPECT_EQ(result.kind, AttemptResult::Kind::PasswordSent);
    ASSERT_EQ(prompts_.infos.size(), 1u);
    const std::string message = prompts_.infos[0].first;
    EXPECT_EQ(message.rfind(L("ForgetPasswordWarning1"), 0), 0u);
    EXPECT_NE(message.find("alice@example.com"), std::string::npos);
    EXPECT_EQ(message.substr(message.size() - L("ForgetPasswordWarning2").size()), L("ForgetPasswordWarning2"));
    // The image was shown and reloaded once; the first line became the gateway.
    ASSERT_EQ(prompts_.graphicImages.size(), 1u);
    EXPECT_EQ(prompts_.graphicImages[0].size(), 2u);
    EXPECT_FALSE(prompts_.graphicImages[0][1].empty());
    EXPECT_EQ(engine_->attemptValues().vpnPort, gatewayPort());
    EXPECT_EQ(prompts_.busyOn + prompts_.busyOff, 0);  // the busy state is left alone
}

TEST_F(ForgotTest, NothingIsSentWithoutAProfileNameOrACode) {
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    fillForm("", "", "");
    EXPECT_EQ(engine_->ForgetPasswordClick(), kEngineNotStarted);
    ASSERT_EQ(prompts_.infos.size(), 1u);
    EXPECT_EQ(prompts_.infos[0].first, L("ForgetPasswordWarning"));
    EXPECT_EQ(gateway().connectionCount(), 0u);

    fillForm("office", "", "");
    prompts_.forgottenAnswers = {{"alice", ""}};
    EXPECT_EQ(forgot().kind, AttemptResult::Kind::Failed);
    EXPECT_EQ(prompts_.infos.back().first, L("ForgetPasswordError"));
    EXPECT_EQ(requests(), 0u);
}

TEST_F(ForgotTest, CancellingThePromptEndsQuietly) {
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    fillForm("office", "", "");
    prompts_.forgottenAnswers = {{"alice", "4725", true}};
    EXPECT_EQ(forgot().kind, AttemptResult::Kind::Cancelled);
    EXPECT_TRUE(prompts_.infos.empty());
    EXPECT_TRUE(prompts_.errors.empty());
    EXPECT_EQ(requests(), 0u);
}

TEST_F(ForgotTest, RefusalsAreReportedByCode) {
    kest::testbed::Scenario scenario;
    scenario.forgotPasswordRefusal = -40002;
    startGateway(scenario);
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});

    const struct {
        const char* profile;
        ForgottenPasswordAnswer answer;
    } cases[] = {
        {"office", {"alice", "4725"}},    // the gateway refuses
        {"office", {"", "4725"}},         // no user name: the facade's argument error
        {"typed-by-hand", {"alice", "4725"}},  // no such profile: no gateway
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile + std::string("/") + c.answer.userName);
        prompts_ = ScriptedPrompts{};
        fillForm(c.profile, "", "");
        prompts_.forgottenAnswers = {c.answer};
        AttemptResult result = forgot();
        EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
        ASSERT_EQ(prompts_.errors.size(), 1u);
        EXPECT_EQ(prompts_.errors[0].first, result.code);
        EXPECT_EQ(prompts_.errors[0].second, GetErrMsg(result.code));
        EXPECT_TRUE(prompts_.infos.empty());
    }
    EXPECT_EQ(prompts_.graphicImages[0][0].size(), 0u);  // no gateway, no image
}

}  // namespace
}  // namespace enginetest
