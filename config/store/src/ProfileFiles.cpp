#include "config/store/ProfileFiles.h"

#include "config/store/ProfileChecks.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "LegacySecret.h"
#include "platform/PlistIO.h"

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

// "<folder>/<name>", made when missing and reused when it is a folder already.
bool MakeExportFolder(const std::string& folder, const char* name, std::string* made, std::string* error) {
    std::string path = folder + "/" + name;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        if (error) *error = "cannot create folder " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        if (error) *error = path + " exists and is not a folder";
        return false;
    }
    *made = path;
    return true;
}

bool WriteExport(const std::string& folder, const char* folderName, const char* fileName, const PlistValue& root,
                 std::string* writtenPath, std::string* error) {
    std::string dir;
    if (!MakeExportFolder(folder, folderName, &dir, error)) return false;
    std::string path = dir + "/" + fileName;
    if (!kest::platform::WritePlistFile(path, root, error)) return false;
    if (writtenPath) *writtenPath = path;
    return true;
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

bool WriteProfileFile(const std::string& folder, const ConnectionProfile& profile, std::string* writtenPath,
                      std::string* error) {
    return WriteExport(folder, kConnectionFolderName, kConnectionFileName, PlistValue(WithoutSecrets(profile)),
                       writtenPath, error);
}

bool WriteSettingsFile(const std::string& folder, const ProfileTable& table, std::string* writtenPath,
                       std::string* error) {
    PlistValue::Dict root;
    for (const auto& [name, profile] : table) root.emplace(name, PlistValue(WithoutSecrets(profile)));
    return WriteExport(folder, kSettingsFolderName, kSettingsFileName, PlistValue(std::move(root)), writtenPath,
                       error);
}

StoreResult ImportConnectionFile(SettingsStore& store, const std::string& path) {
    ConnectionProfile profile;
    std::string error;
    if (!ReadProfileFile(path, &profile, &error)) return StoreResult::Failure({}, error);
    // A file is outside input: it passes the editor's checks like a typed profile.
    std::string problem = StoredProfileProblem(profile);
    if (!problem.empty()) return StoreResult::Failure(problem, "the profile in the file fails the editor's checks");
    return store.storeProfile(profile);
}

StoreResult ImportSettingsFile(SettingsStore& store, const std::string& path) {
    ProfileTable table;
    std::string error;
    if (!ReadSettingsFile(path, &table, &error)) return StoreResult::Failure({}, error);
    for (const auto& [name, profile] : table) {
        std::string problem = StoredProfileProblem(profile);
        if (!problem.empty())
            return StoreResult::Failure(problem, "a profile in the file fails the editor's checks");
        // The table's key is the name the login window lists and connects by.
        if (ProfileName(profile) != name)
            return StoreResult::Failure("connection_error_message", "a profile is filed under another name");
    }
    return store.setProfileTable(table);
}

StoreResult ExportConnection(const SettingsStore& store, const std::string& name, const std::string& folder,
                             std::string* writtenPath) {
    ProfileTable table = store.profileTable();
    auto it = table.find(name);
    if (it == table.end()) return StoreResult::Failure("getout_error_title", "no profile \"" + name + "\"");
    std::string error;
    if (!WriteProfileFile(folder, it->second, writtenPath, &error)) return StoreResult::Failure({}, error);
    return {};
}

StoreResult ExportSettings(const SettingsStore& store, const std::string& folder, std::string* writtenPath) {
    ProfileTable table = store.profileTable();
    if (table.empty()) return StoreResult::Failure("settings_error_title", "no profiles to export");
    std::string error;
    if (!WriteSettingsFile(folder, table, writtenPath, &error)) return StoreResult::Failure({}, error);
    return {};
}

}  // namespace kest::config
