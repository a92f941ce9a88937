// SPDX-License-Identifier: Apache-2.0
// The extra CA a user trusts for gateway certificates besides the system's:
// the one change both front ends make (`kestvpn settings trust-anchor` and
// the settings area), with the same checks, and what the settings show of it.
// Storing the setting is all this does; the front end then hands it to the
// transport (login::ApplyTrustAnchor).
#pragma once

#include <string>

#include "config/checks/CheckResult.h"
#include "config/checks/SettingsChecks.h"
#include "config/store/StoreResult.h"

namespace kest::config {

class SettingsStore;

struct TrustAnchorChange {
    CheckResult check;   // refused: nothing was stored
    StoreResult stored;  // the store's answer once the check passed
    bool ok() const { return check.ok() && stored.ok; }
};

// Checks the file (CheckTrustAnchorFile) and stores its absolute path; an
// empty path removes the setting.
TrustAnchorChange ChangeTrustAnchor(SettingsStore& store, const std::string& path);

// The stored anchor's first certificate; refused as CheckTrustAnchorFile
// refuses when the file has gone or changed since, and ok with an empty
// summary when no anchor is set.
CheckResult DescribeTrustAnchor(const SettingsStore& store, CertificateSummary* summary);

}  // namespace kest::config
