// SPDX-License-Identifier: Apache-2.0
#include "login/window/PromptAlerts.h"

#include "platform/Alerts.h"
#include "platform/Localization.h"
#include "service/messages/Messages.h"

namespace kest::login {

namespace {
platform::AlertResponse Run(platform::AlertRequest request) { return platform::CurrentAlerts().run(request); }
std::string FieldText(const platform::AlertResponse& response, size_t i) {
    return i < response.fieldTexts.size() ? response.fieldTexts[i] : std::string();
}
std::string CancelLabel(const std::string& given) { return given.empty() ? platform::L("Cancel") : given; }
// Only OK answers the question: Cancel, Escape and the close button (the
// last button) end it, as does an alert nobody could answer (-1).
bool Confirmed(const platform::AlertResponse& response) { return response.button == 0; }
}  // namespace

ProxyCredentials AskProxyCredentialsAlert(const ProxyCredentialsRequest& request) {
    platform::AlertResponse r = Run({.message = request.message,
                                     .buttons = {request.okButton, CancelLabel(request.cancelButton)},
                                     .fields = {{.label = request.userNameLabel, .secure = false},
                                                {.label = request.passwordLabel, .secure = true}}});
    return ProxyCredentials{.userName = FieldText(r, 0), .password = FieldText(r, 1), .cancelled = !Confirmed(r)};
}

std::optional<std::string> AskChallengeAlert(const ChallengeRequest& request) {
    platform::AlertResponse r = Run({.message = request.message,
                                     .buttons = {request.okButton, CancelLabel(request.cancelButton)},
                                     .fields = {{.label = request.fieldLabel}}});
    if (!Confirmed(r)) return std::nullopt;
    return FieldText(r, 0);
}

GraphicCodeAnswer AskGraphicCodeAlert(const GraphicCodeRequest& request) {
    platform::AlertResponse r = Run(
        {.message = request.message,
         .buttons = {request.okButton, request.cancelButton},
         .fields = {{.label = request.codeLabel, .image = request.image, .reloadImage = request.reload}}});
    // Closing the prompt counts as Cancel, as its last button.
    return GraphicCodeAnswer{.confirmed = r.button == 0, .code = FieldText(r, 0)};
}

ForgottenPasswordAnswer AskForgottenPasswordAlert(const ForgottenPasswordRequest& request) {
    // Tab in the user-name field goes to the code field: the image between
    // them takes no focus.
    platform::AlertResponse r = Run(
        {.message = request.message,
         .buttons = {request.okButton, CancelLabel(request.cancelButton)},
         .fields = {{.label = request.userNameLabel},
                    {.label = request.codeLabel, .image = request.image, .reloadImage = request.reload}}});
    return ForgottenPasswordAnswer{.userName = FieldText(r, 0), .code = FieldText(r, 1), .cancelled = !Confirmed(r)};
}

void ShowErrorAlert(int32_t code, const std::string& text) {
    // "Connection Error" heads a failed connection only; the gateway's
    // refusal of the login is a failed login.
    Run({.message = platform::L(IsConnectionFailureCode(code) ? "vpn_error_title" : "Login_Failed_Title"),
         .informative = text,
         .buttons = {platform::L("OK")},
         .modal = false,
         .kind = platform::AlertKind::Error});
}

}  // namespace kest::login
