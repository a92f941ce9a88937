// SPDX-License-Identifier: Apache-2.0
#include "config/store/TrustAnchor.h"

#include "config/store/SettingsStore.h"

namespace kest::config {

TrustAnchorChange ChangeTrustAnchor(SettingsStore& store, const std::string& path) {
    TrustAnchorChange change;
    std::string absolute;
    if (!path.empty()) {
        change.check = CheckTrustAnchorFile(path, &absolute);
        if (!change.check) return change;
    }
    change.stored = store.setTrustAnchorFile(absolute);
    return change;
}

CheckResult DescribeTrustAnchor(const SettingsStore& store, CertificateSummary* summary) {
    *summary = {};
    const std::string path = store.trustAnchorFile();
    if (path.empty()) return {};
    std::string absolute;
    return CheckTrustAnchorFile(path, &absolute, summary);
}

}  // namespace kest::config
