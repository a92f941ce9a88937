// SPDX-License-Identifier: Apache-2.0
#include "config/checks/ProfileChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/LeadingInteger.h"

namespace kest::config {

namespace {

using kest::platform::PlistValue;

bool IsOneOf(const std::string& v, std::initializer_list<const char*> options) {
    return std::any_of(options.begin(), options.end(), [&](const char* o) { return v == o; });
}

std::string Text(const PlistValue::Dict& dict, const char* key) {
    auto it = dict.find(key);
    const std::string* s = it == dict.end() ? nullptr : it->second.asString();
    return s ? *s : std::string();
}

CheckResult CheckAddresses(const std::vector<AddressText>& addresses, const std::string& method) {
    for (const auto& a : addresses)
        if (CheckResult r = CheckAddressEntry(a.host, a.port); !r) return r;
    size_t limit = method == "singleItem" ? 1 : kMaxProfileAddresses;
    if (addresses.size() > limit) return CheckResult::Refused(kTooManyAddressesKey, std::to_string(limit));
    return {};
}

}  // namespace

CheckResult CheckProfileName(const std::string& name) {
    if (name.empty()) return CheckResult::Refused("connection_error_message");
    bool control = std::any_of(name.begin(), name.end(),
                               [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    if (control || name.size() > kMaxProfileNameLength) return CheckResult::Refused(kNameInvalidKey);
    return {};
}

CheckResult CheckConnectTimeout(const std::string& seconds) {
    if (seconds.empty()) return CheckResult::Refused("input_time_message");
    const std::string t = TrimBlanks(seconds);
    bool digits = !t.empty() && t.size() <= 6 && t.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) return CheckResult::Refused(kTimeoutRangeKey, seconds);
    long value = std::stol(t);
    if (value < 1 || value > kMaxConnectTimeout) return CheckResult::Refused(kTimeoutRangeKey, seconds);
    return {};
}

CheckResult CheckCertificateFile(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), R_OK) != 0)
        return CheckResult::Refused(kCertFileUnreadableKey, path);
    return {};
}

CheckResult CheckProfileInput(const ProfileInput& in) {
    // The editor's order; each check's stricter form (range, syntax) right after it.
    if (CheckResult r = CheckProfileName(in.name); !r) return r;
    if (CheckResult r = CheckConnectTimeout(in.overTime); !r) return r;
    if (in.method.empty()) return CheckResult::Refused("input_method_message");
    if (in.type.empty()) return CheckResult::Refused("input_type_message");
    if (in.addresses.empty()) return CheckResult::Refused("input_error_message");
    if (CheckResult r = CheckAddresses(in.addresses, in.method); !r) return r;
    if (in.type != "userItem") {
        if (in.certFile.empty()) return CheckResult::Refused("input_info");
        if (CheckResult r = CheckCertificateFile(in.certFile); !r) return r;
        if (!in.certPassword || in.certPassword->empty()) return CheckResult::Refused("input_cert_message");
    }
    return {};
}

CheckResult CheckStoredProfile(const PlistValue::Dict& profile) {
    if (CheckResult r = CheckProfileName(Text(profile, "ConnectionName")); !r) return r;
    // A stored time-out is read by the leading-integer rule ("10s" is 10).
    const std::string overTime = Text(profile, "OverTime");
    if (overTime.empty()) return CheckResult::Refused("input_time_message");
    const int32_t seconds = kest::common::LeadingInteger(overTime);
    if (seconds < 1 || seconds > kMaxConnectTimeout) return CheckResult::Refused(kTimeoutRangeKey, overTime);
    const std::string method = Text(profile, "ConnectionMethods");
    const std::string type = Text(profile, "ConnectionType");
    if (!IsOneOf(method, {"singleItem", "doubleItem", "doubleCopyItem"}))
        return CheckResult::Refused("input_method_message");
    if (!IsOneOf(type, {"userItem", "certItem", "twoItem"})) return CheckResult::Refused("input_type_message");
    std::vector<AddressText> addresses;
    auto list = profile.find("AddressAndPort");
    if (list != profile.end() && list->second.asArray()) {
        for (const PlistValue& entry : *list->second.asArray()) {
            const PlistValue::Dict* dict = entry.asDict();
            if (!dict) return CheckResult::Refused("write_vpnerror_title");
            addresses.push_back({Text(*dict, "ip"), Text(*dict, "port")});
        }
    }
    if (addresses.empty()) return CheckResult::Refused("input_error_message");
    if (CheckResult r = CheckAddresses(addresses, method); !r) return r;
    if (type != "userItem" && Text(profile, "ConnectionCertInformation").empty())
        return CheckResult::Refused("input_info");
    return {};
}

}  // namespace kest::config
