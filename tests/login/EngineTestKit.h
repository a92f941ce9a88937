// SPDX-License-Identifier: Apache-2.0
// A login engine wired to the real facade, a real settings store over a
// temporary defaults file and an in-memory credential store, the in-process
// test gateway and deterministic dispatch queues; the user is a script.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/store/SettingsStore.h"
#include "gateway/KestVPNLib.h"
#include "login/LoginEngine.h"
#include "platform/CredentialStore.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "testbed/gateway/TestGateway.h"

namespace enginetest {

using namespace kest::login;

// Answers the engine's questions from queues and records every call in order.
class ScriptedPrompts : public LoginPrompts {
public:
    LoginForm form;
    std::vector<std::string> events;  // "busy 1", "info <message>|<informative>", "error <code>", ...

    std::deque<ProxyCredentials> proxyAnswers;
    std::deque<std::optional<std::string>> challengeAnswers;  // nullopt: Cancel
    std::deque<GraphicCodeAnswer> graphicAnswers;
    int graphicReloads = 0;  // how often the graphic prompt clicks the image before answering
    std::deque<ForgottenPasswordAnswer> forgottenAnswers;
    // Picks this line when the speed-test list is shown (through the engine).
    std::optional<size_t> pickLine;
    LoginEngine* engine = nullptr;

    std::vector<ChallengeRequest> challenges;
    std::vector<std::vector<std::vector<uint8_t>>> graphicImages;  // per prompt: first image, reloads
    std::vector<LineChoiceList> lineLists;
    std::vector<PasswordChangeRequest> passwordChanges;
    std::vector<std::pair<std::string, std::string>> infos;
    std::vector<std::pair<int32_t, std::string>> errors;
    std::vector<AttemptResult> results;
    int busyOn = 0, busyOff = 0;
    bool busy = false;

    LoginForm readForm() override { return form; }
    void fillForm(const std::string& name, const std::string& user, const std::string& password) override;
    void setBusy(bool on) override;
    void showProgress(AttemptStep step) override {
        if (step == AttemptStep::WaitingForTunnelService) events.push_back("progress waiting for the tunnel service");
    }
    void showInformation(const std::string& message, const std::string& informative) override;
    void showError(int32_t code, const std::string& text) override;
    ProxyCredentials askProxyCredentials(const ProxyCredentialsRequest& request) override;
    std::optional<std::string> askChallenge(const ChallengeRequest& request) override;
    GraphicCodeAnswer askGraphicCode(const GraphicCodeRequest& request) override;
    ForgottenPasswordAnswer askForgottenPassword(const ForgottenPasswordRequest& request) override;
    void showLinePicker(const LineChoiceList& lines) override;
    void openPasswordChange(const PasswordChangeRequest& request) override;
    void attemptFinished(const AttemptResult& result) override;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the test gateway with the scenario (called by tests that need
    // another scenario than the default before their first Connect).
    void startGateway(const kest::testbed::Scenario& scenario = kest::testbed::Scenario());
    std::string gatewayPort() const { return std::to_string(gateway_->port()); }

    // Stores a profile. lines: "ip" and "port" texts.
    void addProfile(const std::string& name, const std::string& type, const std::string& method,
                    const std::vector<std::pair<std::string, std::string>>& lines, const std::string& overTime = "2",
                    const std::string& certFile = "", const std::string& certPassword = "");
    // A port on loopback where nobody listens.
    static std::string DeadPort();

    void fillForm(const std::string& profile, const std::string& user, const std::string& password,
                  bool remember = false);
    // Runs queued work (and the virtual clock of the command-port wait) until
    // the engine reports the end of an attempt beyond the first `before`
    // results; false when it never does.
    bool runUntilFinished(size_t before);
    bool runUntilFinished() { return runUntilFinished(prompts_.results.size()); }
    // Connect and run to the end; the attempt's result.
    AttemptResult connect();

    kest::testbed::TestGateway& gateway() { return *gateway_; }

    // The tunnel service's launcher, played by the test: it listens on
    // 127.0.0.1:4444 from SetUp on and, for each start request, publishes
    // commandPort_ in the record as a freshly started service does.
    // runUntilFinished answers the requests; closeLauncher lets 4444 go (for
    // the real stand-in, or for a machine without a tunnel service).
    void answerStartRequests();
    void closeLauncher();
    int startRequests_ = 0;

    // Background work on real threads, as in the application; main-queue work
    // and timers only when the test runs them.
    kest::platform::dispatch::ManualQueues queues_{false};
    std::string folder_;
    std::unique_ptr<kest::platform::Defaults> defaults_;
    kest::platform::MemoryCredentialStore credentials_;
    std::unique_ptr<kest::config::SettingsStore> store_;
    std::unique_ptr<kest::testbed::TestGateway> gateway_;
    ScriptedPrompts prompts_;
    std::unique_ptr<LoginEngine> engine_;
    KestVPNLib& lib_ = KestVPNLib::sharedInstace();
    int commandSocket_ = -1;  // where the published command port leads
    uint16_t commandPort_ = 0;
    int launcherSocket_ = -1;
};

}  // namespace enginetest
