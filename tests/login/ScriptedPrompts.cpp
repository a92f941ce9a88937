// SPDX-License-Identifier: Apache-2.0
#include "ScriptedPrompts.h"

namespace enginetest {

void ScriptedPrompts::fillForm(const std::string& name, const std::string& user, const std::string& password) {
    events.push_back("fill " + name);
    form.connectionName = name;
    form.userName = user;
    form.password = password;
}

void ScriptedPrompts::setBusy(bool on) {
    events.push_back(on ? "busy 1" : "busy 0");
    (on ? busyOn : busyOff)++;
    busy = on;
}

void ScriptedPrompts::showInformation(const std::string& message, const std::string& informative) {
    events.push_back("info " + message + "|" + informative);
    infos.emplace_back(message, informative);
}

void ScriptedPrompts::showError(int32_t code, const std::string& text) {
    events.push_back("error " + std::to_string(code));
    errors.emplace_back(code, text);
}

ProxyCredentials ScriptedPrompts::askProxyCredentials(const ProxyCredentialsRequest&) {
    events.push_back(busy ? "proxy (busy)" : "proxy");
    ProxyCredentials answer;
    if (!proxyAnswers.empty()) {
        answer = proxyAnswers.front();
        proxyAnswers.pop_front();
    }
    return answer;
}

std::optional<std::string> ScriptedPrompts::askChallenge(const ChallengeRequest& request) {
    events.push_back("challenge " + std::to_string(request.code));
    challenges.push_back(request);
    std::optional<std::string> answer = std::string();
    if (!challengeAnswers.empty()) {
        answer = challengeAnswers.front();
        challengeAnswers.pop_front();
    }
    return answer;
}

GraphicCodeAnswer ScriptedPrompts::askGraphicCode(const GraphicCodeRequest& request) {
    events.push_back("graphic");
    std::vector<std::vector<uint8_t>> images{request.image};
    for (int i = 0; i < graphicReloads; ++i) images.push_back(request.reload());
    graphicImages.push_back(images);
    GraphicCodeAnswer answer;
    if (!graphicAnswers.empty()) {
        answer = graphicAnswers.front();
        graphicAnswers.pop_front();
    }
    return answer;
}

ForgottenPasswordAnswer ScriptedPrompts::askForgottenPassword(const ForgottenPasswordRequest& request) {
    events.push_back("forgotten");
    std::vector<std::vector<uint8_t>> images{request.image};
    for (int i = 0; i < graphicReloads; ++i) images.push_back(request.reload());
    graphicImages.push_back(images);
    ForgottenPasswordAnswer answer;
    if (!forgottenAnswers.empty()) {
        answer = forgottenAnswers.front();
        forgottenAnswers.pop_front();
    }
    return answer;
}

void ScriptedPrompts::showLinePicker(const LineChoiceList& lines) {
    events.push_back("lines");
    lineLists.push_back(lines);
    if (pickLine && engine) {
        size_t pick = *pickLine;
        pickLine.reset();
        engine->continueWithChosenLine(lines.addresses.at(pick));
    }
}

void ScriptedPrompts::openPasswordChange(const PasswordChangeRequest& request) {
    events.push_back("password-change");
    passwordChanges.push_back(request);
}

void ScriptedPrompts::attemptFinished(const AttemptResult& result) {
    events.push_back("finished " + std::to_string(static_cast<int>(result.kind)) + " " + std::to_string(result.code));
    results.push_back(result);
}

}  // namespace enginetest
