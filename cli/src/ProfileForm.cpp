#include "ProfileForm.h"

#include "config/store/ProfileChecks.h"

namespace kest::cli {

std::string CheckAddressEntry(const std::string& address, const std::string& port) {
    return kest::config::AddressEntryProblem(address, port);
}

AddressInput SplitHostPort(const std::string& text) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return {text, "443"};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

std::string CheckProfileForm(const ProfileForm& form) {
    if (form.name.empty()) return "connection_error_message";
    if (form.overTime.empty()) return "input_time_message";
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
