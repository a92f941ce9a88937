// SPDX-License-Identifier: Apache-2.0
// The user of the engine tests: answers the engine's questions from queues
// and records every call in order.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "login/LoginEngine.h"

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

}  // namespace enginetest
