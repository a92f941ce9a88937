// What the user is told after an update check: a newer version (with a
// button that opens its page, or where its package was saved), up to date,
// or that the check failed and why. Texts from the tables; the version and
// the server's error detail are shown as plain text.
#pragma once

#include <string>

#include "platform/Updater.h"

namespace kest::app {

// The text of a failure reason key of the updater.
std::string UpdateFailureText(const std::string& key);

// Shows the result through the current alerts; a newer version's Download
// button opens its page through the current workspace.
void ShowUpdateCheckResult(const platform::UpdateCheckResult& result, const std::string& currentVersion);

}  // namespace kest::app
