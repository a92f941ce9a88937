// SPDX-License-Identifier: Apache-2.0
#include "config/store/SettingsStore.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <optional>
#include <utility>
#include <vector>

#include "LegacySecret.h"
#include "common/WipeSecret.h"
#include "config/store/SettingsKeys.h"

namespace kest::config {

namespace {

using kest::platform::CredentialResult;
using kest::platform::CredentialStatus;
using kest::platform::kCredentialService;

constexpr const char* kSecretFields[] = {kPassword, kConnectionCertPsd};

std::atomic<SettingsStore*> g_sharedOverride{nullptr};

StoreResult CredentialFailure(const CredentialResult& r, const std::string& account) {
    return StoreResult::Failure(kest::platform::CredentialErrorKey(r.status),
                                "credential store, item \"" + account + "\": " + r.error);
}

StoreResult WriteFailure(const std::string& why) {
    return StoreResult::Failure(kSettingsWriteErrorKey, "settings file: " + why);
}

// A secret still kept in a dictionary the way older versions did: a password
// as Base64, a certificate password as it is. Nothing when the field holds no
// such value.
const std::string* StoredSecretText(const PlistValue::Dict* stored, const char* field) {
    if (!stored) return nullptr;
    auto it = stored->find(field);
    if (it == stored->end()) return nullptr;
    const std::string* text = it->second.asString();
    return (text && !text->empty()) ? text : nullptr;
}

std::string DecodeStoredSecret(const char* field, const std::string& stored) {
    if (std::string(field) == kPassword) return DecodeLegacyPassword(stored);
    return stored;
}

std::vector<std::string> StringList(const PlistValue::Dict& values, const char* key) {
    std::vector<std::string> list;
    auto it = values.find(key);
    if (it == values.end() || !it->second.isArray()) return list;
    for (const PlistValue& v : *it->second.asArray())
        if (const std::string* text = v.asString()) list.push_back(*text);
    return list;
}

PlistValue::Dict TableOf(const PlistValue::Dict& values) {
    auto it = values.find(kSettingsKey);
    if (it == values.end() || !it->second.isDict()) return {};
    return *it->second.asDict();
}

// The credential-store accounts that may hold an item of ours. Settings
// written before the list was kept leave it unknown: then every account may.
struct SecretInventory {
    bool known = false;
    std::set<std::string> accounts;

    bool mayHold(const std::string& account) const { return !known || accounts.count(account) != 0; }
    void held(const std::string& account) { accounts.insert(account); }
    void gone(const std::string& account) { accounts.erase(account); }
    bool operator==(const SecretInventory&) const = default;
};

SecretInventory ReadInventory(const PlistValue::Dict& values) {
    SecretInventory inventory;
    auto it = values.find(kSavedSecretAccountsKey);
    if (it != values.end() && it->second.isArray()) {
        inventory.known = true;
        for (const std::string& account : StringList(values, kSavedSecretAccountsKey)) inventory.held(account);
        return inventory;
    }
    // Secrets are only ever saved together with a profile table or a last
    // login: settings with neither never had one.
    inventory.known = values.count(kSettingsKey) == 0 && values.count(kLastConnectNameKey) == 0 &&
                      values.count(kPendingSecretRemovalsKey) == 0;
    return inventory;
}

void PutInventory(PlistValue::Dict& values, const SecretInventory& inventory) {
    if (!inventory.known) return;
    PlistValue::Array list;
    for (const std::string& account : inventory.accounts) list.push_back(PlistValue(account));
    values[kSavedSecretAccountsKey] = PlistValue(std::move(list));
}

// Settings of an earlier version: asks the credential store once which of
// the accounts the settings can name hold an item. Stays unknown while the
// store cannot tell.
void LearnInventory(kest::platform::CredentialStore& store, const PlistValue::Dict& values,
                    SecretInventory* inventory) {
    if (inventory->known) return;
    std::vector<std::string> candidates = StringList(values, kPendingSecretRemovalsKey);
    candidates.push_back(kLastLoginPasswordAccount);
    for (const auto& [name, profile] : TableOf(values))
        for (const char* field : kSecretFields) candidates.push_back(ProfileSecretAccount(name, field));
    SecretInventory learnt;
    learnt.known = true;
    for (const std::string& account : candidates) {
        std::string secret;
        CredentialResult r = store.read(kCredentialService, account, &secret);
        kest::common::WipeSecret(secret);
        if (r.ok()) learnt.held(account);
        else if (r.status != CredentialStatus::NotFound) return;
    }
    *inventory = std::move(learnt);
}

// Tries each removal again; answers the accounts still waiting.
std::vector<std::string> RetryRemovals(kest::platform::CredentialStore& store, const std::vector<std::string>& accounts,
                                       SecretInventory* inventory) {
    std::vector<std::string> still;
    for (const std::string& account : accounts) {
        CredentialResult r = store.remove(kCredentialService, account);
        if (r.ok() || r.status == CredentialStatus::NotFound) inventory->gone(account);
        else still.push_back(account);
    }
    return still;
}

void Forget(std::vector<std::string>* pending, const std::string& account) {
    pending->erase(std::remove(pending->begin(), pending->end(), account), pending->end());
}

void PutPending(PlistValue::Dict& values, const std::vector<std::string>& pending) {
    if (pending.empty()) {
        values.erase(kPendingSecretRemovalsKey);
        return;
    }
    PlistValue::Array list;
    for (const std::string& account : pending) list.push_back(PlistValue(account));
    values[kPendingSecretRemovalsKey] = PlistValue(std::move(list));
}

ConnectionProfile WithoutSecrets(ConnectionProfile profile) {
    for (const char* field : kSecretFields) profile.erase(field);
    return profile;
}

// The table without secrets (no "password", no "ConnectionCertPsd").
ProfileTable TableWithoutSecrets(const PlistValue::Dict& stored) {
    ProfileTable table;
    for (const auto& [name, value] : stored) {
        if (const PlistValue::Dict* profile = value.asDict()) table.emplace(name, WithoutSecrets(*profile));
    }
    return table;
}

// A removal that failed (store away or refusing) of an item that may be
// there waits in the pending list and is named in result->secretsLeft.
void RemovalDone(const CredentialResult& r, const std::string& account, SecretInventory* inventory,
                 std::vector<std::string>* pending, StoreResult* result) {
    if (r.ok() || r.status == CredentialStatus::NotFound) {
        inventory->gone(account);
        return;
    }
    // Nothing of ours is there to remove: no reason to wait or to warn.
    if (!inventory->mayHold(account)) return;
    // The change this removal belongs to goes through either way; the
    // secret is removed at a later change.
    if (std::find(pending->begin(), pending->end(), account) == pending->end()) pending->push_back(account);
    result->secretsLeft.push_back(account);
}


}  // namespace

std::string ProfileSecretAccount(const std::string& profileName, const std::string& field) {
    return profileName + "/" + field;
}

SettingsStore::SettingsStore() = default;

SettingsStore::SettingsStore(kest::platform::Defaults& defaults, kest::platform::CredentialStore& credentials)
    : defaults_(&defaults), credentials_(&credentials) {}

SettingsStore& SettingsStore::shared() {
    static SettingsStore applicationStore;
    SettingsStore* store = g_sharedOverride.load();
    return store ? *store : applicationStore;
}

void SettingsStore::setShared(SettingsStore* store) { g_sharedOverride.store(store); }

kest::platform::Defaults& SettingsStore::defaults() const {
    return defaults_ ? *defaults_ : kest::platform::Defaults::standard();
}

kest::platform::CredentialStore& SettingsStore::credentials() const {
    return credentials_ ? *credentials_ : kest::platform::CurrentCredentialStore();
}

// ---- Plain keys ----

std::optional<PlistValue> SettingsStore::objectForKey(const std::string& key) const {
    return defaults().objectForKey(key);
}

std::optional<std::string> SettingsStore::stringForKey(const std::string& key) const {
    return defaults().stringForKey(key);
}

StoreResult SettingsStore::setObject(const std::string& key, PlistValue value) {
    std::string error;
    if (!defaults().setObject(key, std::move(value), &error)) return WriteFailure(error);
    return {};
}

StoreResult SettingsStore::removeObject(const std::string& key) {
    std::string error;
    if (!defaults().removeObject(key, &error)) return WriteFailure(error);
    return {};
}

std::optional<std::string> SettingsStore::lastConnectName() const { return stringForKey(kLastConnectNameKey); }

bool SettingsStore::saveFlag() const {
    auto flag = stringForKey(kSaveFlagKey);
    return flag && *flag != "0";
}

std::string SettingsStore::savedUserName() const { return stringForKey(kSavedUserNameKey).value_or(std::string()); }

std::string SettingsStore::rememberedPassword(StoreResult* result) const {
    auto older = stringForKey(kSavedUserPwdKey);
    if (older && !older->empty()) return DecodeLegacyPassword(*older);
    return readSecret(kLastLoginPasswordAccount, result);
}

bool SettingsStore::bestConnection() const { return defaults().boolForKey(kBestConnectionKey).value_or(false); }

StoreResult SettingsStore::setBestConnection(bool best) { return setObject(kBestConnectionKey, PlistValue(best)); }

std::optional<PlistValue::Dict> SettingsStore::delegateSettings() const {
    return defaults().dictionaryForKey(kDelegateSettingsKey);
}

StoreResult SettingsStore::setDelegateSettings(const PlistValue::Dict& settings) {
    return setObject(kDelegateSettingsKey, PlistValue(settings));
}

std::optional<PlistValue::Dict> SettingsStore::startSettings() const {
    return defaults().dictionaryForKey(kStartSettingsKey);
}

StoreResult SettingsStore::setStartSettings(const PlistValue::Dict& settings) {
    return setObject(kStartSettingsKey, PlistValue(settings));
}

bool SettingsStore::takeFirstStart(StoreResult* result) {
    if (stringForKey(kIsFirstKey)) return false;
    StoreResult written = setObject(kIsFirstKey, PlistValue(kYes));
    if (result) result->merge(written);
    return true;
}

std::string SettingsStore::trustAnchorFile() const { return stringForKey(kTrustAnchorFileKey).value_or(std::string()); }

StoreResult SettingsStore::setTrustAnchorFile(const std::string& path) {
    if (path.empty()) return removeObject(kTrustAnchorFileKey);
    return setObject(kTrustAnchorFileKey, PlistValue(path));
}

// ---- Secrets ----

std::vector<std::string> SettingsStore::pendingSecretRemovals() const {
    return StringList(defaults().snapshot(), kPendingSecretRemovalsKey);
}

StoreResult SettingsStore::removePendingSecrets() {
    if (pendingSecretRemovals().empty()) return {};
    kest::platform::CredentialStore& store = credentials();
    std::string error;
    const bool written = defaults().updateIf(
        [&](PlistValue::Dict& values) {
            const std::vector<std::string> before = StringList(values, kPendingSecretRemovalsKey);
            if (before.empty()) return false;
            SecretInventory inventory = ReadInventory(values);
            std::vector<std::string> still = RetryRemovals(store, before, &inventory);
            if (still == before) return false;
            PutPending(values, still);
            PutInventory(values, inventory);
            return true;
        },
        &error);
    if (!written) return WriteFailure(error);
    return {};
}

std::string SettingsStore::readSecret(const std::string& account, StoreResult* result) const {
    std::string secret;
    CredentialResult r = credentials().read(kCredentialService, account, &secret);
    if (r.ok()) return secret;
    if (r.status != CredentialStatus::NotFound && result) result->merge(CredentialFailure(r, account));
    return {};
}

void SettingsStore::fillSecrets(const std::string& name, const PlistValue::Dict* stored, ConnectionProfile* profile,
                                StoreResult* result) const {
    for (const char* field : kSecretFields) {
        const std::string* older = StoredSecretText(stored, field);
        std::string secret = older ? DecodeStoredSecret(field, *older)
                                   : readSecret(ProfileSecretAccount(name, field), result);
        (*profile)[field] = PlistValue(std::move(secret));
    }
}

// ---- Profile table ----

PlistValue::Dict SettingsStore::storedTable() const { return TableOf(defaults().snapshot()); }

ProfileTable SettingsStore::profileTable() const { return TableWithoutSecrets(storedTable()); }

std::optional<ConnectionProfile> SettingsStore::profile(const std::string& name, StoreResult* result) const {
    PlistValue::Dict stored = storedTable();
    auto it = stored.find(name);
    if (it == stored.end() || !it->second.isDict()) return std::nullopt;
    ConnectionProfile profile = WithoutSecrets(*it->second.asDict());
    fillSecrets(name, it->second.asDict(), &profile, result);
    return profile;
}

ProfileTable SettingsStore::profileTableWithSecrets(StoreResult* result) const {
    ProfileTable table;
    for (const auto& [name, value] : storedTable()) {
        const PlistValue::Dict* stored = value.asDict();
        if (!stored) continue;
        ConnectionProfile profile = WithoutSecrets(*stored);
        fillSecrets(name, stored, &profile, result);
        table.emplace(name, std::move(profile));
    }
    return table;
}

StoreResult SettingsStore::changeTable(const std::function<StoreResult(ProfileTable&)>& edit) {
    kest::platform::CredentialStore& store = credentials();
    StoreResult result;
    bool declined = false;
    // What new secrets replace or clear is kept, to put back should the
    // table not be written.
    std::vector<std::pair<std::string, std::optional<std::string>>> replaced;
    auto putBack = [&] {
        for (const auto& [account, previous] : replaced) {
            if (previous) store.write(kCredentialService, account, *previous);
            else store.remove(kCredentialService, account);
        }
    };
    struct Orphan {
        std::string name;  // the profile it belonged to
        std::string account;
    };
    std::vector<Orphan> orphaned;

    // The table is changed as the file holds it now, under the settings lock,
    // so a profile another program stored meanwhile stays.
    std::string error;
    const bool written = defaults().updateIf(
        [&](PlistValue::Dict& values) {
            const PlistValue::Dict stored = TableOf(values);
            ProfileTable next = TableWithoutSecrets(stored);
            if (StoreResult asked = edit(next); !asked) {
                result = asked;
                declined = true;
                return false;
            }
            SecretInventory inventory = ReadInventory(values);
            LearnInventory(store, values, &inventory);
            // First what earlier changes had to leave in the credential store.
            std::vector<std::string> pending =
                RetryRemovals(store, StringList(values, kPendingSecretRemovalsKey), &inventory);

            struct SecretChange {
                std::string name;
                const char* field;
                std::string account;
                std::string value;
                std::string olderForm;  // the stored value being moved, if any
            };
            std::vector<SecretChange> newSecrets, forgotten, strays, moved;
            PlistValue::Dict out;
            for (const auto& [name, profile] : next) {
                auto storedIt = stored.find(name);
                const PlistValue::Dict* old = storedIt == stored.end() ? nullptr : storedIt->second.asDict();
                for (const char* field : kSecretFields) {
                    std::string account = ProfileSecretAccount(name, field);
                    auto it = profile.find(field);
                    if (it != profile.end() && it->second.isString()) {
                        const std::string& value = *it->second.asString();
                        // An empty secret forgets the stored one. A profile new to
                        // the table should have none, but an item an earlier failed
                        // removal left behind is cleared too, without making the
                        // save fail.
                        if (!value.empty()) newSecrets.push_back({name, field, account, value, {}});
                        else (old != nullptr ? forgotten : strays).push_back({name, field, account, value, {}});
                    } else if (const std::string* older = StoredSecretText(old, field)) {
                        moved.push_back({name, field, account, DecodeStoredSecret(field, *older), *older});
                    }
                }
                out[name] = PlistValue(WithoutSecrets(profile));
            }
            for (const auto& [name, value] : stored) {
                if (next.find(name) != next.end()) continue;
                for (const char* field : kSecretFields) orphaned.push_back({name, ProfileSecretAccount(name, field)});
            }
            // The password remembered at the last login belongs to the profile
            // it was typed for and goes with it.
            if (auto last = values.find(kLastConnectNameKey); last != values.end() && last->second.isString()) {
                const std::string& name = *last->second.asString();
                if (stored.count(name) != 0 && next.count(name) == 0) {
                    orphaned.push_back({name, kLastLoginPasswordAccount});
                    values.erase(kSavedUserPwdKey);  // its older form
                }
            }

            // A new secret the credential store refuses changes nothing at all:
            // it is never kept anywhere else instead.
            for (const SecretChange& change : newSecrets) {
                std::string previous;
                CredentialResult before = store.read(kCredentialService, change.account, &previous);
                CredentialResult r = store.write(kCredentialService, change.account, change.value);
                if (!r.ok()) {
                    putBack();
                    replaced.clear();
                    result = CredentialFailure(r, change.account);
                    declined = true;
                    return false;
                }
                if (before.ok()) replaced.emplace_back(change.account, previous);
                else if (before.status == CredentialStatus::NotFound) replaced.emplace_back(change.account, std::nullopt);
                inventory.held(change.account);
                Forget(&pending, change.account);  // holds the new value now
            }
            for (const SecretChange& change : forgotten) {
                std::string previous;
                CredentialResult before = store.read(kCredentialService, change.account, &previous);
                CredentialResult r = store.remove(kCredentialService, change.account);
                if (r.ok() && before.ok()) replaced.emplace_back(change.account, previous);
                RemovalDone(r, change.account, &inventory, &pending, &result);
            }
            for (const SecretChange& change : strays) {
                if (store.remove(kCredentialService, change.account).ok()) inventory.gone(change.account);
            }
            // Older stored forms move to the credential store; when it refuses,
            // the value stays where it was rather than being lost.
            for (const SecretChange& change : moved) {
                CredentialResult r = change.value.empty() ? store.remove(kCredentialService, change.account)
                                                          : store.write(kCredentialService, change.account, change.value);
                if (!r.ok()) {
                    result.merge(CredentialFailure(r, change.account));
                    (*out[change.name].asDict())[change.field] = PlistValue(change.olderForm);
                } else if (!change.value.empty()) {
                    inventory.held(change.account);
                }
            }
            values[kSettingsKey] = PlistValue(std::move(out));
            PutPending(values, pending);
            PutInventory(values, inventory);
            return true;
        },
        &error);
    if (!written) {
        putBack();
        result.merge(WriteFailure(error));
        result.secretsLeft.clear();
        return result;
    }
    if (declined || orphaned.empty()) return result;

    // Only once the table no longer names them, so a failed write keeps the
    // secrets of profiles that are still listed.
    const bool cleaned = defaults().updateIf(
        [&](PlistValue::Dict& values) {
            const PlistValue::Dict table = TableOf(values);
            const std::vector<std::string> pendingBefore = StringList(values, kPendingSecretRemovalsKey);
            std::vector<std::string> pending = pendingBefore;
            SecretInventory inventory = ReadInventory(values);
            const SecretInventory inventoryBefore = inventory;
            for (const Orphan& orphan : orphaned) {
                // A profile of that name stored again meanwhile keeps its secrets.
                if (table.count(orphan.name) != 0) continue;
                RemovalDone(store.remove(kCredentialService, orphan.account), orphan.account, &inventory, &pending,
                            &result);
            }
            if (pending == pendingBefore && inventory == inventoryBefore) return false;
            PutPending(values, pending);
            PutInventory(values, inventory);
            return true;
        },
        &error);
    if (!cleaned) result.merge(WriteFailure(error));
    return result;
}

StoreResult SettingsStore::setProfileTable(const ProfileTable& table) {
    return changeTable([&](ProfileTable& next) {
        next = table;
        return StoreResult{};
    });
}

StoreResult SettingsStore::storeProfile(const ConnectionProfile& profile) {
    auto name = ProfileName(profile);
    if (!name) return StoreResult::Failure({}, "profile without a string \"ConnectionName\"");
    return changeTable([&](ProfileTable& table) {
        ConnectionProfile& replaced = table[*name];
        replaced = profile;
        for (const char* field : kSecretFields) {
            auto it = replaced.find(field);
            if (it == replaced.end() || !it->second.isString()) replaced[field] = PlistValue(std::string());
        }
        return StoreResult{};
    });
}

StoreResult SettingsStore::removeProfile(const std::string& name) {
    return changeTable([&](ProfileTable& table) {
        if (table.erase(name) == 0) return StoreResult::Failure("connection_error_title", "no profile \"" + name + "\"");
        return StoreResult{};
    });
}

StoreResult SettingsStore::clearProfiles() {
    return changeTable([](ProfileTable& table) {
        table.clear();
        return StoreResult{};
    });
}

// ---- Login window ----

StoreResult SettingsStore::SaveSettingsToUserDefault(const std::string& connectionName, bool remember,
                                                     const std::string& userName, const std::string& password) {
    StoreResult result;
    kest::platform::CredentialStore& store = credentials();
    std::string previous;
    CredentialResult before;
    bool touched = false;  // the credential item was written or removed
    std::string error;
    const bool written = defaults().update(
        [&](PlistValue::Dict& values) {
            std::vector<std::string> pending = StringList(values, kPendingSecretRemovalsKey);
            SecretInventory inventory = ReadInventory(values);
            LearnInventory(store, values, &inventory);
            values[kLastConnectNameKey] = PlistValue(connectionName);
            before = store.read(kCredentialService, kLastLoginPasswordAccount, &previous);
            if (remember && !password.empty()) {
                CredentialResult r = store.write(kCredentialService, kLastLoginPasswordAccount, password);
                if (!r.ok()) {
                    // The profile just used is still the one to restore next
                    // time; the remembered credentials stay as they were.
                    result = CredentialFailure(r, kLastLoginPasswordAccount);
                    return;
                }
                inventory.held(kLastLoginPasswordAccount);
                Forget(&pending, kLastLoginPasswordAccount);
            } else {
                // Not remembering needs no credential store: a password it
                // still holds is removed once it is back.
                RemovalDone(store.remove(kCredentialService, kLastLoginPasswordAccount), kLastLoginPasswordAccount,
                            &inventory, &pending, &result);
            }
            touched = true;
            values[kSaveFlagKey] = PlistValue(remember ? "1" : "0");
            values[kSavedUserNameKey] = PlistValue(remember ? userName : std::string());
            values.erase(kSavedUserPwdKey);  // older form, superseded by the item
            PutPending(values, pending);
            PutInventory(values, inventory);
        },
        &error);
    if (!written) {
        // The remembered password goes back to what the defaults still describe.
        if (touched && before.ok()) store.write(kCredentialService, kLastLoginPasswordAccount, previous);
        else if (touched && before.status == CredentialStatus::NotFound)
            store.remove(kCredentialService, kLastLoginPasswordAccount);
        result.merge(WriteFailure(error));
    }
    return result;
}

std::optional<LastLogin> SettingsStore::LoadSettingsFromUserDefault(StoreResult* result) const {
    auto name = lastConnectName();
    if (!name) return std::nullopt;
    PlistValue::Dict stored = storedTable();
    auto it = stored.find(*name);
    if (it == stored.end() || !it->second.isDict()) return std::nullopt;
    LastLogin last;
    last.connectionName = *name;
    last.remember = saveFlag();
    if (last.remember) {
        last.userName = savedUserName();
        last.password = rememberedPassword(result);
    }
    return last;
}

RememberedCredentials SettingsStore::ConnectionNameBtnClick(const std::string& connectionName,
                                                           StoreResult* result) const {
    RememberedCredentials credentials;
    auto chosen = profile(connectionName, result);
    if (!chosen) return credentials;
    credentials.userName = ProfileText(*chosen, kUserName);
    credentials.password = ProfileText(*chosen, kPassword);
    return credentials;
}

StoreResult SettingsStore::rememberCredentials(const std::string& connectionName, bool remember,
                                               const std::string& userName, const std::string& password) {
    return changeTable([&](ProfileTable& table) {
        // A typed name that is no profile is not made one.
        auto found = table.find(connectionName);
        if (found == table.end()) return StoreResult{};
        ConnectionProfile& chosen = found->second;
        chosen[kUserName] = PlistValue(remember ? userName : std::string());
        chosen[kPassword] = PlistValue(remember ? password : std::string());
        return StoreResult{};
    });
}

}  // namespace kest::config
