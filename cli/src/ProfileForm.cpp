#include "ProfileForm.h"

#include "config/store/ConnectionProfile.h"

namespace kest::cli {

static std::string TrimBlanksAndTabs(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

static std::string StripDigitsAtEnds(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] >= '0' && s[b] <= '9') ++b;
    while (e > b && s[e - 1] >= '0' && s[e - 1] <= '9') --e;
    return s.substr(b, e - b);
}

std::string CheckAddressEntry(const std::string& address, const std::string& port) {
    std::string a = TrimBlanksAndTabs(address);
    std::string p = TrimBlanksAndTabs(port);
    std::string d = StripDigitsAtEnds(p);
    if (a.find(' ') != std::string::npos) return "write_error_title";
    if (p.find(' ') != std::string::npos || !d.empty()) return "pureNum_error_title";
    if (a.empty() || p.empty()) return "write_vpnerror_title";
    return {};
}

AddressInput SplitHostPort(const std::string& text) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return {text, "443"};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

std::string CheckProfileForm(const ProfileForm& form) {
    if (form.name.empty()) return "connection_error_message";
    std::string overTime = config::OverTimeInputProblem(form.overTime);
    if (!overTime.empty()) return overTime;
    if (form.method.empty()) return "input_method_message";
    if (form.type.empty()) return "input_type_message";
    if (form.addresses.empty()) return "input_error_message";
    if (form.type != "userItem") {
        if (form.certFile.empty()) return "input_info";
        if (!form.certPassword || form.certPassword->empty()) return "input_cert_message";
    }
    return {};
}

}  // namespace kest::cli
