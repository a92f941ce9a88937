// SPDX-License-Identifier: Apache-2.0
#include "config/store/ProxyAndStartSettings.h"

#include "common/LeadingInteger.h"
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

StartSetting ReadStartSetting(const std::optional<PlistValue::Dict>& startSettings) {
    StartSetting setting;
    if (!startSettings) return setting;
    setting.autoRunning = FlagIsYes(*startSettings, kAutoRunning);
    setting.autoConnection = FlagIsYes(*startSettings, kAutoConnection);
    if (setting.autoConnection) setting.startConnectionName = ProfileText(*startSettings, kStartConnectionName);
    return setting;
}

}  // namespace kest::config
