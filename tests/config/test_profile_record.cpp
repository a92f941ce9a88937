// SPDX-License-Identifier: Apache-2.0
// The profile record: typed numbers, the login and editor readings of type
// and method, addresses, the six labels and the older Base64 form.
#include <gtest/gtest.h>

#include "LegacySecret.h"
#include "config/store/ConnectionProfile.h"
#include "config/store/ProfileFromInput.h"
#include "config/store/ProxyAndStartSettings.h"

using namespace kest::config;
using kest::platform::PlistValue;

namespace {
ConnectionProfile WithField(const char* key, PlistValue value) {
    return ConnectionProfile{{kConnectionName, PlistValue("p")}, {key, std::move(value)}};
}

ProfileLabels Labels() {
    return ProfileLabels{"User", "Cert", "Two", "Single line", "Dual best", "Dual backup"};
}
}  // namespace

TEST(ProfileRecord, TypeReadByLoginAndEditor) {
    struct Case {
        const char* name;
        ConnectionProfile profile;
        AuthType login;
        std::optional<AuthType> editor;
    } cases[] = {
        {"userItem", WithField(kConnectionType, "userItem"), AuthType::User, AuthType::User},
        {"certItem", WithField(kConnectionType, "certItem"), AuthType::Cert, AuthType::Cert},
        {"twoItem", WithField(kConnectionType, "twoItem"), AuthType::TwoFactor, AuthType::TwoFactor},
        {"unknown text", WithField(kConnectionType, "radius"), AuthType::TwoFactor, std::nullopt},
        {"label text", WithField(kConnectionType, "User"), AuthType::TwoFactor, std::nullopt},
        {"missing", WithField("other", "x"), AuthType::TwoFactor, std::nullopt},
        {"not a string", WithField(kConnectionType, int64_t{1}), AuthType::TwoFactor, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoginAuthType(c.profile), c.login) << c.name;
        EXPECT_EQ(EditorAuthType(c.profile), c.editor) << c.name;
    }
}

TEST(ProfileRecord, MethodReadByLoginAndEditor) {
    ProfileLabels labels = Labels();
    struct Case {
        const char* name;
        ConnectionProfile profile;
        LineMethod login;
        LineMethod editor;
    } cases[] = {
        {"singleItem", WithField(kConnectionMethods, "singleItem"), LineMethod::Single, LineMethod::Single},
        {"doubleItem", WithField(kConnectionMethods, "doubleItem"), LineMethod::DualBest, LineMethod::DualBest},
        {"doubleCopyItem", WithField(kConnectionMethods, "doubleCopyItem"), LineMethod::DualBackup,
         LineMethod::DualBackup},
        // A label of the current language is understood by the login only.
        {"single label", WithField(kConnectionMethods, "Single line"), LineMethod::Single, LineMethod::DualBackup},
        {"best label", WithField(kConnectionMethods, "Dual best"), LineMethod::DualBest, LineMethod::DualBackup},
        {"unknown", WithField(kConnectionMethods, "fastest"), LineMethod::DualBackup, LineMethod::DualBackup},
        {"missing", WithField("other", "x"), LineMethod::DualBackup, LineMethod::DualBackup},
        {"not a string", WithField(kConnectionMethods, true), LineMethod::DualBackup, LineMethod::DualBackup},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoginLineMethod(c.profile, labels), c.login) << c.name;
        EXPECT_EQ(EditorLineMethod(c.profile), c.editor) << c.name;
    }
}

TEST(ProfileRecord, TimeOutByLeadingIntegerWithTheDefaultForNoLimit) {
    const struct {
        const char* name;
        ConnectionProfile profile;
        int32_t seconds;
    } cases[] = {
        {"digits then letters", WithField(kOverTime, "10s"), 10},
        {"blank and sign", WithField(kOverTime, " +7"), 7},
        {"letters only", WithField(kOverTime, "ten"), kDefaultOverTimeSeconds},
        {"zero", WithField(kOverTime, "0"), kDefaultOverTimeSeconds},
        {"negative", WithField(kOverTime, "-3"), kDefaultOverTimeSeconds},
        {"not the stored form", WithField(kOverTime, int64_t{30}), kDefaultOverTimeSeconds},
        {"missing", ConnectionProfile{}, kDefaultOverTimeSeconds},
    };
    for (const auto& c : cases) EXPECT_EQ(LoginOverTime(c.profile), c.seconds) << c.name;
}

TEST(ProfileRecord, FirstAddressNeverReadsPastTheList) {
    PlistValue::Array two{PlistValue(MakeAddressEntry(" gw.example", "0443")),
                          PlistValue(MakeAddressEntry("10.0.0.2", "8443"))};
    auto first = FirstAddress(WithField(kAddressAndPort, two));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->host, " gw.example");  // as typed, not trimmed
    EXPECT_EQ(first->port, "0443");

    EXPECT_FALSE(FirstAddress(ConnectionProfile{}));
    EXPECT_FALSE(FirstAddress(WithField(kAddressAndPort, PlistValue::Array{})));
    EXPECT_FALSE(FirstAddress(WithField(kAddressAndPort, "10.0.0.1:443")));

    // An entry of the wrong type reads as empty and keeps the list's indices.
    PlistValue::Array odd{PlistValue("junk"), PlistValue(MakeAddressEntry("10.0.0.3", "443"))};
    auto oddFirst = FirstAddress(WithField(kAddressAndPort, odd));
    ASSERT_TRUE(oddFirst);
    EXPECT_EQ(oddFirst->host, "");
    auto entries = ProfileAddresses(WithField(kAddressAndPort, odd));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(ProfileText(entries[1], kIp), "10.0.0.3");
}

TEST(ProfileRecord, TokensAndLabelKeys) {
    struct Case {
        const char* token;
        const char* key;
    } cases[] = {
        {"userItem", "Connection_user_type"},           {"certItem", "Connection_cert_type"},
        {"twoItem", "Connection_two_type"},             {"singleItem", "Connection_singleline_type"},
        {"doubleItem", "Connection_doubleline_type"},   {"doubleCopyItem", "Connection_copydoubleline_type"},
    };
    for (const Case& c : cases) EXPECT_STREQ(LabelKeyForToken(c.token), c.key);
    EXPECT_EQ(LabelKeyForToken("Connection_user_type"), nullptr);
    EXPECT_STREQ(TokenFor(AuthType::Cert), "certItem");
    EXPECT_STREQ(TokenFor(LineMethod::DualBackup), "doubleCopyItem");
}

TEST(ProfileRecord, NameMustBeAString) {
    EXPECT_EQ(ProfileName(WithField("x", "y")), "p");
    EXPECT_FALSE(ProfileName(ConnectionProfile{{kConnectionName, PlistValue(int64_t{3})}}));
    EXPECT_FALSE(ProfileName(ConnectionProfile{}));
}

TEST(LegacySecret, DecodesOlderBase64) {
    struct Case {
        const char* stored;
        std::optional<std::string> decoded;
    } cases[] = {
        {"cGFzc3dvcmQ=", "password"},
        {"cGFz\r\nc3dv cmQ=", "password"},  // line breaks and blanks skipped
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJDRA", "ABC"},  // incomplete last group ignored
        {"5a+G56CB", "\xe5\xaf\x86\xe7\xa0\x81"},  // UTF-8 bytes
        {"cGFz*3dvcmQ=", std::nullopt},
        {"cGFz-3dvcmQ=", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeLegacyBase64(c.stored), c.decoded) << c.stored;
    EXPECT_EQ(DecodeLegacyPassword("not base64!"), "");
}

TEST(ProxyAndStart, ReadAsTheLoginUsesThem) {
    using Dict = PlistValue::Dict;
    EXPECT_EQ(ReadProxySetting(std::nullopt).proxyType, kProxyNone);

    Dict off{{"state", PlistValue("NO")}, {"DelegateType", PlistValue("HTTPS")},
             {"DelegateAddress", PlistValue("proxy")}, {"DelegatePort", PlistValue("8080")},
             {"UnknownDelegate", PlistValue("YES")}};
    ProxySetting none = ReadProxySetting(off);
    EXPECT_EQ(none.proxyType, kProxyNone);
    EXPECT_EQ(none.port, -1);
    EXPECT_EQ(none.address, "");

    Dict https = off;
    https["state"] = PlistValue("YES");
    ProxySetting h = ReadProxySetting(https);
    EXPECT_EQ(h.proxyType, kProxyHttps);
    EXPECT_EQ(h.address, "proxy");
    EXPECT_EQ(h.port, 8080);
    EXPECT_TRUE(h.askCredentials);

    Dict socks = https;
    socks["DelegateType"] = PlistValue("https");  // only "HTTPS" is HTTPS
    socks["DelegatePort"] = PlistValue("1080/tcp");
    socks["UnknownDelegate"] = PlistValue("yes");
    ProxySetting s = ReadProxySetting(socks);
    EXPECT_EQ(s.proxyType, kProxySocks5);
    EXPECT_EQ(s.port, 1080);
    EXPECT_FALSE(s.askCredentials);

    Dict yesAsBool = https;
    yesAsBool["state"] = PlistValue(true);  // flags are the strings "YES"/"NO"
    EXPECT_EQ(ReadProxySetting(yesAsBool).proxyType, kProxyNone);

    StartSetting start = ReadStartSetting(Dict{{"autoRunning", PlistValue("YES")},
                                               {"autoConnection", PlistValue("NO")},
                                               {"StartConnectionName", PlistValue("office")}});
    EXPECT_TRUE(start.autoRunning);
    EXPECT_FALSE(start.autoConnection);
    EXPECT_EQ(start.startConnectionName, "");
    StartSetting connect = ReadStartSetting(Dict{{"autoConnection", PlistValue("YES")},
                                                 {"StartConnectionName", PlistValue("office")}});
    EXPECT_TRUE(connect.autoConnection);
    EXPECT_EQ(connect.startConnectionName, "office");
}

// The editor's OK and `profiles add` store what this builds: the time-out as
// it was checked (no blanks around), certificate fields only for a
// certificate login, the gateway entries in order.
TEST(ProfileRecord, BuiltFromCheckedInput) {
    struct Case {
        const char* name;
        const char* overTime;
        const char* type;
        const char* storedOverTime;
        const char* storedCertFile;
        const char* storedCertPassword;
    } cases[] = {
        {"plain", "7", kUserItem, "7", "", ""},
        {"blanks around", "  30 ", kUserItem, "30", "", ""},
        {"tab before", "\t12", kCertItem, "12", "/certs/c.p12", "cert-pw"},
        {"digits then letter", "10s", kTwoItem, "10s", "/certs/c.p12", "cert-pw"},
    };
    for (const Case& c : cases) {
        ProfileInput input;
        input.name = "Office";
        input.overTime = c.overTime;
        input.type = c.type;
        input.method = kDoubleCopyItem;
        input.addresses = {{"gw1.example", "443"}, {"gw2.example", "8443"}};
        input.certFile = "/certs/c.p12";
        input.certPassword = "cert-pw";
        const ConnectionProfile p = ProfileFromInput(input);
        EXPECT_EQ(ProfileText(p, kConnectionName), "Office") << c.name;
        EXPECT_EQ(ProfileText(p, kOverTime), c.storedOverTime) << c.name;
        EXPECT_EQ(LoginOverTime(p), LoginOverTime(WithField(kOverTime, c.overTime))) << c.name;
        EXPECT_EQ(ProfileText(p, kConnectionType), c.type) << c.name;
        EXPECT_EQ(ProfileText(p, kConnectionMethods), kDoubleCopyItem) << c.name;
        EXPECT_EQ(ProfileText(p, kConnectionCertInformation), c.storedCertFile) << c.name;
        EXPECT_EQ(ProfileText(p, kConnectionCertPsd), c.storedCertPassword) << c.name;
        const std::vector<AddressEntry> entries = ProfileAddresses(p);
        ASSERT_EQ(entries.size(), 2u) << c.name;
        EXPECT_EQ(ProfileText(entries[1], kIp), "gw2.example") << c.name;
        EXPECT_EQ(ProfileText(entries[1], kPort), "8443") << c.name;
    }
}
