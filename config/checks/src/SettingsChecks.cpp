// SPDX-License-Identifier: Apache-2.0
#include "config/checks/SettingsChecks.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "common/CertificateFacts.h"
#include "config/checks/AddressChecks.h"

namespace kest::config {

CheckResult CheckProxyInput(const std::string& type, const std::string& address, const std::string& port,
                            std::string* canonicalType) {
    if (type.empty() || address.empty() || port.empty()) return CheckResult::Refused("wronginfo_title");
    const std::string t = TrimBlanks(type);
    if (strcasecmp(t.c_str(), "HTTPS") == 0) *canonicalType = "HTTPS";
    else if (strcasecmp(t.c_str(), "SOCKS") == 0) *canonicalType = "SOCKS";
    else return CheckResult::Refused(kProxyTypeInvalidKey, type);
    return CheckAddressEntry(address, port, kMaxHostNameLength);
}

CheckResult CheckStartInput(bool autoConnection, const std::string& profileName,
                            const std::vector<std::string>& profileNames) {
    if (!autoConnection) return {};
    if (profileName.empty()) return CheckResult::Refused("start_title");
    if (std::find(profileNames.begin(), profileNames.end(), profileName) == profileNames.end())
        return CheckResult::Refused("connection_error_title", profileName);
    return {};
}

CheckResult CheckTrustAnchorFile(const std::string& path, std::string* absolutePath, CertificateSummary* summary) {
    std::error_code ec;
    if (path.empty()) return CheckResult::Refused(kTrustAnchorMissingKey, path);
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec || !std::filesystem::exists(full, ec)) return CheckResult::Refused(kTrustAnchorMissingKey, path);
    if (!std::filesystem::is_regular_file(full, ec)) return CheckResult::Refused(kTrustAnchorInvalidKey, path);
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(full.c_str(), "r"), fclose);
    if (!file) return CheckResult::Refused(kTrustAnchorInvalidKey, path);
    common::X509Ptr cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!cert) return CheckResult::Refused(kTrustAnchorInvalidKey, path);
    if (summary) {
        summary->subject = common::DistinguishedNameText(X509_get_subject_name(cert.get()));
        summary->sha256Fingerprint = common::Sha256Fingerprint(cert.get());
    }
    *absolutePath = full.lexically_normal().string();
    return {};
}

}  // namespace kest::config
