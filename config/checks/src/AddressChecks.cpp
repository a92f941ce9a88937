// SPDX-License-Identifier: Apache-2.0
#include "config/checks/AddressChecks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace kest::config {

namespace {

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Decimal digits removed at both ends, as the dialog's port check does.
std::string StripDigitsAtEnds(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isdigit(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isdigit(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool IsHostLabel(const std::string& label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0 || c == '-'; });
}

}  // namespace

std::string TrimBlanks(const std::string& text) {
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

bool IsHostOrIpLiteral(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    unsigned char buf[16];
    if (host.find(':') != std::string::npos) return inet_pton(AF_INET6, host.c_str(), buf) == 1;
    // Digits and dots only: an IPv4 literal or nothing.
    if (host.find_first_not_of("0123456789.") == std::string::npos) return inet_pton(AF_INET, host.c_str(), buf) == 1;
    std::string name = host.back() == '.' ? host.substr(0, host.size() - 1) : host;
    size_t start = 0;
    for (;;) {
        size_t dot = name.find('.', start);
        if (!IsHostLabel(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start))) return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

CheckResult CheckAddressEntry(const std::string& address, const std::string& port, size_t maxLength) {
    const std::string a = TrimBlanks(address);
    const std::string p = TrimBlanks(port);
    if (a.find(' ') != std::string::npos) return CheckResult::Refused("write_error_title");
    if (p.find(' ') != std::string::npos || !StripDigitsAtEnds(p).empty())
        return CheckResult::Refused("pureNum_error_title");
    if (a.empty() || p.empty()) return CheckResult::Refused("write_vpnerror_title");
    // Digits only from here; leading zeros are fine, the value is what counts.
    const std::string value = p.substr(std::min(p.find_first_not_of('0'), p.size()));
    if (!AllDigits(value) || value.size() > 5 || std::stoul(value) > 65535) return CheckResult::Refused(kPortRangeKey, p);
    if (!IsHostOrIpLiteral(a)) return CheckResult::Refused(kHostInvalidKey, a);
    if (a.size() > maxLength) return CheckResult::Refused(kAddressTooLongKey, a);
    return {};
}

AddressText SplitAddressText(const std::string& text) {
    const std::string t = TrimBlanks(text);
    if (t.find("://") != std::string::npos) return {t, "443"};
    if (!t.empty() && t.front() == '[') {
        size_t close = t.find(']');
        if (close != std::string::npos) {
            std::string host = t.substr(1, close - 1);
            std::string rest = t.substr(close + 1);
            if (rest.empty()) return {host, "443"};
            if (rest.front() == ':') return {host, rest.substr(1)};
        }
        return {t, "443"};  // refused by the host check
    }
    size_t colon = t.rfind(':');
    if (colon == std::string::npos) return {t, "443"};
    // More than one colon without brackets: an IPv6 literal without port.
    if (t.find(':') != colon) return {t, "443"};
    return {TrimBlanks(t.substr(0, colon)), TrimBlanks(t.substr(colon + 1))};
}

}  // namespace kest::config
