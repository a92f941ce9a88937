// SPDX-License-Identifier: Apache-2.0
// Checks of the proxy and start-up panels and of the trust-anchor setting.
#pragma once

#include <string>
#include <vector>

#include "config/checks/CheckResult.h"

namespace kest::config {

inline constexpr const char* kProxyTypeInvalidKey = "input_proxy_type";     // detail: the type
inline constexpr const char* kTrustAnchorInvalidKey = "input_trust_anchor"; // detail: the path
inline constexpr const char* kTrustAnchorMissingKey = "input_trust_anchor_missing"; // detail: the path

// A CA certificate as the settings show it, for the user to compare with
// what the administrator gives out.
struct CertificateSummary {
    std::string subject;            // one line, most specific part first
    std::string sha256Fingerprint;  // "AB:12:..."
};

// Proxy Save with the proxy on: an empty type, address or port is
// "wronginfo_title"; the type is "HTTPS" or "SOCKS" in any letter case and is
// handed back in capitals in *canonicalType; address and port as for a gateway.
CheckResult CheckProxyInput(const std::string& type, const std::string& address, const std::string& port,
                            std::string* canonicalType);

// Start-up Save: automatic connection needs a profile name ("start_title"),
// one of the profiles that exist ("connection_error_title").
CheckResult CheckStartInput(bool autoConnection, const std::string& profileName,
                            const std::vector<std::string>& profileNames);

// A trust-anchor file must exist (kTrustAnchorMissingKey) and hold at least
// one PEM certificate (kTrustAnchorInvalidKey); on success *absolutePath is
// its absolute path, as it is stored, and *summary (when given) describes
// its first certificate.
CheckResult CheckTrustAnchorFile(const std::string& path, std::string* absolutePath,
                                 CertificateSummary* summary = nullptr);

}  // namespace kest::config
