// SPDX-License-Identifier: Apache-2.0
// The profile editor's checks, for a profile typed in a window, given on the
// command line or read from a profile file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/checks/AddressChecks.h"
#include "config/checks/CheckResult.h"
#include "platform/PlistValue.h"

namespace kest::config {

inline constexpr const char* kNameInvalidKey = "input_name_invalid";          // control characters or too long
inline constexpr const char* kTimeoutRangeKey = "input_time_range";           // not 1..kMaxConnectTimeout
inline constexpr const char* kCertFileUnreadableKey = "input_cert_unreadable"; // detail: the path
inline constexpr const char* kTooManyAddressesKey = "input_too_many_addresses";

// Longest profile name, in bytes of its UTF-8 text.
inline constexpr size_t kMaxProfileNameLength = 64;
// Longest connect time-out in seconds.
inline constexpr int kMaxConnectTimeout = 300;
// Gateway lines per profile.
inline constexpr size_t kMaxProfileAddresses = 5;

// Empty: "connection_error_message"; control characters (below U+0020 and
// DEL) or longer than kMaxProfileNameLength: kNameInvalidKey.
CheckResult CheckProfileName(const std::string& name);
// Empty: "input_time_message"; else whole seconds 1..kMaxConnectTimeout,
// blanks around allowed: kTimeoutRangeKey.
CheckResult CheckConnectTimeout(const std::string& seconds);
// A regular file this user can read (before its password is asked).
CheckResult CheckCertificateFile(const std::string& path);

struct ProfileInput {
    std::string name;
    std::string overTime;   // as typed
    std::string type;       // "userItem", "certItem", "twoItem" or "" (none chosen)
    std::string method;     // "singleItem", "doubleItem", "doubleCopyItem" or ""
    std::vector<AddressText> addresses;
    std::string certFile;
    std::optional<std::string> certPassword;  // pending or stored; none when never given
};

// The editor's OK checks in its order ("connection_error_message",
// "input_time_message", "input_method_message", "input_type_message",
// "input_error_message", "input_info", "input_cert_message"), each followed
// by its stricter form (range, syntax): name, time-out, every address, at most
// kMaxProfileAddresses lines (one for a single-line profile), a readable
// certificate file.
CheckResult CheckProfileInput(const ProfileInput& input);

// The same checks for a profile read from a file (no certificate password
// needed: secrets never travel in files; the certificate file need not exist
// on this machine yet; the time-out as the login reads it, by the
// leading-integer rule). Unknown type or method tokens are refused.
CheckResult CheckStoredProfile(const kest::platform::PlistValue::Dict& profile);

}  // namespace kest::config
