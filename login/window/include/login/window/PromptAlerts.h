// SPDX-License-Identifier: Apache-2.0
// The engine's questions as alerts on platform::CurrentAlerts(): one function
// per question, so the window and its tests share one mapping of labels,
// buttons and fields.
#pragma once

#include <string>

#include "login/LoginPrompts.h"

namespace kest::login {

ProxyCredentials AskProxyCredentialsAlert(const ProxyCredentialsRequest& request);
std::optional<std::string> AskChallengeAlert(const ChallengeRequest& request);
GraphicCodeAnswer AskGraphicCodeAlert(const GraphicCodeRequest& request);
ForgottenPasswordAnswer AskForgottenPasswordAlert(const ForgottenPasswordRequest& request);
// The error alert for a result code: heading "vpn_error_title" for a failed
// connection, else "Login_Failed_Title"; the code's text; free-standing.
void ShowErrorAlert(int32_t code, const std::string& text);

}  // namespace kest::login
