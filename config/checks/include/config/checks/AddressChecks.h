// Gateway and proxy addresses as the user types them.
#pragma once

#include <string>

#include "config/checks/CheckResult.h"

namespace kest::config {

// Message keys beyond the address dialog's own three.
inline constexpr const char* kPortRangeKey = "input_port_range";        // port outside 1..65535
inline constexpr const char* kHostInvalidKey = "input_host_invalid";    // no host name or IP literal

// Blanks and tabs removed at both ends.
std::string TrimBlanks(const std::string& text);

// A host name (letters, digits, hyphens in dot-separated labels), an IPv4
// literal with four parts of 0..255 or an IPv6 literal. A dotted text of
// digits only must be a valid IPv4 literal, so "999.1.1.1" is refused.
bool IsHostOrIpLiteral(const std::string& host);

// The address dialog's checks in its order ("write_error_title",
// "pureNum_error_title", "write_vpnerror_title"), then the sound forms: the
// port a number 1..65535 (kPortRangeKey) and the address a host name or an IP
// literal (kHostInvalidKey, detail the address). Both texts are trimmed first.
CheckResult CheckAddressEntry(const std::string& address, const std::string& port);

struct AddressText {
    std::string host;
    std::string port;
};
// One address typed as a single text: "HOST", "HOST:PORT", an IPv6 literal
// "::1" or "[::1]:PORT", trimmed. Without a port the dialog's proposed "443"
// is taken. A text with a scheme ("https://...") is kept whole as the host,
// so the host check refuses it.
AddressText SplitAddressText(const std::string& text);

}  // namespace kest::config
