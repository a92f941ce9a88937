// The settings store: typed keys, the profile table with its secrets in the
// credential store, the older stored forms, and the login window's remembered
// values.
#include <gtest/gtest.h>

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
    ASSERT_TRUE(store().EncodePassword("office", true, "alice", "Login-Secret"));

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
    StoreResult encoded = store().EncodePassword("office", true, "alice", "new-login-pw");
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

    // Forgetting the secret of a profile already stored does not need it
    // either: the removal waits until the store is back.
    StoreResult again = store().storeProfile(CertProfile("plain", ""));
    EXPECT_TRUE(again.ok) << again.messageKey;
    EXPECT_EQ(again.secretsLeft, (std::vector<std::string>{"plain/password", "plain/ConnectionCertPsd"}));
}

TEST_F(SettingsStoreTest, RemovalsWaitForTheCredentialStoreAndNeverHitANewerSecret) {
    ASSERT_TRUE(store().storeProfile(CertProfile("a", "cert-a")));
    ASSERT_TRUE(store().storeProfile(CertProfile("b", "cert-b")));
    ASSERT_TRUE(store().SaveSettingsToUserDefault("a", true, "u", "login-a"));
    credentials_.refuse(CredentialStatus::Unavailable);

    // Every change completes; what the store still holds is told and listed.
    StoreResult removed = store().removeProfile("a");
    EXPECT_TRUE(removed.ok) << removed.messageKey;
    EXPECT_EQ(removed.secretsLeft, (std::vector<std::string>{"a/password", "a/ConnectionCertPsd"}));
    EXPECT_EQ(store().profileTable().count("a"), 0u);
    StoreResult notRemembering = store().SaveSettingsToUserDefault("b", false, "", "");
    EXPECT_TRUE(notRemembering.ok) << notRemembering.messageKey;
    StoreResult cleared = store().clearProfiles();
    EXPECT_TRUE(cleared.ok) << cleared.messageKey;
    reopen();
    EXPECT_EQ(store().pendingSecretRemovals(),
              (std::vector<std::string>{"a/password", "a/ConnectionCertPsd", kLastLoginPasswordAccount,
                                        "b/password", "b/ConnectionCertPsd"}));
    // Still away: nothing is lost from the list.
    ASSERT_TRUE(store().removePendingSecrets());
    EXPECT_EQ(store().pendingSecretRemovals().size(), 5u);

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
    EXPECT_EQ(store().pendingSecretRemovals(), (std::vector<std::string>{"a/password", "a/ConnectionCertPsd"}));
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
    ASSERT_TRUE(store().EncodePassword("a", true, "u", "login-a"));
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
    // Clearing leaves the last-login values and the other settings alone.
    EXPECT_EQ(store().lastConnectName(), "a");
    EXPECT_EQ(item(kLastLoginPasswordAccount), "login-a");
    EXPECT_TRUE(store().bestConnection());
    EXPECT_TRUE(store().delegateSettings());
    EXPECT_EQ(store().stringForKey(kIsFirstKey), "YES");
    EXPECT_FALSE(store().LoadSettingsFromUserDefault());  // names a profile that is gone
}

TEST_F(SettingsStoreTest, EditorSaveDropsRememberedCredentials) {
    ASSERT_TRUE(store().storeProfile(CertProfile("office", "cert-pw")));
    ASSERT_TRUE(store().EncodePassword("office", true, "alice", "login-pw"));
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

TEST_F(SettingsStoreTest, EncodePasswordRemembersPerProfile) {
    ASSERT_TRUE(store().storeProfile(CertProfile("office", "cert-pw")));
    EXPECT_EQ(store().ConnectionNameBtnClick("office").userName, "");  // never used
    EXPECT_EQ(store().ConnectionNameBtnClick("office").password, "");

    ASSERT_TRUE(store().EncodePassword("office", true, "alice", "pw"));
    RememberedCredentials r = store().ConnectionNameBtnClick("office");
    EXPECT_EQ(r.userName, "alice");
    EXPECT_EQ(r.password, "pw");
    // Merging kept the rest of the profile and its certificate password.
    auto office = store().profile("office");
    EXPECT_EQ(ProfileText(*office, kConnectionCertPsd), "cert-pw");
    EXPECT_EQ(ProfileText(*office, kConnectionType), kCertItem);

    ASSERT_TRUE(store().EncodePassword("office", false, "alice", "pw"));
    r = store().ConnectionNameBtnClick("office");
    EXPECT_EQ(r.userName, "");
    EXPECT_EQ(r.password, "");
    EXPECT_EQ(item("office/password"), "<none>");

    // An unknown name gets an entry holding just the remembered values.
    ASSERT_TRUE(store().EncodePassword("typed", true, "dave", "pw-d"));
    ConnectionProfile typed = store().profileTable().at("typed");
    EXPECT_EQ(typed, (ConnectionProfile{{kUserName, PlistValue("dave")}}));
    EXPECT_EQ(store().ConnectionNameBtnClick("typed").password, "pw-d");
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

        std::string moved = scratch / "moved";
        ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
        configtest::WriteBytes(folder, "in the way");
        EXPECT_FALSE(store.storeProfile(CertProfile("office", c.after)).ok);
        EXPECT_FALSE(store.SaveSettingsToUserDefault("office", !c.after.empty(), "alice", c.after).ok);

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
