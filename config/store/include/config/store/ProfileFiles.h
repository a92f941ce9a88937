// SPDX-License-Identifier: Apache-2.0
// Profile files that move profiles between machines: "Connection.con" holds
// one profile, "Settings.cfg" the whole profile table, both as Apple XML
// property lists without secret values. Reading accepts XML and binary
// property lists; a file that cannot be read, is no property list or has the
// wrong structure yields false and the reason, and changes nothing.
#pragma once

#include <string>

#include "config/checks/CheckResult.h"
#include "config/checks/ProfileChecks.h"
#include "config/store/ConnectionProfile.h"
#include "config/store/SettingsStore.h"
#include "config/store/StoreResult.h"

namespace kest::config {

inline constexpr const char* kConnectionFileName = "Connection.con";
inline constexpr const char* kSettingsFileName = "Settings.cfg";
inline constexpr const char* kConnectionFolderName = "KestVPN-Client Connection";
inline constexpr const char* kSettingsFolderName = "KestVPN-Client Settings";

// A profile file: a dictionary with a string "ConnectionName". Secret values
// that older exports carried come back decoded ("password" was Base64); both
// secret fields are present, empty when the file carried none, because an
// imported profile replaces the one of its name, secrets included.
bool ReadProfileFile(const std::string& path, ConnectionProfile* out, std::string* error);
// A settings file: a dictionary whose every value is a profile dictionary.
bool ReadSettingsFile(const std::string& path, ProfileTable* out, std::string* error);

// Shown when an export folder is no safe place: it belongs to another user,
// every user may change it without the sticky bit, or it is a symbolic link.
inline constexpr const char* kUnsafeExportFolderKey = "Export_UnsafeFolder";

// Writes "<folder>/KestVPN-Client Connection/Connection.con" (the subfolder
// is created or reused; the folder itself must exist). Secret fields are left
// out. *writtenPath receives the file's path. Neither folder may be one
// another user can change (failure kUnsafeExportFolderKey); the file is
// created under a new name and renamed into place, so nothing planted in the
// folders is followed. Other failures have an empty message key.
StoreResult WriteProfileFile(const std::string& folder, const ConnectionProfile& profile,
                             std::string* writtenPath = nullptr);
// Same for "<folder>/KestVPN-Client Settings/Settings.cfg" and a table.
StoreResult WriteSettingsFile(const std::string& folder, const ProfileTable& table,
                              std::string* writtenPath = nullptr);

// Shown when a table entry's name and its "ConnectionName" differ.
inline constexpr const char* kNameMismatchKey = "input_name_mismatch";

// The editor's checks for every profile of a file (CheckStoredProfile), and
// each table name must be its profile's "ConnectionName". On refusal
// *refusedName names the first profile refused.
CheckResult CheckImportedProfiles(const ProfileTable& table, std::string* refusedName);

// The import and export actions of the settings area, without their panels.
// A bad file gives a failure with an empty message key (no message is shown)
// and the reason in detail, for the log; a profile the checks refuse gives
// the check's message key, and nothing is imported.
StoreResult ImportConnectionFile(SettingsStore& store, const std::string& path);
StoreResult ImportSettingsFile(SettingsStore& store, const std::string& path);
// Export fails with "getout_error_title" when there is no such profile and
// with "settings_error_title" when the table is empty, before anything else;
// then as WriteProfileFile and WriteSettingsFile.
StoreResult ExportConnection(const SettingsStore& store, const std::string& name, const std::string& folder,
                             std::string* writtenPath = nullptr);
StoreResult ExportSettings(const SettingsStore& store, const std::string& folder,
                           std::string* writtenPath = nullptr);

}  // namespace kest::config
