// SPDX-License-Identifier: Apache-2.0
// The settings store: the user's profile table, the values remembered from the
// last login, the proxy and start-up settings and a few flags, kept in the
// user-defaults domain. Secrets never go there: profile passwords, certificate
// passwords and the remembered last-login password live in the credential
// store, one item each. Values that older versions kept in the defaults are
// still read and are moved to the credential store at the next write.
//
// Threads: reads that touch no secret (profileTable, the typed keys) are safe
// from any thread. Everything that reads or writes a secret, and every write,
// belongs on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/store/ConnectionProfile.h"
#include "config/store/StoreResult.h"
#include "platform/CredentialStore.h"
#include "platform/Defaults.h"
#include "platform/PlistValue.h"

namespace kest::config {

// What the login window restores when it opens.
struct LastLogin {
    std::string connectionName;
    bool remember = false;      // the "Save_settings" checkbox
    std::string userName;       // only when remember is on
    std::string password;       // only when remember is on
};

// The user name and password a profile remembers.
struct RememberedCredentials {
    std::string userName;
    std::string password;
};

class SettingsStore {
public:
    // The application's store: Defaults::standard() and the current
    // credential store, looked up at each call.
    SettingsStore();
    // A store over the given domain and credential store (tests, --store).
    SettingsStore(kest::platform::Defaults& defaults, kest::platform::CredentialStore& credentials);

    // The process-wide store; setShared(nullptr) goes back to the default one.
    static SettingsStore& shared();
    static void setShared(SettingsStore* store);

    // ---- Plain keys (a value of another type reads as absent) ----
    std::optional<PlistValue> objectForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    StoreResult setObject(const std::string& key, PlistValue value);
    StoreResult removeObject(const std::string& key);

    std::optional<std::string> lastConnectName() const;
    bool saveFlag() const;  // "KestVPNSaveFlag" present and not "0"
    std::string savedUserName() const;
    // The remembered last-login password: the older Base64 form in the
    // defaults when there is one (empty when it does not decode), else the
    // credential item (empty when there is none).
    std::string rememberedPassword(StoreResult* result = nullptr) const;

    bool bestConnection() const;
    StoreResult setBestConnection(bool best);

    std::optional<PlistValue::Dict> delegateSettings() const;
    StoreResult setDelegateSettings(const PlistValue::Dict& settings);
    std::optional<PlistValue::Dict> startSettings() const;
    StoreResult setStartSettings(const PlistValue::Dict& settings);

    // True on the very first start (no "isFirst"); then stores "YES" so the
    // next start is not the first.
    bool takeFirstStart(StoreResult* result = nullptr);

    // Extra trust anchors (PEM file) for gateway certificates; empty for none.
    std::string trustAnchorFile() const;
    StoreResult setTrustAnchorFile(const std::string& path);

    // Removes the secrets whose removal waited for the credential store;
    // those it still cannot remove stay listed. Every table write does this first.
    StoreResult removePendingSecrets();
    std::vector<std::string> pendingSecretRemovals() const;

    // ---- Profile table ----
    // The table without secrets (no "password", no "ConnectionCertPsd"):
    // names, addresses, types, methods. Safe from any thread.
    ProfileTable profileTable() const;
    // One profile with both secrets filled in (empty when not held), nothing
    // when the table has no such name.
    std::optional<ConnectionProfile> profile(const std::string& name, StoreResult* result = nullptr) const;
    // The whole table with every secret filled in.
    ProfileTable profileTableWithSecrets(StoreResult* result = nullptr) const;

    // Replaces the table. A secret field present as a string is that
    // secret's new value (empty: forget it); an absent field keeps the secret
    // held for that name. Secrets of names no longer in the table are removed.
    // Secrets still in the older stored form are moved to the credential store.
    // When the credential store refuses a new secret nothing is changed and the
    // result says why. A removal the credential store does not carry out
    // (not available, refused) is no failure: the account is listed in
    // secretsLeft and removed at a later change once the store lets it.
    StoreResult setProfileTable(const ProfileTable& table);
    // Stores a profile under its "ConnectionName", replacing the profile of
    // that name together with its secrets: a secret field that is missing or
    // empty forgets that secret (an editor save drops the remembered password).
    StoreResult storeProfile(const ConnectionProfile& profile);
    // Removes a profile and its secrets; false when there is no such profile
    // (message key "connection_error_title").
    StoreResult removeProfile(const std::string& name);
    // The table becomes empty ("settings" stays, with no profile) and every
    // profile secret is removed. Last-login values and other settings stay.
    StoreResult clearProfiles();

    // ---- Login window ----
    // Remembers the last login's values right before a login: the profile
    // name always; user name and password with the remember checkbox on,
    // empty values with it off.
    StoreResult SaveSettingsToUserDefault(const std::string& connectionName, bool remember,
                                          const std::string& userName, const std::string& password);
    // What the login window restores when it opens; nothing when no last
    // profile is recorded or it no longer exists.
    std::optional<LastLogin> LoadSettingsFromUserDefault(StoreResult* result = nullptr) const;
    // The user name and password remembered by the chosen profile (empty when
    // the profile or a value is missing).
    RememberedCredentials ConnectionNameBtnClick(const std::string& connectionName,
                                                 StoreResult* result = nullptr) const;
    // Merges the credentials to remember (the typed ones with the checkbox
    // on, empty ones with it off) into the named profile; a name that is no
    // profile changes nothing (a typed name never becomes a profile).
    StoreResult rememberCredentials(const std::string& connectionName, bool remember,
                                    const std::string& userName, const std::string& password);
    // The login workflow's name for rememberCredentials.
    StoreResult EncodePassword(const std::string& connectionName, bool remember, const std::string& userName,
                               const std::string& password) {
        return rememberCredentials(connectionName, remember, userName, password);
    }

    // The defaults domain the store keeps its values in (to watch it for
    // changes other programs make).
    kest::platform::Defaults& defaults() const;

private:
    kest::platform::CredentialStore& credentials() const;
    PlistValue::Dict storedTable() const;
    // Runs edit on the table as the file holds it now (without secrets; a
    // secret field set to a string is that secret's new value) and stores
    // the outcome with its secrets. When edit answers a failure, nothing
    // changes and that failure is the answer.
    StoreResult changeTable(const std::function<StoreResult(ProfileTable&)>& edit);
    std::string readSecret(const std::string& account, StoreResult* result) const;
    void fillSecrets(const std::string& name, const PlistValue::Dict* stored, ConnectionProfile* profile,
                     StoreResult* result) const;

    kest::platform::Defaults* defaults_ = nullptr;              // nullptr: Defaults::standard()
    kest::platform::CredentialStore* credentials_ = nullptr;    // nullptr: CurrentCredentialStore()
};

// Credential-store account of a profile secret ("<name>/<field>").
std::string ProfileSecretAccount(const std::string& profileName, const std::string& field);

}  // namespace kest::config
