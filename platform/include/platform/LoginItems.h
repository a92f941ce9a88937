// SPDX-License-Identifier: Apache-2.0
// Login items: helper applications inside the main bundle's
// Contents/Library/LoginItems/ that the desktop starts when the user logs in.
// Registered as XDG autostart entries:
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop (or ~/.config/autostart).
#pragma once

#include <string>

namespace kest::platform {

inline constexpr const char* kHelperIdentifier = "com.varnel.KestHelper";

// Registers (enabled) or unregisters the login item with the identifier,
// answering success. Registering finds the helper bundle in the main bundle's
// Contents/Library/LoginItems whose CFBundleIdentifier is identifier and
// writes an entry that runs its executable; unregistering removes the entry
// (an absent entry is success).
bool SetLoginItemEnabled(const std::string& identifier, bool enabled, std::string* error = nullptr);

// Same with the helper bundle given (for tests and other layouts).
bool SetLoginItemEnabledForBundle(const std::string& identifier, const std::string& helperBundlePath, bool enabled,
                                  std::string* error = nullptr);

bool IsLoginItemEnabled(const std::string& identifier);

// At start-up: an existing entry is written again for the helper of the
// bundle running now, so an entry left by a moved or upgraded bundle starts
// this one. No entry: nothing is written. False (and *error) when an entry
// exists but cannot be rewritten.
bool RefreshLoginItem(const std::string& identifier, std::string* error = nullptr);

// Where the entry for identifier lives.
std::string LoginItemEntryPath(const std::string& identifier);

}  // namespace kest::platform
