// SPDX-License-Identifier: Apache-2.0
#include "service/messages/Messages.h"

#include <openssl/err.h>

#include <cinttypes>
#include <cstdio>

#include "platform/Alerts.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"

namespace {
constexpr int32_t kTlsLayerFailed = 5;

// The text of "vpn_error_<magnitude>"; a code without a text of its own gets
// the general text that names the code, never the bare key.
std::string TextForMagnitude(int64_t magnitude) {
    char key[40];
    std::snprintf(key, sizeof key, "vpn_error_%" PRId64, magnitude);
    if (kest::platform::Localization::shared().contains(key)) return kest::platform::L(key);
    std::string text = kest::platform::L("vpn_error_unknown");
    size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(magnitude));
    return text;
}

// The oldest error queued on this thread, removed; empty when none is.
std::string TakeOldestError() {
    unsigned long queued = ERR_get_error();
    if (queued == 0) return {};
    char buffer[256] = {};
    ERR_error_string_n(queued, buffer, sizeof buffer);
    return buffer;
}
}  // namespace

std::string GetErrMsg(int32_t code) {
    if (code == kTlsLayerFailed) return GetErrMsg(code, TakeOldestError());
    return GetErrMsg(code, std::string());
}

std::string GetErrMsg(int32_t code, const std::string& detail) {
    if (code == kTlsLayerFailed) {
        // No detail: the localized text of the TLS layer's failure.
        std::string text = detail.empty() ? kest::platform::L("vpn_error_5") : detail;
        return text + "(error:" + std::to_string(code) + ")";
    }
    // INT32_MIN's magnitude does not fit an int32: computed in 64 bits.
    int64_t magnitude = code < 0 ? -int64_t{code} : int64_t{code};
    return TextForMagnitude(magnitude);
}

std::string TakeExchangeErrorDetail(int32_t code) {
    std::string detail = code == kTlsLayerFailed ? TakeOldestError() : std::string();
    ERR_clear_error();
    return detail;
}

void ShowVPNError(int32_t code) { ShowVPNError(code, code == kTlsLayerFailed ? TakeOldestError() : std::string()); }

void ShowVPNError(int32_t code, const std::string& detail) {
    kest::platform::AlertRequest request;
    request.message = kest::platform::L("vpn_error_title");
    request.informative = GetErrMsg(code, detail);
    request.buttons = {"OK"};
    request.modal = false;
    kest::platform::CurrentAlerts().run(request);
}

void ShowRightMessage() {
    kest::platform::AlertRequest request;
    request.message = kest::platform::L("Password_right_title");
    request.buttons = {"OK"};
    request.modal = true;
    kest::platform::AlertResponse response = kest::platform::CurrentAlerts().run(request);
    if (response.button == 0) kest::platform::NotificationCenter::shared().post("ChangePsd");
}

void ShowInformationMessage(const std::string& message) {
    kest::platform::AlertRequest request;
    request.message = message;
    request.buttons = {"OK"};
    request.modal = false;
    kest::platform::CurrentAlerts().run(request);
}
