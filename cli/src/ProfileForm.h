// The checks of the profile editor and of the address dialog, for a profile
// given on the command line. Each refusal names the same message key as the
// window would show.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kest::cli {

struct AddressInput {
    std::string ip;    // exactly as typed
    std::string port;  // exactly as typed
};

// Address dialog: "" when accepted, else "write_error_title",
// "pureNum_error_title" or "write_vpnerror_title".
std::string CheckAddressEntry(const std::string& address, const std::string& port);

// Splits "HOST:PORT" at its last colon; a text without colon keeps the
// dialog's proposed port "443".
AddressInput SplitHostPort(const std::string& text);

struct ProfileForm {
    std::string name;
    std::string overTime = "5";   // the editor proposes 5 for a new profile
    std::string type;             // "userItem", "certItem", "twoItem" or "" (none chosen)
    std::string method;           // "singleItem", "doubleItem", "doubleCopyItem" or ""
    std::vector<AddressInput> addresses;
    std::string certFile;
    std::optional<std::string> certPassword;  // confirmed in the password prompt
};

// Editor OK checks in the editor's order: "" when the form may be saved,
// else "connection_error_message", "input_time_message",
// "input_time_number_message", "input_method_message", "input_type_message", "input_error_message",
// "input_info" or "input_cert_message".
std::string CheckProfileForm(const ProfileForm& form);

// At most five gateway lines fit into a profile.
constexpr size_t kMaxAddresses = 5;

}  // namespace kest::cli
