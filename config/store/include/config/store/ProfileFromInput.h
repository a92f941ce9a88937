// SPDX-License-Identifier: Apache-2.0
// The profile a front end saves from what the user gave: the editor's OK and
// `kestvpn profiles add` build and store it here, so both write the same
// values.
#pragma once

#include <vector>

#include "config/checks/ProfileChecks.h"
#include "config/store/ConnectionProfile.h"
#include "config/store/SettingsStore.h"
#include "config/store/StoreResult.h"

namespace kest::config {

// The record of input that CheckProfileInput accepted. The time-out is
// stored without the blanks around it, as checked (the login reads it by the
// leading-integer rule either way). A password login keeps no certificate
// file or password. entries are the gateway entries in order (kept as they
// are, keys this code does not know included).
ConnectionProfile ProfileFromInput(const ProfileInput& input, std::vector<AddressEntry> entries);
// The same with entries made from input.addresses.
ConnectionProfile ProfileFromInput(const ProfileInput& input);

// Stores the profile under its name; a dual-best profile writes the
// best-connection checkbox first. The first failure is the answer.
StoreResult SaveProfile(SettingsStore& store, const ConnectionProfile& profile, bool bestConnection);

}  // namespace kest::config
