// SPDX-License-Identifier: Apache-2.0
#include "config/store/ProfileFromInput.h"

#include "config/checks/AddressChecks.h"

namespace kest::config {

ConnectionProfile ProfileFromInput(const ProfileInput& input, std::vector<AddressEntry> entries) {
    const bool userType = input.type == kUserItem;
    ConnectionProfile profile;
    profile[kConnectionName] = PlistValue(input.name);
    profile[kOverTime] = PlistValue(TrimBlanks(input.overTime));
    profile[kConnectionType] = PlistValue(input.type);
    profile[kConnectionCertInformation] = PlistValue(userType ? std::string() : input.certFile);
    profile[kConnectionCertPsd] = PlistValue(userType ? std::string() : input.certPassword.value_or(std::string()));
    profile[kConnectionMethods] = PlistValue(input.method);
    PlistValue::Array list;
    for (AddressEntry& entry : entries) list.emplace_back(std::move(entry));
    profile[kAddressAndPort] = PlistValue(std::move(list));
    return profile;
}

ConnectionProfile ProfileFromInput(const ProfileInput& input) {
    std::vector<AddressEntry> entries;
    for (const AddressText& a : input.addresses) entries.push_back(MakeAddressEntry(a.host, a.port));
    return ProfileFromInput(input, std::move(entries));
}

StoreResult SaveProfile(SettingsStore& store, const ConnectionProfile& profile, bool bestConnection) {
    if (ProfileText(profile, kConnectionMethods) == kDoubleItem) {
        if (StoreResult best = store.setBestConnection(bestConnection); !best) return best;
    }
    return store.storeProfile(profile);
}

}  // namespace kest::config
