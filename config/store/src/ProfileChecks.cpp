#include "config/store/ProfileChecks.h"

#include <algorithm>

namespace kest::config {

namespace {

std::string TrimBlanksAndTabs(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool HasControl(const std::string& s) { return std::any_of(s.begin(), s.end(), IsControl); }

bool AllDigits(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const std::string* StringField(const PlistValue::Dict& dict, const char* key) {
    auto it = dict.find(key);
    return it != dict.end() ? it->second.asString() : nullptr;
}

}  // namespace

std::string AddressEntryProblem(const std::string& address, const std::string& port) {
    const std::string a = TrimBlanksAndTabs(address);
    const std::string p = TrimBlanksAndTabs(port);
    // A line break or other control character would end the request line of
    // a proxy's CONNECT early; a tab inside is as much a gap as a blank.
    if (a.find_first_of(" \t") != std::string::npos || HasControl(a)) return "write_error_title";
    // Digits only between the trimmed ends (the dialog strips digits at both
    // ends and wants nothing left).
    if (!AllDigits(p)) return "pureNum_error_title";
    if (a.empty() || p.empty()) return "write_vpnerror_title";
    return {};
}

std::string StoredProfileProblem(const ConnectionProfile& profile) {
    std::optional<std::string> name = ProfileName(profile);
    if (!name || name->empty() || HasControl(*name)) return "connection_error_message";

    const std::string* overTime = StringField(profile, kOverTime);
    if (overTime == nullptr || overTime->empty()) return "input_time_message";

    auto list = profile.find(kAddressAndPort);
    const PlistValue::Array* entries = list != profile.end() ? list->second.asArray() : nullptr;
    if (entries == nullptr || entries->empty() || entries->size() > kMaxDualLineAddresses)
        return "input_error_message";
    for (const PlistValue& entry : *entries) {
        const PlistValue::Dict* fields = entry.asDict();
        const std::string* ip = fields ? StringField(*fields, kIp) : nullptr;
        const std::string* port = fields ? StringField(*fields, kPort) : nullptr;
        if (ip == nullptr || port == nullptr) return "input_error_message";
        std::string problem = AddressEntryProblem(*ip, *port);
        if (!problem.empty()) return problem;
    }
    return {};
}

}  // namespace kest::config
