// SPDX-License-Identifier: Apache-2.0
// What the user is told after an update check: a newer version (with a
// button that opens its page, or where its package was saved), up to date,
// or that the check failed and why. Texts from the tables, in the user's
// language; the version, host, status or path they name is shown as plain
// text. The network library's own error text is English: it goes to the log only.
#pragma once

#include <string>

#include "platform/Updater.h"

namespace kest::app {

// The text of a failure reason key of the updater, naming its subject (the
// host, HTTP status or path) where the reason has one.
std::string UpdateFailureText(const std::string& key, const std::string& subject = {});

// Shows the result through the current alerts; a newer version's Download
// button opens its page through the current workspace.
void ShowUpdateCheckResult(const platform::UpdateCheckResult& result, const std::string& currentVersion);

}  // namespace kest::app
