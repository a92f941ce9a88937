// SPDX-License-Identifier: Apache-2.0
// The silent login of a reconnect: the login engine's prompts answered from
// what is stored and nothing else. The form comes from the profile (its
// remembered user name and password, or its certificate and the
// certificate's stored password); every question only the user can answer (a
// one-time or dynamic code, a graphic code, taking over another session, a
// new password, the choice of a line, the proxy's credentials) is cancelled
// and recorded, so the reconnect stops and the user is asked instead. Nothing
// typed once is ever sent again.
#pragma once

#include <functional>
#include <string>

#include "login/LoginPrompts.h"
#include "login/ReconnectPolicy.h"

namespace kest::config {
class SettingsStore;
}

namespace kest::login {

struct ClassifiedAttempt {
    AttemptOutcome outcome = AttemptOutcome::Refused;
    UserNeed need = UserNeed::None;
    int32_t code = 0;
};

// What an engine attempt's end means for the reconnect. recorded: what the
// prompts had to cancel during the attempt.
ClassifiedAttempt ClassifyAttempt(const AttemptResult& result, UserNeed recorded);

class StoredLoginPrompts : public LoginPrompts {
public:
    using Finished = std::function<void(const AttemptResult& result, UserNeed recorded)>;
    // onFinished runs on the main queue after the attempt's end (never
    // inside the engine's call).
    StoredLoginPrompts(kest::config::SettingsStore& store, Finished onFinished);

    // Reads the profile's stored credentials for the next attempt. answers
    // what is missing for a silent login (None: it can go). previousLine is
    // the "ip:port" the dropped session used, taken again when the profile
    // lets the user choose the line.
    UserNeed load(const std::string& profileName, const std::string& previousLine);
    // Set by the owner so a line can be picked through the engine.
    void setLinePicker(std::function<void(const std::string& line)> pick, std::function<void()> abandon);

    UserNeed recorded() const { return recorded_; }
    // Forgets the stored password held for the attempt.
    void forget();

    LoginForm readForm() override { return form_; }
    void fillForm(const std::string&, const std::string&, const std::string&) override {}
    void setBusy(bool) override {}
    void showInformation(const std::string& message, const std::string& informative) override;
    void showError(int32_t code, const std::string& text) override;
    ProxyCredentials askProxyCredentials(const ProxyCredentialsRequest& request) override;
    std::optional<std::string> askChallenge(const ChallengeRequest& request) override;
    GraphicCodeAnswer askGraphicCode(const GraphicCodeRequest& request) override;
    ForgottenPasswordAnswer askForgottenPassword(const ForgottenPasswordRequest& request) override;
    void showLinePicker(const LineChoiceList& lines) override;
    void openPasswordChange(const PasswordChangeRequest& request) override;
    bool mayTakeOverSession() override;
    void attemptFinished(const AttemptResult& result) override;

private:
    void need(UserNeed what);

    kest::config::SettingsStore& store_;
    Finished onFinished_;
    std::function<void(const std::string&)> pick_;
    std::function<void()> abandon_;
    LoginForm form_;
    std::string previousLine_;
    UserNeed recorded_ = UserNeed::None;
};

}  // namespace kest::login
