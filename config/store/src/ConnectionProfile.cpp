// SPDX-License-Identifier: Apache-2.0
#include "config/store/ConnectionProfile.h"

#include "common/LeadingInteger.h"
#include "platform/Localization.h"

namespace kest::config {

namespace {
struct TokenLabel {
    const char* token;
    const char* labelKey;
};
constexpr TokenLabel kTokenLabels[] = {
    {kUserItem, "Connection_user_type"},
    {kCertItem, "Connection_cert_type"},
    {kTwoItem, "Connection_two_type"},
    {kSingleItem, "Connection_singleline_type"},
    {kDoubleItem, "Connection_doubleline_type"},
    {kDoubleCopyItem, "Connection_copydoubleline_type"},
};
}  // namespace

const char* LabelKeyForToken(const std::string& token) {
    for (const auto& entry : kTokenLabels) {
        if (token == entry.token) return entry.labelKey;
    }
    return nullptr;
}

const char* TokenFor(AuthType type) {
    switch (type) {
        case AuthType::User: return kUserItem;
        case AuthType::Cert: return kCertItem;
        case AuthType::TwoFactor: return kTwoItem;
    }
    return kTwoItem;
}

const char* TokenFor(LineMethod method) {
    switch (method) {
        case LineMethod::Single: return kSingleItem;
        case LineMethod::DualBest: return kDoubleItem;
        case LineMethod::DualBackup: return kDoubleCopyItem;
    }
    return kDoubleCopyItem;
}

ProfileLabels ProfileLabels::Load() {
    ProfileLabels labels;
    labels.userType = kest::platform::L("Connection_user_type");
    labels.certType = kest::platform::L("Connection_cert_type");
    labels.twoType = kest::platform::L("Connection_two_type");
    labels.singleLine = kest::platform::L("Connection_singleline_type");
    labels.doubleLine = kest::platform::L("Connection_doubleline_type");
    labels.copydouble = kest::platform::L("Connection_copydoubleline_type");
    return labels;
}

const std::string& ProfileLabels::labelFor(AuthType type) const {
    switch (type) {
        case AuthType::User: return userType;
        case AuthType::Cert: return certType;
        case AuthType::TwoFactor: return twoType;
    }
    return twoType;
}

const std::string& ProfileLabels::labelFor(LineMethod method) const {
    switch (method) {
        case LineMethod::Single: return singleLine;
        case LineMethod::DualBest: return doubleLine;
        case LineMethod::DualBackup: return copydouble;
    }
    return copydouble;
}

std::string ProfileText(const ConnectionProfile& profile, const std::string& key) {
    auto it = profile.find(key);
    if (it == profile.end()) return {};
    const std::string* text = it->second.asString();
    return text ? *text : std::string();
}

std::vector<AddressEntry> ProfileAddresses(const ConnectionProfile& profile) {
    std::vector<AddressEntry> entries;
    auto it = profile.find(kAddressAndPort);
    if (it == profile.end()) return entries;
    const PlistValue::Array* list = it->second.asArray();
    if (!list) return entries;
    entries.reserve(list->size());
    for (const PlistValue& value : *list) {
        const PlistValue::Dict* entry = value.asDict();
        entries.push_back(entry ? *entry : AddressEntry{});
    }
    return entries;
}

AddressEntry MakeAddressEntry(const std::string& ip, const std::string& port) {
    return AddressEntry{{kIp, PlistValue(ip)}, {kPort, PlistValue(port)}};
}

std::optional<GatewayAddress> FirstAddress(const ConnectionProfile& profile) {
    auto it = profile.find(kAddressAndPort);
    if (it == profile.end()) return std::nullopt;
    const PlistValue::Array* list = it->second.asArray();
    if (!list || list->empty()) return std::nullopt;
    const PlistValue::Dict* entry = list->front().asDict();
    if (!entry) return GatewayAddress{};
    return GatewayAddress{ProfileText(*entry, kIp), ProfileText(*entry, kPort)};
}

AuthType LoginAuthType(const ConnectionProfile& profile) {
    std::string type = ProfileText(profile, kConnectionType);
    if (type == kUserItem) return AuthType::User;
    if (type == kCertItem) return AuthType::Cert;
    return AuthType::TwoFactor;
}

LineMethod LoginLineMethod(const ConnectionProfile& profile, const ProfileLabels& labels) {
    auto it = profile.find(kConnectionMethods);
    if (it == profile.end() || !it->second.isString()) return LineMethod::DualBackup;
    std::string text = *it->second.asString();
    if (text == kSingleItem) text = labels.singleLine;
    else if (text == kDoubleItem) text = labels.doubleLine;
    else if (text == kDoubleCopyItem) text = labels.copydouble;
    if (text == labels.singleLine) return LineMethod::Single;
    if (text == labels.doubleLine) return LineMethod::DualBest;
    return LineMethod::DualBackup;
}

int32_t LoginOverTime(const ConnectionProfile& profile) {
    int32_t seconds = kest::common::LeadingInteger(ProfileText(profile, kOverTime));
    return seconds > 0 ? seconds : kDefaultOverTimeSeconds;
}

std::optional<AuthType> EditorAuthType(const ConnectionProfile& profile) {
    std::string type = ProfileText(profile, kConnectionType);
    if (type == kUserItem) return AuthType::User;
    if (type == kCertItem) return AuthType::Cert;
    if (type == kTwoItem) return AuthType::TwoFactor;
    return std::nullopt;
}

LineMethod EditorLineMethod(const ConnectionProfile& profile) {
    std::string method = ProfileText(profile, kConnectionMethods);
    if (method == kSingleItem) return LineMethod::Single;
    if (method == kDoubleItem) return LineMethod::DualBest;
    return LineMethod::DualBackup;
}

std::optional<std::string> ProfileName(const ConnectionProfile& profile) {
    auto it = profile.find(kConnectionName);
    if (it == profile.end() || !it->second.isString()) return std::nullopt;
    return *it->second.asString();
}

}  // namespace kest::config
