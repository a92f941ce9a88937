// SPDX-License-Identifier: Apache-2.0
// Small helpers over the settings store for the commands.
#pragma once

#include <optional>
#include <string>

#include "config/store/ConnectionProfile.h"
#include "config/store/SettingsStore.h"
#include "config/store/StoreResult.h"

namespace kest::cli {

// A table entry as a profile dictionary (the table may hold either form).
inline const kest::platform::PlistValue::Dict* AsProfile(const kest::platform::PlistValue& v) { return v.asDict(); }
inline const kest::platform::PlistValue::Dict* AsProfile(const kest::platform::PlistValue::Dict& d) { return &d; }

// Reports a failed store change on standard error; answers the exit status.
int ReportStoreFailure(const kest::config::StoreResult& result);

// Tells the user which secrets the credential store still holds after a
// change that went through (they are removed once it is back).
void ReportSecretsLeft(const kest::config::StoreResult& result);

// "There is no profile named NAME", with "did you mean" for profiles whose
// names differ from it only in letter case; answers 1.
int NoSuchProfile(const std::string& name);

// The last profile used for a login, when it still exists.
std::optional<std::string> LastProfileName();

}  // namespace kest::cli
