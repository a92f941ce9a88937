#include "service/messages/Messages.h"

#include <openssl/err.h>

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "platform/Alerts.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"

namespace {
// Shown for a TLS failure that left nothing in OpenSSL's error queue.
constexpr const char* kUnknownTlsError = "未知错误,请于管理员联系";
constexpr int32_t kTlsLayerFailed = 5;
}  // namespace

std::string GetErrMsg(int32_t code) {
    if (code == kTlsLayerFailed) {
        std::string text = kUnknownTlsError;
        unsigned long queued = ERR_get_error();
        if (queued != 0) {
            char buffer[256] = {};
            ERR_error_string_n(queued, buffer, sizeof buffer);
            text = buffer;
        }
        return text + "(error:" + std::to_string(code) + ")";
    }
    int64_t magnitude = code < 0 ? -int64_t{code} : int64_t{code};
    if (magnitude > std::numeric_limits<int>::max()) {
        // Only INT32_MIN: its magnitude does not fit the key's integer.
        char key[32];
        std::snprintf(key, sizeof key, "vpn_error_%" PRId64, magnitude);
        return kest::platform::L(key);
    }
    return kest::platform::LFormat("vpn_error_%d", static_cast<int>(magnitude));
}

void ShowVPNError(int32_t code) {
    kest::platform::AlertRequest request;
    request.message = kest::platform::L("vpn_error_title");
    request.informative = GetErrMsg(code);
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
