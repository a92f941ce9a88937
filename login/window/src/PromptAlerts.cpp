#include "login/window/PromptAlerts.h"

#include "platform/Alerts.h"
#include "platform/Localization.h"

namespace kest::login {

namespace {
platform::AlertResponse Run(platform::AlertRequest request) { return platform::CurrentAlerts().run(request); }
std::string FieldText(const platform::AlertResponse& response, size_t i) {
    return i < response.fieldTexts.size() ? response.fieldTexts[i] : std::string();
}
}  // namespace

ProxyCredentials AskProxyCredentialsAlert(const ProxyCredentialsRequest& request) {
    platform::AlertResponse r = Run({request.message, "", {request.okButton},
                                     {{request.userNameLabel, false, ""}, {request.passwordLabel, true, ""}}, true});
    return ProxyCredentials{FieldText(r, 0), FieldText(r, 1)};
}

std::string AskChallengeAlert(const ChallengeRequest& request) {
    platform::AlertResponse r = Run({request.message, "", {request.okButton}, {{request.fieldLabel, false, ""}}, true});
    return FieldText(r, 0);
}

GraphicCodeAnswer AskGraphicCodeAlert(const GraphicCodeRequest& request) {
    platform::AlertRequest alert{request.message, "", {request.okButton, request.cancelButton}, {}, true};
    alert.fields.push_back({request.codeLabel, false, "", request.image, request.reload});
    platform::AlertResponse r = Run(alert);
    // Closing the prompt counts as Cancel, as its last button.
    return GraphicCodeAnswer{r.button == 0, FieldText(r, 0)};
}

ForgottenPasswordAnswer AskForgottenPasswordAlert(const ForgottenPasswordRequest& request) {
    // Tab in the user-name field goes to the code field: the image between
    // them takes no focus.
    platform::AlertRequest alert{request.message, "", {request.okButton}, {}, true};
    alert.fields.push_back({request.userNameLabel, false, ""});
    alert.fields.push_back({request.codeLabel, false, "", request.image, request.reload});
    platform::AlertResponse r = Run(alert);
    return ForgottenPasswordAnswer{FieldText(r, 0), FieldText(r, 1)};
}

void ShowErrorAlert(const std::string& text) {
    Run({platform::L("vpn_error_title"), text, {"OK"}, {}, false});
}

}  // namespace kest::login
