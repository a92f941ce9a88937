// SPDX-License-Identifier: Apache-2.0
#include "JsonOutput.h"

#include "ProfileWords.h"
#include "StatusJson.h"
#include "common/LeadingInteger.h"

namespace kest::cli {

namespace {

using kest::config::ProfileText;

std::string Field(const char* name, const std::string& jsonValue) {
    return JsonString(name) + ":" + jsonValue;
}

std::string Port(const std::string& text) { return std::to_string(kest::common::PortValue(text)); }

std::string Summary(const std::string& name, const kest::config::ConnectionProfile& profile) {
    return Field("name", JsonString(name)) + "," +
           Field("type", JsonString(WordFor(kest::config::LoginAuthType(profile)))) + "," +
           Field("method",
                 JsonString(WordFor(kest::config::LoginLineMethod(profile, kest::config::ProfileLabels::Load()))));
}

}  // namespace

std::string ProfileListJson(const kest::config::ProfileTable& table) {
    std::string items;
    for (const auto& [name, profile] : table) {
        if (!items.empty()) items += ",";
        items += "{" + Summary(name, profile) + "}";
    }
    return "{" + Field("profiles", "[" + items + "]") + "}";
}

std::string ProfileJson(const kest::config::ConnectionProfile& profile) {
    std::string addresses;
    for (const auto& entry : kest::config::ProfileAddresses(profile)) {
        if (!addresses.empty()) addresses += ",";
        addresses += "{" + Field("host", JsonString(ProfileText(entry, kest::config::kIp))) + "," +
                     Field("port", Port(ProfileText(entry, kest::config::kPort))) + "}";
    }
    return "{" + Summary(ProfileText(profile, kest::config::kConnectionName), profile) + "," +
           Field("timeoutSeconds", std::to_string(kest::config::LoginOverTime(profile))) + "," +
           Field("addresses", "[" + addresses + "]") + "," +
           Field("certificateFile", JsonString(ProfileText(profile, kest::config::kConnectionCertInformation))) + "," +
           Field("userName", JsonString(ProfileText(profile, kest::config::kUserName))) + "}";
}

std::string SettingsJson(const std::string& settingsFile, const std::string& trustAnchorFile,
                         const kest::config::ProxySetting& proxy, size_t profileCount) {
    const bool none = proxy.proxyType == kest::config::kProxyNone;
    const char* type = none ? "none" : proxy.proxyType == kest::config::kProxyHttps ? "https" : "socks";
    std::string proxyJson = "{" + Field("type", JsonString(type)) + "," +
                            Field("address", JsonString(none ? "" : proxy.address)) + "," +
                            Field("port", std::to_string(none || proxy.port < 0 ? 0 : proxy.port)) + "," +
                            Field("askCredentials", !none && proxy.askCredentials ? "true" : "false") + "}";
    return "{" + Field("settingsFile", JsonString(settingsFile)) + "," +
           Field("trustAnchorFile", JsonString(trustAnchorFile)) + "," + Field("proxy", proxyJson) + "," +
           Field("profileCount", std::to_string(profileCount)) + "}";
}

std::string LinesJson(const std::vector<LineTime>& lines) {
    std::string items;
    for (const auto& line : lines) {
        if (!items.empty()) items += ",";
        const bool answered = line.ticks >= 0;
        items += "{" + Field("host", JsonString(line.host)) + "," + Field("port", Port(line.port)) + "," +
                 Field("answered", answered ? "true" : "false") + "," +
                 Field("milliseconds", answered ? std::to_string(line.ticks * 1000 / 60) : "null") + "}";
    }
    return "{" + Field("lines", "[" + items + "]") + "}";
}

std::string VersionJson(const std::string& version, const std::string& build) {
    return "{" + Field("program", JsonString("kestvpn")) + "," + Field("version", JsonString(version)) + "," +
           Field("build", JsonString(build)) + "}";
}

}  // namespace kest::cli
