// SPDX-License-Identifier: Apache-2.0
// The store's secrets through the real system credential store (Secret
// Service; scripts/run-tests starts one under a throwaway session bus).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/store/SettingsKeys.h"

using namespace kest::config;
using kest::platform::PlistValue;

namespace {

// The keyring's items of our service, as secret-tool lists them (part of it
// on standard error): account (its "user" attribute) and secret, sorted.
std::vector<std::pair<std::string, std::string>> KeyringItems() {
    const std::string listing = configtest::Run(
        std::string("secret-tool search --all server ") + kest::platform::kCredentialService + " 2>&1");
    std::vector<std::pair<std::string, std::string>> items;
    std::string secret;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("secret = ", 0) == 0) secret = line.substr(9);
        if (line.rfind("attribute.user = ", 0) == 0) items.emplace_back(line.substr(17), secret);
    }
    std::sort(items.begin(), items.end());
    return items;
}

}  // namespace

TEST(SystemCredentialStore, ProfileSecretsLiveInTheSystemStoreOnly) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) GTEST_SKIP() << "no session bus: run through scripts/run-tests";
    if (system("command -v secret-tool >/dev/null") != 0) GTEST_SKIP() << "secret-tool (libsecret-tools) is missing";

    configtest::ScratchFolder scratch;
    std::string path = scratch / "defaults.plist";
    std::unique_ptr<kest::platform::CredentialStore> system = kest::platform::MakeSystemCredentialStore();
    const std::string name = "system-store-test-" + std::to_string(getpid());
    {
        kest::platform::Defaults defaults(path);
        SettingsStore store(defaults, *system);
        ConnectionProfile profile{{kConnectionName, PlistValue(name)},
                                  {kConnectionType, PlistValue(kCertItem)},
                                  {kConnectionCertPsd, PlistValue("Sys-Cert-Secret")}};
        StoreResult saved = store.storeProfile(profile);
        ASSERT_TRUE(saved) << saved.detail;
        ASSERT_TRUE(store.rememberCredentials(name, true, "alice", "Sys-Login-Secret"));
        ASSERT_TRUE(store.SaveSettingsToUserDefault(name, true, "alice", "Sys-Last-Secret"));
    }
    std::string file = configtest::ReadBytes(path);
    for (const char* secret : {"Sys-Cert-Secret", "Sys-Login-Secret", "Sys-Last-Secret"}) {
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
    }

    // A later run with a fresh connection to the store finds them again.
    std::unique_ptr<kest::platform::CredentialStore> again = kest::platform::MakeSystemCredentialStore();
    kest::platform::Defaults defaults(path);
    SettingsStore store(defaults, *again);
    StoreResult read;
    auto profile = store.profile(name, &read);
    ASSERT_TRUE(read) << read.detail;
    ASSERT_TRUE(profile);
    EXPECT_EQ(ProfileText(*profile, kConnectionCertPsd), "Sys-Cert-Secret");
    EXPECT_EQ(ProfileText(*profile, kPassword), "Sys-Login-Secret");
    EXPECT_EQ(store.LoadSettingsFromUserDefault()->password, "Sys-Last-Secret");

    // Seen from outside, with the keyring's own tool: the profile's three
    // items (other tests may keep items of their own there meanwhile).
    auto ours = [&] {
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& item : KeyringItems())
            if (item.first.rfind(name + "/", 0) == 0 || item.second == "Sys-Last-Secret") found.push_back(item);
        return found;
    };
    const std::vector<std::pair<std::string, std::string>> items{
        {kLastLoginPasswordAccount, "Sys-Last-Secret"},
        {ProfileSecretAccount(name, kConnectionCertPsd), "Sys-Cert-Secret"},
        {ProfileSecretAccount(name, kPassword), "Sys-Login-Secret"}};
    EXPECT_EQ(ours(), items);

    // Deleting the profile alone removes every one of them, the password
    // remembered from its last login too.
    ASSERT_TRUE(store.removeProfile(name));
    EXPECT_TRUE(ours().empty());
    std::string secret;
    for (const std::string& account :
         {ProfileSecretAccount(name, kConnectionCertPsd), ProfileSecretAccount(name, kPassword),
          std::string(kLastLoginPasswordAccount)}) {
        EXPECT_EQ(again->read(kest::platform::kCredentialService, account, &secret).status,
                  kest::platform::CredentialStatus::NotFound)
            << account;
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
