// SPDX-License-Identifier: Apache-2.0
#include "config/store/ProxyAndStartSettings.h"

#include "common/LeadingInteger.h"
#include "config/checks/AddressChecks.h"
#include "config/checks/SettingsChecks.h"
#include "config/store/ConnectionProfile.h"
#include "config/store/SettingsKeys.h"

namespace kest::config {

bool FlagIsYes(const PlistValue::Dict& dict, const std::string& key) { return ProfileText(dict, key) == kYes; }

ProxySetting ReadProxySetting(const std::optional<PlistValue::Dict>& delegateSettings) {
    ProxySetting setting;
    if (!delegateSettings || !FlagIsYes(*delegateSettings, kDelegateState)) return setting;
    const PlistValue::Dict& dict = *delegateSettings;
    setting.proxyType = ProfileText(dict, kDelegateType) == kDelegateTypeHttps ? kProxyHttps : kProxySocks5;
    setting.address = ProfileText(dict, kDelegateAddress);
    setting.port = kest::common::LeadingInteger(ProfileText(dict, kDelegatePort));
    setting.askCredentials = FlagIsYes(dict, kUnknownDelegate);
    return setting;
}

CheckResult WriteProxyInput(const ProxyInput& input, PlistValue::Dict* working) {
    PlistValue::Dict next = *working;
    if (input.proxyOn) {
        std::string type;
        if (CheckResult r = CheckProxyInput(input.type, input.address, input.port, &type); !r) return r;
        next[kDelegateState] = PlistValue(std::string(kYes));
        next[kDelegateType] = PlistValue(type);
        next[kDelegateAddress] = PlistValue(TrimBlanks(input.address));
        next[kDelegatePort] = PlistValue(TrimBlanks(input.port));
    } else {
        next[kDelegateState] = PlistValue(std::string(kNo));
    }
    next[kUnknownDelegate] = PlistValue(std::string(input.askCredentials ? kYes : kNo));
    *working = std::move(next);
    return {};
}

StartSetting ReadStartSetting(const std::optional<PlistValue::Dict>& startSettings) {
    StartSetting setting;
    if (!startSettings) return setting;
    setting.autoRunning = FlagIsYes(*startSettings, kAutoRunning);
    setting.autoConnection = FlagIsYes(*startSettings, kAutoConnection);
    if (setting.autoConnection) setting.startConnectionName = ProfileText(*startSettings, kStartConnectionName);
    return setting;
}

}  // namespace kest::config
