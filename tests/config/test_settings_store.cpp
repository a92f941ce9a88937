// SPDX-License-Identifier: Apache-2.0
// The settings store: typed keys, the profile table with its secrets in the
// credential store, the older stored forms, and the login window's remembered
// values.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <functional>

#include "ConfigTestSupport.h"
#include "config/store/ProxyAndStartSettings.h"
#include "config/store/SettingsKeys.h"

using namespace kest::config;
using configtest::StoreFixture;
using kest::platform::CredentialStatus;
using kest::platform::PlistValue;

namespace {

ConnectionProfile CertProfile(const std::string& name, const std::string& certPassword) {
    return ConnectionProfile{
        {kConnectionName, PlistValue(name)},
        {kOverTime, PlistValue("5")},
        {kConnectionType, PlistValue(kCertItem)},
        {kConnectionCertInformation, PlistValue("/home/u/" + name + ".p12")},
        {kConnectionCertPsd, PlistValue(certPassword)},
        {kConnectionMethods, PlistValue(kSingleItem)},
        {kAddressAndPort, PlistValue(PlistValue::Array{PlistValue(MakeAddressEntry("gw.example", "443"))})},
    };
}

// Puts a value straight into the defaults, as an older version left it.
void Plant(kest::platform::Defaults& defaults, const std::string& key, PlistValue value) {
    ASSERT_TRUE(defaults.setObject(key, std::move(value)));
}

}  // namespace

class SettingsStoreTest : public StoreFixture {};

TEST_F(SettingsStoreTest, ProfileRoundTripKeepsSecretsOutOfTheDefaults) {
    ConnectionProfile office = CertProfile("office", "p12-Secret");
    office["FutureKey"] = PlistValue(PlistValue::Dict{{"nested", PlistValue(int64_t{7})}});
    ASSERT_TRUE(store().storeProfile(office));
    ASSERT_TRUE(store().rememberCredentials("office", true, "alice", "Login-Secret"));

    reopen();
    auto read = store().profile("office");
    ASSERT_TRUE(read);
    EXPECT_EQ(ProfileText(*read, kConnectionCertPsd), "p12-Secret");
    EXPECT_EQ(ProfileText(*read, kPassword), "Login-Secret");
    EXPECT_EQ(ProfileText(*read, kUserName), "alice");
    EXPECT_EQ(read->at("FutureKey"), office.at("FutureKey"));  // unknown keys kept
    EXPECT_EQ(item("office/ConnectionCertPsd"), "p12-Secret");
    EXPECT_EQ(item("office/password"), "Login-Secret");

    std::string file = defaultsFile();
    EXPECT_NE(file.find("office.p12"), std::string::npos);
    EXPECT_EQ(file.find("p12-Secret"), std::string::npos);
    EXPECT_EQ(file.find("Login-Secret"), std::string::npos);
    EXPECT_EQ(file.find("TG9naW4tU2VjcmV0"), std::string::npos);  // nor its Base64

    // The secret-free view of the table, for any thread.
    ProfileTable table = store().profileTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.at("office").count(kPassword), 0u);
    EXPECT_EQ(table.at("office").count(kConnectionCertPsd), 0u);
    EXPECT_EQ(store().profileTableWithSecrets().at("office"), *read);
    EXPECT_FALSE(store().profile("nobody"));
}

TEST_F(SettingsStoreTest, ValuesOfAnotherTypeReadAsAbsent) {
    Plant(defaults(), kSettingsKey, PlistValue(PlistValue::Array{PlistValue("office")}));
    Plant(defaults(), kLastConnectNameKey, PlistValue(int64_t{4}));
    Plant(defaults(), kSaveFlagKey, PlistValue(true));
    Plant(defaults(), kSavedUserNameKey, PlistValue(PlistValue::Array{}));
    Plant(defaults(), kBestConnectionKey, PlistValue("YES"));
    Plant(defaults(), kDelegateSettingsKey, PlistValue("state=YES"));
    Plant(defaults(), kStartSettingsKey, PlistValue(int64_t{1}));
    Plant(defaults(), kIsFirstKey, PlistValue(true));
    Plant(defaults(), kTrustAnchorFileKey, PlistValue(int64_t{0}));
    reopen();

    EXPECT_TRUE(store().profileTable().empty());
    EXPECT_FALSE(store().lastConnectName());
    EXPECT_FALSE(store().LoadSettingsFromUserDefault());
    EXPECT_FALSE(store().saveFlag());
    EXPECT_EQ(store().savedUserName(), "");
    EXPECT_FALSE(store().bestConnection());
    EXPECT_FALSE(store().delegateSettings());
    EXPECT_FALSE(store().startSettings());
    EXPECT_EQ(store().trustAnchorFile(), "");
    EXPECT_TRUE(store().takeFirstStart());  // a boolean "isFirst" is no "YES"
    EXPECT_EQ(store().stringForKey(kIsFirstKey), "YES");

    // A profile table entry that is not a dictionary is no profile.
    Plant(defaults(), kSettingsKey,
          PlistValue(PlistValue::Dict{{"junk", PlistValue("x")},
                                      {"ok", PlistValue(PlistValue::Dict{{kConnectionName, PlistValue("ok")}})}}));
    EXPECT_FALSE(store().profile("junk"));
    EXPECT_TRUE(store().profile("ok"));
}

TEST_F(SettingsStoreTest, TypedKeysRoundTrip) {
    EXPECT_TRUE(store().takeFirstStart());
    EXPECT_FALSE(store().takeFirstStart());
    ASSERT_TRUE(store().setBestConnection(true));
    PlistValue::Dict proxy{{"state", PlistValue("YES")}, {"DelegateType", PlistValue("HTTPS")},
                           {"DelegateAddress", PlistValue("proxy.lan")}, {"DelegatePort", PlistValue("3128")},
                           {"UnknownDelegate", PlistValue("NO")}};
    ASSERT_TRUE(store().setDelegateSettings(proxy));
    PlistValue::Dict start{{"autoRunning", PlistValue("YES")}, {"autoConnection", PlistValue("YES")},
                           {"StartConnectionName", PlistValue("office")}};
    ASSERT_TRUE(store().setStartSettings(start));
    ASSERT_TRUE(store().setTrustAnchorFile("/etc/kest/test-ca.pem"));

    reopen();
    EXPECT_FALSE(store().takeFirstStart());
    EXPECT_TRUE(store().bestConnection());
    EXPECT_EQ(store().delegateSettings(), proxy);
    EXPECT_EQ(ReadProxySetting(store().delegateSettings()).port, 3128);
    EXPECT_EQ(store().startSettings(), start);
    EXPECT_EQ(store().trustAnchorFile(), "/etc/kest/test-ca.pem");
    ASSERT_TRUE(store().setTrustAnchorFile(""));
    EXPECT_FALSE(store().objectForKey(kTrustAnchorFileKey));
}

TEST_F(SettingsStoreTest, OlderProfileSecretsAreMovedAtTheNextTableWrite) {
    ConnectionProfile older = CertProfile("legacy", "");
    older[kConnectionCertPsd] = PlistValue("plain-cert-pw");      // stored as it was
    older[kPassword] = PlistValue("b2xkLXBhc3N3b3Jk");             // Base64 of "old-password"
    older[kUserName] = PlistValue("bob");
    ConnectionProfile broken = CertProfile("broken", "");
    broken[kPassword] = PlistValue("b2xk*");                        // not Base64
    Plant(defaults(), kSettingsKey,
          PlistValue(PlistValue::Dict{{"legacy", PlistValue(older)}, {"broken", PlistValue(broken)}}));
    reopen();

    auto read = store().profile("legacy");
    ASSERT_TRUE(read);
    EXPECT_EQ(ProfileText(*read, kPassword), "old-password");
    EXPECT_EQ(ProfileText(*read, kConnectionCertPsd), "plain-cert-pw");
    EXPECT_EQ(ProfileText(*store().profile("broken"), kPassword), "");
    EXPECT_EQ(store().ConnectionNameBtnClick("legacy").password, "old-password");

    // Any write of the table moves them, here one that touches another profile.
    ASSERT_TRUE(store().storeProfile(CertProfile("other", "x")));
    std::string file = defaultsFile();
    EXPECT_EQ(file.find("b2xkLXBhc3N3b3Jk"), std::string::npos);
    EXPECT_EQ(file.find("plain-cert-pw"), std::string::npos);
    EXPECT_EQ(file.find("b2xk*"), std::string::npos);
    EXPECT_EQ(item("legacy/password"), "old-password");
    EXPECT_EQ(item("legacy/ConnectionCertPsd"), "plain-cert-pw");
    EXPECT_EQ(item("broken/password"), "<none>");

    reopen();
    read = store().profile("legacy");
    EXPECT_EQ(ProfileText(*read, kPassword), "old-password");
    EXPECT_EQ(ProfileText(*read, kUserName), "bob");
}

TEST_F(SettingsStoreTest, OlderLastLoginPasswordIsReadThenReplacedAtTheNextSave) {
    ASSERT_TRUE(store().storeProfile(CertProfile("office", "c")));
    Plant(defaults(), kLastConnectNameKey, PlistValue("office"));
    Plant(defaults(), kSaveFlagKey, PlistValue("1"));
    Plant(defaults(), kSavedUserNameKey, PlistValue("alice"));
    Plant(defaults(), kSavedUserPwdKey, PlistValue("c2VjcmV0LTE="));  // "secret-1"
    reopen();

    auto last = store().LoadSettingsFromUserDefault();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->password, "secret-1");

    ASSERT_TRUE(store().SaveSettingsToUserDefault("office", true, "alice", "secret-1"));
    EXPECT_FALSE(store().objectForKey(kSavedUserPwdKey));
    EXPECT_EQ(defaultsFile().find("c2VjcmV0LTE="), std::string::npos);
    EXPECT_EQ(item(kLastLoginPasswordAccount), "secret-1");
    reopen();
    EXPECT_EQ(store().LoadSettingsFromUserDefault()->password, "secret-1");

    Plant(defaults(), kSavedUserPwdKey, PlistValue("%%%"));  // undecodable
    EXPECT_EQ(store().rememberedPassword(), "");
}

TEST_F(SettingsStoreTest, RefusedCredentialStoreKeepsTheSecretOutOfEverything) {
    ASSERT_TRUE(store().storeProfile(CertProfile("office", "first-cert-pw")));
    ASSERT_TRUE(store().SaveSettingsToUserDefault("office", true, "alice", "first-login-pw"));
    const std::string before = defaultsFile();
    credentials_.refuse(CredentialStatus::Refused);

    StoreResult saved = store().storeProfile(CertProfile("home", "new-cert-pw"));
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.messageKey, "Keychain_Refused");
    StoreResult encoded = store().rememberCredentials("office", true, "alice", "new-login-pw");
    EXPECT_FALSE(encoded.ok);
    EXPECT_EQ(encoded.messageKey, "Keychain_Refused");
    StoreResult remembered = store().SaveSettingsToUserDefault("office", true, "alice", "new-login-pw");
    EXPECT_FALSE(remembered.ok);
    EXPECT_EQ(remembered.messageKey, "Keychain_Refused");

    // Nothing was written instead: the defaults are byte for byte as before.
    EXPECT_EQ(defaultsFile(), before);
    for (const char* secret : {"new-cert-pw", "new-login-pw", "bmV3LWxvZ2luLXB3"}) {
        EXPECT_EQ(before.find(secret), std::string::npos) << secret;
    }
    EXPECT_FALSE(store().profile("home"));

    credentials_.refuse(CredentialStatus::Ok);
    EXPECT_EQ(item("office/ConnectionCertPsd"), "first-cert-pw");
    EXPECT_EQ(item(kLastLoginPasswordAccount), "first-login-pw");
    EXPECT_EQ(item("home/ConnectionCertPsd"), "<none>");
}

TEST_F(SettingsStoreTest, NewProfileWithoutSecretsNeedsNoCredentialStore) {
    credentials_.refuse(CredentialStatus::Unavailable);
    StoreResult saved = store().storeProfile(CertProfile("plain", ""));
    EXPECT_TRUE(saved.ok) << saved.messageKey;
    ASSERT_TRUE(store().profile("plain"));

    // Saving it again forgets secrets it never had: nothing to wait for.
    StoreResult again = store().storeProfile(CertProfile("plain", ""));
    EXPECT_TRUE(again.ok) << again.messageKey;
    EXPECT_TRUE(again.secretsLeft.empty());
    EXPECT_TRUE(store().pendingSecretRemovals().empty());
}

TEST_F(SettingsStoreTest, RemovalsWaitForTheCredentialStoreAndNeverHitANewerSecret) {
    ASSERT_TRUE(store().storeProfile(CertProfile("a", "cert-a")));
    ASSERT_TRUE(store().storeProfile(CertProfile("b", "cert-b")));
    ASSERT_TRUE(store().SaveSettingsToUserDefault("a", true, "u", "login-a"));
    credentials_.refuse(CredentialStatus::Unavailable);

    // Every change completes; what the store still holds is told and listed.
    StoreResult removed = store().removeProfile("a");
    EXPECT_TRUE(removed.ok) << removed.messageKey;
    EXPECT_EQ(removed.secretsLeft, (std::vector<std::string>{"a/ConnectionCertPsd", kLastLoginPasswordAccount}));
    EXPECT_EQ(store().profileTable().count("a"), 0u);
    StoreResult notRemembering = store().SaveSettingsToUserDefault("b", false, "", "");
    EXPECT_TRUE(notRemembering.ok) << notRemembering.messageKey;
    StoreResult cleared = store().clearProfiles();
    EXPECT_TRUE(cleared.ok) << cleared.messageKey;
    reopen();
    EXPECT_EQ(store().pendingSecretRemovals(),
              (std::vector<std::string>{"a/ConnectionCertPsd", kLastLoginPasswordAccount, "b/ConnectionCertPsd"}));
    // Still away: nothing is lost from the list.
    ASSERT_TRUE(store().removePendingSecrets());
    EXPECT_EQ(store().pendingSecretRemovals().size(), 3u);

    // Back: a new profile "b" with its own secret is written; the waiting
    // removals run first and the new secret is not one of them.
    credentials_.refuse(CredentialStatus::Ok);
    ASSERT_TRUE(store().storeProfile(CertProfile("b", "cert-b2")));
    EXPECT_EQ(item("a/ConnectionCertPsd"), "<none>");
    EXPECT_EQ(item(kLastLoginPasswordAccount), "<none>");
    EXPECT_EQ(item("b/ConnectionCertPsd"), "cert-b2");
    EXPECT_TRUE(store().pendingSecretRemovals().empty());
    ASSERT_TRUE(store().storeProfile(CertProfile("c", "")));
    EXPECT_EQ(item("b/ConnectionCertPsd"), "cert-b2");
}

TEST_F(SettingsStoreTest, RefusedRemovalWaitsToo) {
    ASSERT_TRUE(store().storeProfile(CertProfile("a", "cert-a")));
    credentials_.refuse(CredentialStatus::Refused);
    StoreResult removed = store().removeProfile("a");
    EXPECT_TRUE(removed.ok) << removed.messageKey;
    EXPECT_EQ(store().pendingSecretRemovals(), std::vector<std::string>{"a/ConnectionCertPsd"});
    // A new secret refused is still a failure that changes nothing.
    StoreResult refused = store().storeProfile(CertProfile("d", "cert-d"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.messageKey, "Keychain_Refused");
    EXPECT_EQ(store().profileTable().count("d"), 0u);
}

TEST_F(SettingsStoreTest, NewProfileDoesNotInheritAnItemLeftBehind) {
    // An item whose removal failed earlier, or that outlived a lost settings file.
    ASSERT_TRUE(credentials_.write(kest::platform::kCredentialService, "plain/ConnectionCertPsd", "stale-cert-pw").ok());
    ASSERT_TRUE(store().storeProfile(CertProfile("plain", "")));
    EXPECT_EQ(item("plain/ConnectionCertPsd"), "<none>");
    EXPECT_EQ(ProfileText(store().profileTableWithSecrets().at("plain"), kConnectionCertPsd), "");
}

TEST_F(SettingsStoreTest, RefusedRememberStillRecordsTheProfileUsed) {
    ASSERT_TRUE(store().storeProfile(CertProfile("office", "c")));
    ASSERT_TRUE(store().storeProfile(CertProfile("home", "c")));
    ASSERT_TRUE(store().SaveSettingsToUserDefault("office", true, "alice", "pw-1"));
    credentials_.refuse(CredentialStatus::Refused);

    StoreResult saved = store().SaveSettingsToUserDefault("home", true, "bob", "pw-2");
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.messageKey, "Keychain_Refused");
    credentials_.refuse(CredentialStatus::Ok);
    reopen();
    EXPECT_EQ(store().stringForKey(kLastConnectNameKey), "home");
    // The remembered credentials are those of the last save that went through.
    EXPECT_EQ(store().savedUserName(), "alice");
    EXPECT_EQ(item(kLastLoginPasswordAccount), "pw-1");
    EXPECT_EQ(defaultsFile().find("pw-2"), std::string::npos);
}

TEST_F(SettingsStoreTest, RefusedMoveKeepsTheOlderValueWhereItWas) {
    ConnectionProfile older = CertProfile("legacy", "");
    older[kPassword] = PlistValue("b2xkLXBhc3N3b3Jk");
    Plant(defaults(), kSettingsKey, PlistValue(PlistValue::Dict{{"legacy", PlistValue(older)}}));
    reopen();
    credentials_.refuse(CredentialStatus::Unavailable);

    StoreResult result = store().setProfileTable(store().profileTable());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.messageKey, "Keychain_Unavailable");
    EXPECT_NE(defaultsFile().find("b2xkLXBhc3N3b3Jk"), std::string::npos);  // not lost

    credentials_.refuse(CredentialStatus::Ok);
    ASSERT_TRUE(store().setProfileTable(store().profileTable()));
    EXPECT_EQ(defaultsFile().find("b2xkLXBhc3N3b3Jk"), std::string::npos);
    EXPECT_EQ(ProfileText(*store().profile("legacy"), kPassword), "old-password");
}

TEST_F(SettingsStoreTest, RemovingProfilesRemovesTheirSecrets) {
    ASSERT_TRUE(store().storeProfile(CertProfile("a", "cert-a")));
    ASSERT_TRUE(store().storeProfile(CertProfile("b", "cert-b")));
    ASSERT_TRUE(store().storeProfile(CertProfile("c", "cert-c")));
    ASSERT_TRUE(store().rememberCredentials("a", true, "u", "login-a"));
    ASSERT_TRUE(store().SaveSettingsToUserDefault("a", true, "u", "login-a"));
    ASSERT_TRUE(store().setBestConnection(true));
    ASSERT_TRUE(store().setDelegateSettings({{"state", PlistValue("NO")}}));
    store().takeFirstStart();

    ASSERT_TRUE(store().removeProfile("a"));
    EXPECT_EQ(item("a/password"), "<none>");
    EXPECT_EQ(item("a/ConnectionCertPsd"), "<none>");
    EXPECT_EQ(item("b/ConnectionCertPsd"), "cert-b");
    StoreResult missing = store().removeProfile("a");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.messageKey, "connection_error_title");

    ProfileTable onlyC{{"c", store().profileTable().at("c")}};
    ASSERT_TRUE(store().setProfileTable(onlyC));
    EXPECT_EQ(item("b/ConnectionCertPsd"), "<none>");
    EXPECT_EQ(item("c/ConnectionCertPsd"), "cert-c");  // absent field keeps it

    ASSERT_TRUE(store().clearProfiles());
    EXPECT_EQ(item("c/ConnectionCertPsd"), "<none>");
    EXPECT_TRUE(store().profileTable().empty());
    auto settings = store().objectForKey(kSettingsKey);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->asDict()->size(), 0u);  // the key stays, empty
    // Clearing leaves the last-login values and the other settings alone;
    // the remembered password went with profile "a".
    EXPECT_EQ(store().lastConnectName(), "a");
    EXPECT_EQ(item(kLastLoginPasswordAccount), "<none>");
    EXPECT_TRUE(store().bestConnection());
    EXPECT_TRUE(store().delegateSettings());
    EXPECT_EQ(store().stringForKey(kIsFirstKey), "YES");
    EXPECT_FALSE(store().LoadSettingsFromUserDefault());  // names a profile that is gone
}

TEST_F(SettingsStoreTest, EditorSaveDropsRememberedCredentials) {
    ASSERT_TRUE(store().storeProfile(CertProfile("office", "cert-pw")));
    ASSERT_TRUE(store().rememberCredentials("office", true, "alice", "login-pw"));
    ConnectionProfile fresh = CertProfile("office", "cert-pw");  // the editor's seven fields
    ASSERT_TRUE(store().storeProfile(fresh));
    RememberedCredentials remembered = store().ConnectionNameBtnClick("office");
    EXPECT_EQ(remembered.userName, "");
    EXPECT_EQ(remembered.password, "");
    EXPECT_EQ(item("office/password"), "<none>");
    EXPECT_EQ(item("office/ConnectionCertPsd"), "cert-pw");

    // A user-name profile stores no certificate password.
    ConnectionProfile user = CertProfile("office", "");
    user[kConnectionType] = PlistValue(kUserItem);
    user[kConnectionCertInformation] = PlistValue("");
    ASSERT_TRUE(store().storeProfile(user));
    EXPECT_EQ(item("office/ConnectionCertPsd"), "<none>");

    ConnectionProfile nameless = CertProfile("x", "y");
    nameless.erase(kConnectionName);
    EXPECT_FALSE(store().storeProfile(nameless).ok);
}

TEST_F(SettingsStoreTest, LastLoginSaveAndLoad) {
    // First start: nothing to restore.
    EXPECT_FALSE(store().LoadSettingsFromUserDefault());
    ASSERT_TRUE(store().storeProfile(CertProfile("office", "c")));

    ASSERT_TRUE(store().SaveSettingsToUserDefault("office", true, "alice", "pw-1"));
    reopen();
    auto last = store().LoadSettingsFromUserDefault();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->connectionName, "office");
    EXPECT_TRUE(last->remember);
    EXPECT_EQ(last->userName, "alice");
    EXPECT_EQ(last->password, "pw-1");
    EXPECT_EQ(store().stringForKey(kSaveFlagKey), "1");

    ASSERT_TRUE(store().SaveSettingsToUserDefault("office", false, "alice", "pw-1"));
    last = store().LoadSettingsFromUserDefault();
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->remember);
    EXPECT_EQ(last->userName, "");
    EXPECT_EQ(last->password, "");
    EXPECT_EQ(store().stringForKey(kSaveFlagKey), "0");
    EXPECT_EQ(store().savedUserName(), "");
    EXPECT_EQ(item(kLastLoginPasswordAccount), "<none>");

    // Flag "1" restores the user name even with no remembered password.
    ASSERT_TRUE(store().SaveSettingsToUserDefault("office", true, "carol", ""));
    last = store().LoadSettingsFromUserDefault();
    EXPECT_TRUE(last->remember);
    EXPECT_EQ(last->userName, "carol");
    EXPECT_EQ(last->password, "");

    // A name without a profile restores nothing.
    ASSERT_TRUE(store().SaveSettingsToUserDefault("typo", true, "carol", "x"));
    EXPECT_FALSE(store().LoadSettingsFromUserDefault());
}

TEST_F(SettingsStoreTest, RememberCredentialsPerProfile) {
    ASSERT_TRUE(store().storeProfile(CertProfile("office", "cert-pw")));
    EXPECT_EQ(store().ConnectionNameBtnClick("office").userName, "");  // never used
    EXPECT_EQ(store().ConnectionNameBtnClick("office").password, "");

    ASSERT_TRUE(store().rememberCredentials("office", true, "alice", "pw"));
    RememberedCredentials r = store().ConnectionNameBtnClick("office");
    EXPECT_EQ(r.userName, "alice");
    EXPECT_EQ(r.password, "pw");
    // Merging kept the rest of the profile and its certificate password.
    auto office = store().profile("office");
    EXPECT_EQ(ProfileText(*office, kConnectionCertPsd), "cert-pw");
    EXPECT_EQ(ProfileText(*office, kConnectionType), kCertItem);

    ASSERT_TRUE(store().rememberCredentials("office", false, "alice", "pw"));
    r = store().ConnectionNameBtnClick("office");
    EXPECT_EQ(r.userName, "");
    EXPECT_EQ(r.password, "");
    EXPECT_EQ(item("office/password"), "<none>");

    // A typed name that is no profile stays no profile, and no secret is kept for it.
    const auto secretsBefore = credentials_.items().size();
    ASSERT_TRUE(store().rememberCredentials("typed", true, "dave", "pw-d"));
    EXPECT_EQ(store().profileTable().count("typed"), 0u);
    EXPECT_EQ(store().ConnectionNameBtnClick("typed").password, "");
    EXPECT_EQ(credentials_.items().size(), secretsBefore);
    EXPECT_EQ(store().ConnectionNameBtnClick("nobody").userName, "");
}

TEST(SettingsStoreWrite, FailedDefaultsWriteIsReportedAndChangesNothing) {
    configtest::ScratchFolder scratch;
    std::string folder = scratch / "store";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    kest::platform::Defaults defaults(folder + "/defaults.plist");
    kest::platform::MemoryCredentialStore credentials;
    SettingsStore store(defaults, credentials);
    ASSERT_TRUE(store.storeProfile(CertProfile("office", "c")));
    const std::string before = configtest::ReadBytes(folder + "/defaults.plist");

    // The folder goes away under the running store and a plain file takes its
    // place: the next write cannot land.
    std::string moved = scratch / "moved";
    ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
    configtest::WriteBytes(folder, "in the way");
    StoreResult result = store.storeProfile(CertProfile("home", "h"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.messageKey, kSettingsWriteErrorKey);
    EXPECT_FALSE(result.detail.empty());
    EXPECT_EQ(configtest::ReadBytes(moved + "/defaults.plist"), before);
    EXPECT_FALSE(store.profile("home"));
    EXPECT_TRUE(store.profile("office"));
    // The secret written ahead of the table is taken back.
    std::string secret;
    EXPECT_EQ(credentials.read(kest::platform::kCredentialService, "home/ConnectionCertPsd", &secret).status,
              CredentialStatus::NotFound);
    EXPECT_FALSE(store.SaveSettingsToUserDefault("office", false, "", "").ok);
    EXPECT_FALSE(store.lastConnectName());
}

namespace {

// Files of this process cannot grow past bytes while it lives (a full disk).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }

private:
    struct rlimit old_ {};
    sighandler_t oldHandler_;
};

}  // namespace

// The credential store is written ahead of the defaults; when the defaults
// file then cannot be written, every secret goes back to what it was.
TEST(SettingsStoreWrite, FailedDefaultsWriteLeavesTheOldSecrets) {
    const struct {
        const char* what;
        std::string before;   // "" = no secret yet
        std::string after;    // "" = the secret is cleared
    } cases[] = {
        {"new secret", "", "new-secret"},
        {"changed secret", "old-secret", "new-secret"},
        {"cleared secret", "old-secret", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        configtest::ScratchFolder scratch;
        std::string folder = scratch / "store";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        kest::platform::Defaults defaults(folder + "/defaults.plist");
        kest::platform::MemoryCredentialStore credentials;
        SettingsStore store(defaults, credentials);
        ASSERT_TRUE(store.storeProfile(CertProfile("office", c.before)));
        ASSERT_TRUE(store.SaveSettingsToUserDefault("office", !c.before.empty(), "alice", c.before));

        {
            // A full disk: the settings file cannot grow, so the write fails
            // after the credential store was changed.
            FileSizeLimit full(64);
            EXPECT_FALSE(store.storeProfile(CertProfile("office", c.after)).ok);
            EXPECT_FALSE(store.SaveSettingsToUserDefault("office", !c.after.empty(), "alice", c.after).ok);
        }

        for (const std::string& account : {ProfileSecretAccount("office", kConnectionCertPsd),
                                           std::string(kLastLoginPasswordAccount)}) {
            std::string secret;
            auto read = credentials.read(kest::platform::kCredentialService, account, &secret);
            if (c.before.empty()) {
                EXPECT_EQ(read.status, CredentialStatus::NotFound) << account;
            } else {
                EXPECT_TRUE(read.ok()) << account;
                EXPECT_EQ(secret, c.before) << account;
            }
        }
    }
}

// ---- Two programs on one settings file ----

namespace {

// Runs work in a child process with its own store over the same files, as
// the command-line client beside the running application; true when it
// succeeded.
bool InOtherProcess(const std::string& path, const std::function<bool(SettingsStore&)>& work) {
    pid_t child = fork();
    if (child == 0) {
        kest::platform::Defaults defaults(path);
        kest::platform::MemoryCredentialStore credentials;
        SettingsStore store(defaults, credentials);
        _exit(work(store) ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The application keeps its store open; the command-line client adds a
// profile and sets the trust anchor between two of its writes. Whatever the
// application writes next, those stay.
TEST(SettingsStoreSharing, ChangesOfAnotherProgramSurviveTheNextWrite) {
    const struct {
        const char* what;
        std::function<StoreResult(SettingsStore&)> write;
    } cases[] = {
        {"another key", [](SettingsStore& s) { return s.setBestConnection(true); }},
        {"a plain key", [](SettingsStore& s) { return s.setObject("isFirst", PlistValue("YES")); }},
        {"a profile", [](SettingsStore& s) { return s.storeProfile(CertProfile("gui-two", "cert-2")); }},
        {"a profile removed", [](SettingsStore& s) { return s.removeProfile("gui-one"); }},
        {"remembered credentials", [](SettingsStore& s) { return s.rememberCredentials("gui-one", true, "u", "pw"); }},
        {"the last login", [](SettingsStore& s) { return s.SaveSettingsToUserDefault("gui-one", true, "u", "pw"); }},
        {"proxy settings", [](SettingsStore& s) { return s.setDelegateSettings({{kDelegateState, PlistValue(kNo)}}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        configtest::ScratchFolder scratch;
        const std::string path = scratch / "defaults.plist";
        kest::platform::Defaults defaults(path);
        kest::platform::MemoryCredentialStore credentials;
        SettingsStore gui(defaults, credentials);
        ASSERT_TRUE(gui.storeProfile(CertProfile("gui-one", "cert-1")));

        ASSERT_TRUE(InOtherProcess(path, [](SettingsStore& cli) {
            return cli.storeProfile(CertProfile("cli-added", "")).ok && cli.setTrustAnchorFile("/etc/test-ca.pem").ok;
        }));
        StoreResult written = c.write(gui);
        ASSERT_TRUE(written.ok) << written.detail;

        kest::platform::Defaults reread(path);
        SettingsStore after(reread, credentials);
        EXPECT_EQ(after.profileTable().count("cli-added"), 1u);
        EXPECT_EQ(after.trustAnchorFile(), "/etc/test-ca.pem");
        // The application's own view has caught up too.
        EXPECT_EQ(gui.profileTable().count("cli-added"), 1u);
        EXPECT_EQ(gui.trustAnchorFile(), "/etc/test-ca.pem");
    }
}

// Two programs adding profiles at the same moment: every one of them is kept.
TEST(SettingsStoreSharing, WritersAtTheSameTimeLoseNothing) {
    configtest::ScratchFolder scratch;
    const std::string path = scratch / "defaults.plist";
    constexpr int kEach = 40;
    std::vector<pid_t> children;
    for (const char* who : {"a", "b"}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            kest::platform::Defaults defaults(path);
            kest::platform::MemoryCredentialStore credentials;
            SettingsStore store(defaults, credentials);
            bool ok = true;
            for (int i = 0; i < kEach; ++i) {
                ok = store.storeProfile(CertProfile(std::string(who) + std::to_string(i), "")).ok && ok;
                ok = store.setObject(std::string("key-") + who + std::to_string(i), PlistValue(int64_t{i})).ok && ok;
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    kest::platform::Defaults defaults(path);
    kest::platform::MemoryCredentialStore credentials;
    SettingsStore store(defaults, credentials);
    EXPECT_EQ(store.profileTable().size(), 2u * kEach);
    EXPECT_EQ(defaults.snapshot().size(), 2u * kEach + 2);  // the keys, the table, the secret list
}

// ---- Without a keyring ----

// With the credential store away, a change warns (and leaves a removal
// waiting) only when it drops a password that was saved.
TEST_F(SettingsStoreTest, WithoutAKeyringOnlyDroppedSavedPasswordsAreTold) {
    ASSERT_TRUE(store().storeProfile(CertProfile("saved", "cert-pw")));
    credentials_.refuse(CredentialStatus::Unavailable);

    const struct {
        const char* what;
        std::function<StoreResult(SettingsStore&)> change;
        std::vector<std::string> told;
    } cases[] = {
        {"new profile", [](SettingsStore& s) { return s.storeProfile(CertProfile("plain", "")); }, {}},
        {"profile saved again", [](SettingsStore& s) { return s.storeProfile(CertProfile("plain", "")); }, {}},
        {"login not remembered", [](SettingsStore& s) { return s.SaveSettingsToUserDefault("plain", false, "", ""); }, {}},
        {"credentials not remembered",
         [](SettingsStore& s) { return s.rememberCredentials("plain", false, "", ""); },
         {}},
        {"profile without secrets deleted", [](SettingsStore& s) { return s.removeProfile("plain"); }, {}},
        {"profile with a saved password deleted", [](SettingsStore& s) { return s.removeProfile("saved"); },
         {"saved/ConnectionCertPsd"}},
        {"all cleared", [](SettingsStore& s) { return s.clearProfiles(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreResult result = c.change(store());
        EXPECT_TRUE(result.ok) << result.detail;
        EXPECT_EQ(result.secretsLeft, c.told);
    }
    EXPECT_EQ(store().pendingSecretRemovals(), std::vector<std::string>{"saved/ConnectionCertPsd"});

    credentials_.refuse(CredentialStatus::Ok);
    ASSERT_TRUE(store().removePendingSecrets());
    EXPECT_TRUE(store().pendingSecretRemovals().empty());
    EXPECT_TRUE(credentials_.items().empty());
}

// Settings of an earlier version keep no list of saved passwords: the store
// asks the keyring once, and from then on knows.
TEST_F(SettingsStoreTest, SettingsWithoutTheListLearnItFromTheKeyring) {
    PlistValue::Dict table;
    for (const char* name : {"kept", "plain"}) {
        ConnectionProfile p = CertProfile(name, "");
        p.erase(kConnectionCertPsd);
        p.erase(kPassword);
        table[name] = PlistValue(p);
    }
    Plant(defaults(), kSettingsKey, PlistValue(table));
    ASSERT_TRUE(credentials_.write(kest::platform::kCredentialService, "kept/ConnectionCertPsd", "old-pw").ok());
    reopen();

    // The keyring away at the first change: nothing known, so every removal may matter.
    credentials_.refuse(CredentialStatus::Unavailable);
    StoreResult unknown = store().storeProfile(CertProfile("plain", ""));
    EXPECT_EQ(unknown.secretsLeft, (std::vector<std::string>{"plain/password", "plain/ConnectionCertPsd"}));

    credentials_.refuse(CredentialStatus::Ok);
    ASSERT_TRUE(store().setBestConnection(false));
    ASSERT_TRUE(store().storeProfile(CertProfile("other", "")));  // learns the list
    EXPECT_EQ(item("kept/ConnectionCertPsd"), "old-pw");
    credentials_.refuse(CredentialStatus::Unavailable);
    EXPECT_EQ(store().removeProfile("plain").secretsLeft, std::vector<std::string>{});
    EXPECT_EQ(store().removeProfile("kept").secretsLeft, std::vector<std::string>{"kept/ConnectionCertPsd"});
}

// Deleting a profile removes every item of it: its two secrets and the
// password remembered from its last login.
TEST_F(SettingsStoreTest, DeletingAProfileRemovesItsRememberedLoginPassword) {
    ASSERT_TRUE(store().storeProfile(CertProfile("a", "cert-a")));
    ASSERT_TRUE(store().storeProfile(CertProfile("b", "cert-b")));
    ASSERT_TRUE(store().rememberCredentials("a", true, "u", "login-a"));
    ASSERT_TRUE(store().SaveSettingsToUserDefault("a", true, "u", "last-a"));

    // Another profile goes: the remembered password is not its own.
    ASSERT_TRUE(store().removeProfile("b"));
    EXPECT_EQ(item(kLastLoginPasswordAccount), "last-a");
    ASSERT_TRUE(store().removeProfile("a"));
    for (const char* account : {"a/password", "a/ConnectionCertPsd", kLastLoginPasswordAccount})
        EXPECT_EQ(item(account), "<none>") << account;
    EXPECT_TRUE(credentials_.items().empty());
    EXPECT_EQ(store().lastConnectName(), "a");  // the name stays, as after clearing
}
