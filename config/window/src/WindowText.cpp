// SPDX-License-Identifier: Apache-2.0
#include "WindowText.h"

#include "platform/Alerts.h"
#include "platform/Localization.h"
#include "platform/Log.h"

namespace kest::config {

std::string CheckMessage(const CheckResult& result) {
    std::string text = platform::L(result.messageKey);
    if (size_t at = text.find("%@"); at != std::string::npos) text.replace(at, 2, result.detail);
    return text;
}

void ShowKeyAlert(const std::string& text) { platform::CurrentAlerts().information(text, ""); }

void ShowStoreFailure(const StoreResult& result, const std::string& fallbackText) {
    platform::Log("settings change failed: %s", result.detail.c_str());
    std::string text = result.messageKey.empty() ? fallbackText : platform::L(result.messageKey);
    platform::CurrentAlerts().information(text, "");
}

}  // namespace kest::config
