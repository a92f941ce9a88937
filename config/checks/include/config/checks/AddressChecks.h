// SPDX-License-Identifier: Apache-2.0
// Gateway and proxy addresses as the user types them.
#pragma once

#include <cstddef>
#include <string>

#include "config/checks/CheckResult.h"

namespace kest::config {

// Message keys beyond the address dialog's own three.
inline constexpr const char* kPortRangeKey = "input_port_range";        // port outside 1..65535
inline constexpr const char* kHostInvalidKey = "input_host_invalid";    // no host name or IP literal
inline constexpr const char* kAddressTooLongKey = "input_address_too_long";  // detail: the address

// A gateway address travels to the tunnel service in a 32-byte field of the
// hand-off record; a longer one could not be handed over after the login.
inline constexpr size_t kMaxGatewayAddressLength = 31;
// Proxy addresses have room for any host name.
inline constexpr size_t kMaxHostNameLength = 253;

// Blanks and tabs removed at both ends.
std::string TrimBlanks(const std::string& text);

// A host name (letters, digits, hyphens in dot-separated labels), an IPv4
// literal with four parts of 0..255 or an IPv6 literal. A dotted text of
// digits only must be a valid IPv4 literal, so "999.1.1.1" is refused.
bool IsHostOrIpLiteral(const std::string& host);

// The address dialog's checks in its order ("write_error_title",
// "pureNum_error_title", "write_vpnerror_title"), then the stricter forms: the
// port a number 1..65535 (kPortRangeKey) and the address a host name or an IP
// literal (kHostInvalidKey, detail the address) of at most maxLength bytes
// (kAddressTooLongKey). Both texts are trimmed first.
CheckResult CheckAddressEntry(const std::string& address, const std::string& port,
                              size_t maxLength = kMaxGatewayAddressLength);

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
