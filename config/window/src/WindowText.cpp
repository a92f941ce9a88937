// SPDX-License-Identifier: Apache-2.0
#include "WindowText.h"

#include "common/FillPlaceholders.h"
#include "platform/Alerts.h"
#include "platform/Localization.h"
#include "platform/Log.h"

namespace kest::config {

std::string CheckMessage(const CheckResult& result) {
    return common::FillPlaceholders(platform::L(result.messageKey), {result.detail});
}

void ShowKeyAlert(const std::string& text) { platform::CurrentAlerts().information(text, ""); }

void ShowStoreFailure(const StoreResult& result, const std::string& fallbackText) {
    platform::Log("settings change failed: %s", result.detail.c_str());
    std::string text = result.messageKey.empty() ? fallbackText : platform::L(result.messageKey);
    platform::CurrentAlerts().information(text, "");
}

bool ConfirmAction(const std::string& message, const std::string& informative, const std::string& actionButton) {
    platform::AlertRequest question;
    question.message = message;
    question.informative = informative;
    question.buttons = {platform::L("Cancel"), actionButton};
    question.cancelButton = 0;
    // Data is lost or replaced on a slip: a warning, not a plain question.
    question.kind = platform::AlertKind::Warning;
    return platform::CurrentAlerts().run(question).button == 1;
}

std::string FillKey(const char* key, const std::string& value) {
    return common::FillPlaceholders(platform::L(key), {value});
}

}  // namespace kest::config
