// SPDX-License-Identifier: Apache-2.0
// What an attempt reads and sends besides the gateway line: the form checks
// and the remembering at Connect, the proxy setting, the login's credentials
// and the login call of the profile's kind, the challenge question, and the
// form of the automatic connection.
#pragma once

#include <cstdint>
#include <string>

#include "common/WipeSecret.h"
#include "config/store/ConnectionProfile.h"
#include "gateway/Client.h"
#include "login/LoginEngine.h"
#include "login/LoginPrompts.h"

namespace kest::config {
class SettingsStore;
struct StoreResult;
}

namespace kest::login {

// What the login step read, kept for the take-over retry and the challenge
// answer, which repeat the call with the same arguments.
struct LoginInput {
    kest::config::AuthType kind = kest::config::AuthType::TwoFactor;
    std::string userName;
    std::string password;
    std::string certFile;
    std::string certPassword;
    ~LoginInput() {
        kest::common::WipeSecret(password);
        kest::common::WipeSecret(certPassword);
    }
};

// Profile name, user name and password typed; else the missing one is told.
bool CheckLoginForm(LoginPrompts& prompts, const LoginForm& form);
// Remembers (or forgets) the typed values for the profile; a store that
// cannot keep them is told, and the login goes on.
void RememberLoginValues(LoginPrompts& prompts, kest::config::SettingsStore& store, const LoginForm& form);

// Gives the gateway client the proxy of the settings, asking for its
// credentials when the settings say so.
enum class ProxyStep { Applied, Cancelled, Refused };
ProxyStep ApplyProxySetting(LoginPrompts& prompts, kest::config::SettingsStore& store,
                            kest::gateway::Client& gateway);

// The credentials of the login: typed ones, and the certificate of the
// profile named at Connect.
LoginInput ReadLoginInput(LoginPrompts& prompts, kest::config::SettingsStore& store, const std::string& profile);
// The login call of the input's kind to the attempt's line.
int32_t CallLogin(kest::gateway::Client& gateway, const AttemptValues& values, const LoginInput& input,
                  bool takeOver, const std::string& challenge);

// The question for a challenge code (RADIUS or SMS code, else the
// messenger's dynamic code) and the message for an empty answer.
struct ChallengeQuestion {
    ChallengeRequest request;
    std::string emptyAnswerMessage;
};
ChallengeQuestion ChallengeQuestionFor(int32_t code);

// Fills the form from the automatic-connection profile; false when there is
// nothing to connect, or its remembered password cannot be read (readResult
// then says why).
bool FillFormForAutomaticConnection(LoginPrompts& prompts, kest::config::SettingsStore& store,
                                    kest::config::StoreResult* readResult);

}  // namespace kest::login
