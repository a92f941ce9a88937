// SPDX-License-Identifier: Apache-2.0
#include "AttemptInputs.h"

#include <optional>

#include "common/LeadingInteger.h"
#include "config/store/ProxyAndStartSettings.h"
#include "config/store/SettingsStore.h"
#include "gateway/ResultCodes.h"
#include "platform/Localization.h"
#include "platform/Log.h"

namespace kest::login {

using kest::platform::L;

bool CheckLoginForm(LoginPrompts& prompts, const LoginForm& form) {
    std::string missing;
    if (form.connectionName.empty())
        missing = L("LoginWnd_ChkTip_InputAddr");
    else if (form.userName.empty())
        missing = L("LoginWnd_ChkTip_InputUserName");
    else if (form.password.empty())
        missing = L("LoginWnd_ChkTip_InputPwd");
    else
        return true;
    prompts.showInformation(L("LoginWnd_ChkTip_InfoHeader"), missing);
    return false;
}

void RememberLoginValues(LoginPrompts& prompts, kest::config::SettingsStore& store, const LoginForm& form) {
    // A typed name that is no profile leaves nothing behind: the attempt
    // fails for want of an address, and no secret is kept for it.
    if (store.profileTable().count(form.connectionName) == 0) return;
    // Remembering is a convenience: when the store cannot keep the values the
    // user is told, and the login itself goes on.
    kest::config::StoreResult result =
        store.EncodePassword(form.connectionName, form.saveSettings, form.userName, form.password);
    result.merge(store.SaveSettingsToUserDefault(form.connectionName, form.saveSettings, form.userName, form.password));
    if (!result.ok) {
        kest::platform::Log("remembering the login values failed: %s", result.detail.c_str());
        prompts.showInformation(L(result.messageKey), "");
    }
}

ProxyStep ApplyProxySetting(LoginPrompts& prompts, kest::config::SettingsStore& store,
                            kest::gateway::Client& gateway) {
    kest::config::ProxySetting proxy = kest::config::ReadProxySetting(store.delegateSettings());
    if (proxy.proxyType == kest::config::kProxyNone) {
        gateway.setProxy(0, "", -1, "", "");
        return ProxyStep::Applied;
    }
    ProxyCredentials credentials;  // memory only, never stored
    if (proxy.askCredentials) {
        ProxyCredentialsRequest request{.message = L("ProxyServerInformation_Title"),
                                        .okButton = L("OK"),
                                        .userNameLabel = L("ProxyServer_LbName"),
                                        .passwordLabel = L("ProxyServer_LbPsd"),
                                        .cancelButton = L("Cancel")};
        credentials = prompts.askProxyCredentials(request);
        if (credentials.cancelled) return ProxyStep::Cancelled;
    }
    kest::platform::Log(proxy.proxyType == kest::config::kProxyHttps ? "Https   %s %d" : "SOCKS   %s %d",
                        proxy.address.c_str(), proxy.port);
    const int32_t set =
        gateway.setProxy(proxy.proxyType, proxy.address, proxy.port, credentials.userName, credentials.password);
    kest::common::WipeSecret(credentials.password);
    if (set != 0) {
        // The client kept its previous proxy record: going on would use a stale
        // proxy (or none) instead of the one the settings name.
        kest::platform::Log("proxy settings refused: address empty or port negative");
        return ProxyStep::Refused;
    }
    return ProxyStep::Applied;
}

LoginInput ReadLoginInput(LoginPrompts& prompts, kest::config::SettingsStore& store, const std::string& profileName) {
    LoginForm form = prompts.readForm();
    LoginInput input;
    input.userName = form.userName;
    input.password = form.password;
    kest::config::StoreResult read;
    std::optional<kest::config::ConnectionProfile> profile = store.profile(profileName, &read);
    if (!read.ok) kest::platform::Log("reading the profile's secrets failed: %s", read.detail.c_str());
    kest::config::ConnectionProfile none;
    const kest::config::ConnectionProfile& p = profile ? *profile : none;
    input.kind = kest::config::LoginAuthType(p);
    input.certFile = kest::config::ProfileText(p, kest::config::kConnectionCertInformation);
    input.certPassword = kest::config::ProfileText(p, kest::config::kConnectionCertPsd);
    return input;
}

int32_t CallLogin(kest::gateway::Client& gateway, const AttemptValues& values, const LoginInput& input,
                  bool takeOver, const std::string& challenge) {
    const uint16_t port = kest::common::PortValue(values.vpnPort);
    switch (input.kind) {
        case kest::config::AuthType::User:
            return gateway.loginWithPassword(values.vpnaddr, port, input.userName, input.password, takeOver,
                                             values.mark.value_or(""), challenge);
        case kest::config::AuthType::Cert:
            return gateway.loginWithCertificate(values.vpnaddr, port, input.certFile, input.certPassword, takeOver,
                                                challenge);
        case kest::config::AuthType::TwoFactor:
            break;
    }
    return gateway.loginWithTwoFactor(values.vpnaddr, port, input.userName, input.password, input.certFile,
                                      input.certPassword, takeOver, challenge);
}

ChallengeQuestion ChallengeQuestionFor(int32_t code) {
    ChallengeQuestion question;
    question.request = ChallengeRequest{.code = code, .okButton = L("OK"), .cancelButton = L("Cancel")};
    if (code == kKestChallengeNeeded) {
        question.request.message = L("message_Information");
        question.request.fieldLabel = L("message_Title");
        question.emptyAnswerMessage = L("message_ErrorTitle");
    } else {
        question.request.message = L("qywx_Information");
        question.request.fieldLabel = L("qywx_Title");
        question.emptyAnswerMessage = L("qywx_ErrorTitle");
    }
    return question;
}

bool FillFormForAutomaticConnection(LoginPrompts& prompts, kest::config::SettingsStore& store,
                                    kest::config::StoreResult* readResult) {
    kest::config::StartSetting start = kest::config::ReadStartSetting(store.startSettings());
    if (!start.autoConnection) return false;
    kest::config::ProfileTable table = store.profileTable();
    if (table.find(start.startConnectionName) == table.end()) return false;

    kest::config::StoreResult read;
    std::optional<kest::config::ConnectionProfile> profile = store.profile(start.startConnectionName, &read);
    std::string userName, password;
    if (profile && profile->count(kest::config::kPassword)) {
        userName = kest::config::ProfileText(*profile, kest::config::kUserName);
        password = kest::config::ProfileText(*profile, kest::config::kPassword);
    }
    prompts.fillForm(start.startConnectionName, userName, password);
    kest::common::WipeSecret(password);
    if (!read.ok) {
        // A password that could not be read is not an empty one: connecting
        // would only fail for a reason the user cannot see.
        kest::platform::Log("automatic connection skipped, the remembered password cannot be read: %s",
                            read.detail.c_str());
        if (readResult) readResult->merge(read);
        return false;
    }
    return true;
}

}  // namespace kest::login
