// Small helpers over the settings store for the commands.
#pragma once

#include <optional>
#include <string>

#include "config/ConnectionProfile.h"
#include "config/SettingsStore.h"
#include "config/StoreResult.h"

namespace cli {

// A table entry as a profile dictionary (the table may hold either form).
inline const platform::PlistValue::Dict* AsProfile(const platform::PlistValue& v) { return v.asDict(); }
inline const platform::PlistValue::Dict* AsProfile(const platform::PlistValue::Dict& d) { return &d; }

// Reports a failed store change on standard error; answers the exit status.
int ReportStoreFailure(const config::StoreResult& result);

// The last profile used for a login, when it still exists.
std::optional<std::string> LastProfileName();

}  // namespace cli
