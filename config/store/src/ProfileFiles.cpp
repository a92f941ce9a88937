// SPDX-License-Identifier: Apache-2.0
#include "config/store/ProfileFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "LegacySecret.h"
#include "common/UniqueFd.h"
#include "platform/PlistIO.h"
#include "platform/PrivateFiles.h"

namespace kest::config {

namespace {

constexpr const char* kSecretFields[] = {kPassword, kConnectionCertPsd};

// Secret fields as carried by a file (a password as Base64, a certificate
// password as it is) turned into the values they stand for.
void DecodeFileSecrets(ConnectionProfile* profile) {
    for (const char* field : kSecretFields) {
        std::string carried = ProfileText(*profile, field);
        if (std::string(field) == kPassword) carried = DecodeLegacyPassword(carried);
        (*profile)[field] = PlistValue(std::move(carried));
    }
}

PlistValue::Dict WithoutSecrets(ConnectionProfile profile) {
    for (const char* field : kSecretFields) profile.erase(field);
    return profile;
}

bool ReadDictionaryFile(const std::string& path, PlistValue::Dict* out, std::string* error) {
    PlistValue root;
    std::string why;
    if (!kest::platform::ReadPlistFile(path, &root, &why)) {
        if (error) *error = why;
        return false;
    }
    const PlistValue::Dict* dict = root.asDict();
    if (!dict) {
        if (error) *error = path + ": holds a " + kest::platform::PlistTypeName(root.type()) + ", not a dictionary";
        return false;
    }
    *out = std::move(*root.asDict());
    return true;
}

// Writes "<folder>/<folderName>/<fileName>" where no other local user can
// redirect it: the chosen folder and the export folder must be safe to write
// into (UnsafeFolderReason; the chosen one may belong to root, as /tmp
// does), the export folder is made or reused but never reached through a
// symbolic link, and the file is created under a new name and renamed into
// place. A folder that fails the checks gives kUnsafeExportFolderKey.
StoreResult WriteExport(const std::string& folder, const char* folderName, const char* fileName, const PlistValue& root,
                        std::string* writtenPath) {
    auto failed = [](std::string why) { return StoreResult::Failure({}, std::move(why)); };
    auto unsafe = [](std::string why) { return StoreResult::Failure(kUnsafeExportFolderKey, std::move(why)); };
    std::string why;
    if (!kest::platform::CanWriteXmlPlist(root, &why)) return failed("cannot write " + std::string(fileName) + ": " + why);

    const kest::common::UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return failed("cannot open folder " + folder + ": " + std::strerror(errno));
    if (std::string reason = kest::platform::UnsafeFolderReason(parent.get(), folder, true); !reason.empty())
        return unsafe(reason);

    const std::string dir = folder + "/" + folderName;
    if (::mkdirat(parent.get(), folderName, 0755) != 0 && errno != EEXIST)
        return failed("cannot create folder " + dir + ": " + std::strerror(errno));
    const kest::common::UniqueFd target(
        ::openat(parent.get(), folderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!target) {
        struct stat info {};
        if (fstatat(parent.get(), folderName, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
            return unsafe(dir + " is a symbolic link");
        if (errno == ENOTDIR) return failed(dir + " exists and is not a folder");
        return failed("cannot open folder " + dir + ": " + std::strerror(errno));
    }
    if (std::string reason = kest::platform::UnsafeFolderReason(target.get(), dir, false); !reason.empty())
        return unsafe(reason);
    if (!kest::platform::ReplaceFileAt(target.get(), dir, fileName, kest::platform::ToXmlPlist(root), &why))
        return failed(why);
    if (writtenPath) *writtenPath = dir + "/" + fileName;
    return {};
}

}  // namespace

bool ReadProfileFile(const std::string& path, ConnectionProfile* out, std::string* error) {
    PlistValue::Dict profile;
    if (!ReadDictionaryFile(path, &profile, error)) return false;
    if (!ProfileName(profile)) {
        if (error) *error = path + ": no string \"ConnectionName\"";
        return false;
    }
    DecodeFileSecrets(&profile);
    *out = std::move(profile);
    return true;
}

bool ReadSettingsFile(const std::string& path, ProfileTable* out, std::string* error) {
    PlistValue::Dict root;
    if (!ReadDictionaryFile(path, &root, error)) return false;
    ProfileTable table;
    for (auto& [name, value] : root) {
        PlistValue::Dict* profile = value.asDict();
        if (!profile) {
            if (error) {
                *error = path + ": entry \"" + name + "\" holds a " + kest::platform::PlistTypeName(value.type()) +
                         ", not a profile";
            }
            return false;
        }
        DecodeFileSecrets(profile);
        table.emplace(name, std::move(*profile));
    }
    *out = std::move(table);
    return true;
}

StoreResult WriteProfileFile(const std::string& folder, const ConnectionProfile& profile, std::string* writtenPath) {
    return WriteExport(folder, kConnectionFolderName, kConnectionFileName, PlistValue(WithoutSecrets(profile)),
                       writtenPath);
}

StoreResult WriteSettingsFile(const std::string& folder, const ProfileTable& table, std::string* writtenPath) {
    PlistValue::Dict root;
    for (const auto& [name, profile] : table) root.emplace(name, PlistValue(WithoutSecrets(profile)));
    return WriteExport(folder, kSettingsFolderName, kSettingsFileName, PlistValue(std::move(root)), writtenPath);
}

CheckResult CheckImportedProfiles(const ProfileTable& table, std::string* refusedName) {
    for (const auto& [name, profile] : table) {
        CheckResult r = CheckProfileName(name);
        if (r && ProfileName(profile) != name) r = CheckResult::Refused(kNameMismatchKey, name);
        if (r) r = CheckStoredProfile(profile);
        if (!r) {
            if (refusedName) *refusedName = name;
            return r;
        }
    }
    return {};
}

namespace {
StoreResult ImportRefusal(const std::string& path, const std::string& name, const CheckResult& r) {
    return StoreResult::Failure(r.messageKey, path + ": profile \"" + name + "\" refused (" + r.messageKey + ")");
}
}  // namespace

StoreResult ImportConnectionFile(SettingsStore& store, const std::string& path) {
    ConnectionProfile profile;
    std::string error;
    if (!ReadProfileFile(path, &profile, &error)) return StoreResult::Failure({}, error);
    const std::string name = ProfileName(profile).value_or(std::string());
    std::string refused;
    if (CheckResult r = CheckImportedProfiles({{name, profile}}, &refused); !r) return ImportRefusal(path, refused, r);
    return store.storeProfile(profile);
}

StoreResult ImportSettingsFile(SettingsStore& store, const std::string& path) {
    ProfileTable table;
    std::string error;
    if (!ReadSettingsFile(path, &table, &error)) return StoreResult::Failure({}, error);
    std::string refused;
    if (CheckResult r = CheckImportedProfiles(table, &refused); !r) return ImportRefusal(path, refused, r);
    return store.setProfileTable(table);
}

StoreResult ExportConnection(const SettingsStore& store, const std::string& name, const std::string& folder,
                             std::string* writtenPath) {
    ProfileTable table = store.profileTable();
    auto it = table.find(name);
    if (it == table.end()) return StoreResult::Failure("getout_error_title", "no profile \"" + name + "\"");
    return WriteProfileFile(folder, it->second, writtenPath);
}

StoreResult ExportSettings(const SettingsStore& store, const std::string& folder, std::string* writtenPath) {
    ProfileTable table = store.profileTable();
    if (table.empty()) return StoreResult::Failure("settings_error_title", "no profiles to export");
    return WriteSettingsFile(folder, table, writtenPath);
}

}  // namespace kest::config
