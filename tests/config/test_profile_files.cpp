// SPDX-License-Identifier: Apache-2.0
// "Connection.con" and "Settings.cfg": written as Apple XML property lists
// without secrets, read back by independent readers, and bad files that must
// change nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "ConfigTestSupport.h"
#include "config/store/ProfileFiles.h"
#include "config/store/SettingsKeys.h"
#include "platform/PlistIO.h"

using namespace kest::config;
using configtest::Quote;
using configtest::ReadBytes;
using configtest::Run;
using configtest::StoreFixture;
using configtest::WriteBytes;
using kest::platform::PlistValue;

namespace {

ConnectionProfile Office() {
    return ConnectionProfile{
        {kConnectionName, PlistValue("Office \xe5\x8a\x9e\xe5\x85\xac & <HQ>")},
        {kOverTime, PlistValue("10s")},
        {kConnectionType, PlistValue(kTwoItem)},
        {kConnectionCertInformation, PlistValue("/home/u/certs/me.p12")},
        {kConnectionCertPsd, PlistValue("Cert-Secret-1")},
        {kConnectionMethods, PlistValue(kDoubleItem)},
        {kAddressAndPort, PlistValue(PlistValue::Array{PlistValue(MakeAddressEntry("vpn1.example", "443")),
                                                       PlistValue(MakeAddressEntry(" 10.1.2.3", "0443"))})},
        {kUserName, PlistValue("alice")},
        {kPassword, PlistValue("Login-Secret-1")},
        {"FutureKey", PlistValue("kept")},
    };
}

ConnectionProfile Named(ConnectionProfile profile, const std::string& name) {
    profile[kConnectionName] = PlistValue(name);
    return profile;
}

// The smallest profile the editor would store under that name.
ConnectionProfile Minimal(const std::string& name) {
    return ConnectionProfile{
        {kConnectionName, PlistValue(name)},
        {kOverTime, PlistValue("5")},
        {kConnectionType, PlistValue(kUserItem)},
        {kConnectionMethods, PlistValue(kDoubleItem)},
        {kAddressAndPort, PlistValue(PlistValue::Array{PlistValue(MakeAddressEntry("vpn.example", "443"))})},
    };
}

const char* kOfficeJson =
    R"({"AddressAndPort": [{"ip": "vpn1.example", "port": "443"}, {"ip": " 10.1.2.3", "port": "0443"}], )"
    R"("ConnectionCertInformation": "/home/u/certs/me.p12", "ConnectionMethods": "doubleItem", )"
    R"("ConnectionName": "Office \u529e\u516c & <HQ>", "ConnectionType": "twoItem", "FutureKey": "kept", )"
    R"("OverTime": "10s", "userName": "alice"})";

// The file as Python's plistlib and as plistutil read it, each as sorted JSON.
std::string PythonJson(const std::string& path) {
    int status = -1;
    std::string json = Run(std::string(KEST_PYTHON3) +
                               " -c 'import json,plistlib,sys; "
                               "print(json.dumps(plistlib.load(open(sys.argv[1],\"rb\")), sort_keys=True))' " +
                               Quote(path),
                           &status);
    EXPECT_EQ(status, 0) << path;
    while (!json.empty() && json.back() == '\n') json.pop_back();
    return json;
}

std::string PlistutilJson(const std::string& path, const std::string& scratch) {
    // plistutil parses the XML and writes it again as binary; plistlib reads
    // that binary, so the JSON shows what plistutil understood.
    std::string binary = scratch + "/via-plistutil.bplist";
    int status = -1;
    configtest::Run(std::string(KEST_PLISTUTIL) + " -i " + Quote(path) + " -o " + Quote(binary) + " -f bin", &status);
    EXPECT_EQ(status, 0) << path;
    return PythonJson(binary);
}

}  // namespace

class ProfileFilesTest : public StoreFixture {};

TEST_F(ProfileFilesTest, ExportedProfileIsAnXmlPlistWithoutSecrets) {
    ASSERT_TRUE(store().storeProfile(Office()));
    ASSERT_TRUE(store().rememberCredentials(ProfileText(Office(), kConnectionName), true, "alice", "Login-Secret-1"));
    std::string written;
    ASSERT_TRUE(ExportConnection(store(), ProfileText(Office(), kConnectionName), scratch_.path(), &written));
    EXPECT_EQ(written, scratch_ / "KestVPN-Client Connection/Connection.con");

    std::string xml = ReadBytes(written);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(xml.find("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\""), std::string::npos);
    EXPECT_NE(xml.find("<plist version=\"1.0\">"), std::string::npos);
    for (const char* secret : {"Cert-Secret-1", "Login-Secret-1", "TG9naW4tU2VjcmV0LTE="}) {
        EXPECT_EQ(xml.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(PythonJson(written), kOfficeJson);
    EXPECT_EQ(PlistutilJson(written, scratch_.path()), kOfficeJson);

    // Exporting again replaces the file in the folder that is now there.
    ConnectionProfile changed = Office();
    changed[kOverTime] = PlistValue("30");
    ASSERT_TRUE(store().storeProfile(changed));
    ASSERT_TRUE(ExportConnection(store(), ProfileText(Office(), kConnectionName), scratch_.path()));
    EXPECT_NE(PythonJson(written).find(R"("OverTime": "30")"), std::string::npos);
}

TEST_F(ProfileFilesTest, ExportedTableReadsBackAsTheSameProfilesOnAnotherMachine) {
    ASSERT_TRUE(store().storeProfile(Office()));
    ConnectionProfile home = Office();
    home[kConnectionName] = PlistValue("home");
    home[kConnectionType] = PlistValue(kUserItem);
    ASSERT_TRUE(store().storeProfile(home));
    std::string written;
    ASSERT_TRUE(ExportSettings(store(), scratch_.path(), &written));
    EXPECT_EQ(written, scratch_ / "KestVPN-Client Settings/Settings.cfg");
    std::string json = PythonJson(written);
    EXPECT_EQ(PlistutilJson(written, scratch_.path()), json);
    EXPECT_EQ(json.find("Secret"), std::string::npos);

    // Another machine: its own defaults and credential store.
    configtest::ScratchFolder other;
    kest::platform::Defaults otherDefaults(other / "defaults.plist");
    kest::platform::MemoryCredentialStore otherCredentials;
    SettingsStore otherStore(otherDefaults, otherCredentials);
    ASSERT_TRUE(ImportSettingsFile(otherStore, written));
    ProfileTable imported = otherStore.profileTable();
    ProfileTable original = store().profileTable();
    ASSERT_EQ(imported.size(), 2u);
    EXPECT_EQ(imported, original);
    auto office = otherStore.profile(ProfileText(Office(), kConnectionName));
    EXPECT_EQ(ProfileText(*office, kConnectionCertPsd), "");  // asked for again by the editor
    EXPECT_EQ(ProfileText(*office, kPassword), "");
    EXPECT_TRUE(otherCredentials.items().empty());
}

TEST_F(ProfileFilesTest, ImportReplacesProfilesAndMovesCarriedSecrets) {
    ASSERT_TRUE(store().storeProfile(Office()));
    ConnectionProfile keep = Office();
    keep[kConnectionName] = PlistValue("keep");
    ASSERT_TRUE(store().storeProfile(keep));
    ASSERT_TRUE(store().SaveSettingsToUserDefault("keep", true, "alice", "pw"));
    ASSERT_TRUE(store().setBestConnection(true));
    ASSERT_TRUE(store().setDelegateSettings({{"state", PlistValue("YES")}}));

    // An older export of "keep" that still carries its secrets.
    std::string path = scratch_ / "older.con";
    ConnectionProfile older{{kConnectionName, PlistValue("keep")},
                            {kOverTime, PlistValue("5")},
                            {kConnectionType, PlistValue(kCertItem)},
                            {kConnectionMethods, PlistValue(kSingleItem)},
                            {kConnectionCertInformation, PlistValue("/elsewhere/me.p12")},
                            {kAddressAndPort, PlistValue(PlistValue::Array{
                                                  PlistValue(MakeAddressEntry("older.example", "8443"))})},
                            {kConnectionCertPsd, PlistValue("carried-cert")},
                            {kPassword, PlistValue("Y2FycmllZC1sb2dpbg==")},  // "carried-login"
                            {"Extra", PlistValue(PlistValue::Array{PlistValue("x")})}};
    ASSERT_TRUE(kest::platform::WritePlistFile(path, PlistValue(older), nullptr));
    ASSERT_TRUE(ImportConnectionFile(store(), path));
    auto imported = store().profile("keep");
    ASSERT_TRUE(imported);
    EXPECT_EQ(ProfileText(*imported, kConnectionCertPsd), "carried-cert");
    EXPECT_EQ(ProfileText(*imported, kPassword), "carried-login");
    ASSERT_EQ(ProfileAddresses(*imported).size(), 1u);  // replaced, not merged
    EXPECT_EQ(ProfileText(*imported, kUserName), "");
    EXPECT_EQ(imported->at("Extra"), older.at("Extra"));
    std::string file = defaultsFile();
    EXPECT_EQ(file.find("carried-cert"), std::string::npos);
    EXPECT_EQ(file.find("Y2FycmllZC1sb2dpbg=="), std::string::npos);

    // A settings file replaces the whole table; the other settings stay.
    std::string table = scratch_ / "table.cfg";
    ASSERT_TRUE(kest::platform::WritePlistFile(
        table, PlistValue(PlistValue::Dict{{"fresh", PlistValue(Named(Office(), "fresh"))}}), nullptr));
    ASSERT_TRUE(ImportSettingsFile(store(), table));
    EXPECT_EQ(store().profileTable().size(), 1u);
    EXPECT_EQ(item("keep/ConnectionCertPsd"), "<none>");
    EXPECT_EQ(item("keep/password"), "<none>");
    EXPECT_EQ(store().lastConnectName(), "keep");
    EXPECT_EQ(item(kLastLoginPasswordAccount), "<none>");  // went with the profile it was typed for
    EXPECT_TRUE(store().bestConnection());
    EXPECT_TRUE(store().delegateSettings());
}

TEST_F(ProfileFilesTest, ImportRefusesWhatTheEditorWouldRefuseAndChangesNothing) {
    ASSERT_TRUE(store().storeProfile(Office()));
    const std::string before = defaultsFile();
    auto with = [](const char* key, PlistValue value) {
        ConnectionProfile p = Named(Office(), "bad");
        p[key] = std::move(value);
        return p;
    };
    auto address = [](const char* ip, const char* port) {
        return PlistValue(PlistValue::Array{PlistValue(MakeAddressEntry(ip, port))});
    };
    struct Case {
        ConnectionProfile profile;
        const char* key;
    } cases[] = {
        {with(kAddressAndPort, address(":", "1")), "input_host_invalid"},  // "::1" split at its last colon
        {with(kAddressAndPort, address("http://vpn.example.com", "443")), "input_host_invalid"},
        {with(kAddressAndPort, address("999.1.1.1", "443")), "input_host_invalid"},
        {with(kAddressAndPort, address("vpn.example", "70000")), "input_port_range"},
        {with(kAddressAndPort, PlistValue(PlistValue::Array{})), "input_error_message"},
        {with(kOverTime, PlistValue("0")), "input_time_range"},
        {with(kConnectionType, PlistValue("other")), "input_type_message"},
        {with(kConnectionName, PlistValue("bad\nname")), "input_name_invalid"},
        {with(kConnectionCertInformation, PlistValue("")), "input_info"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string name = ProfileText(c.profile, kConnectionName);
        std::string con = scratch_ / "bad.con", cfg = scratch_ / "bad.cfg";
        ASSERT_TRUE(kest::platform::WritePlistFile(con, PlistValue(c.profile), nullptr));
        // In a table, beside a good profile: the whole file is refused.
        ASSERT_TRUE(kest::platform::WritePlistFile(
            cfg, PlistValue(PlistValue::Dict{{name, PlistValue(c.profile)}, {"good", PlistValue(Named(Office(), "good"))}}),
            nullptr));
        for (const std::string& file : {con, cfg}) {
            StoreResult r = file == con ? ImportConnectionFile(store(), file) : ImportSettingsFile(store(), file);
            EXPECT_FALSE(r.ok) << file;
            EXPECT_EQ(r.messageKey, c.key) << file;
        }
        EXPECT_EQ(defaultsFile(), before);
    }
    // A table entry filed under a name other than its own.
    std::string cfg = scratch_ / "renamed.cfg";
    ASSERT_TRUE(kest::platform::WritePlistFile(cfg, PlistValue(PlistValue::Dict{{"alias", PlistValue(Office())}}), nullptr));
    EXPECT_EQ(ImportSettingsFile(store(), cfg).messageKey, kNameMismatchKey);
    EXPECT_EQ(defaultsFile(), before);
}

TEST_F(ProfileFilesTest, BadFilesChangeNothing) {
    ASSERT_TRUE(store().storeProfile(Office()));
    const std::string before = defaultsFile();
    const auto itemsBefore = credentials_.items();

    std::string good = kest::platform::ToXmlPlist(PlistValue(Office()));
    std::string goodTable = kest::platform::ToXmlPlist(PlistValue(PlistValue::Dict{{"office", PlistValue(Office())}}));
    struct Case {
        const char* name;
        std::string bytes;
        bool forProfile;  // Connection.con, else Settings.cfg
    } cases[] = {
        {"empty file", "", true},
        {"truncated profile", good.substr(0, good.size() / 2), true},
        {"binary junk", std::string("bplist00\x01\xff\x00\x13junk", 14), true},
        {"text junk", "ConnectionName = office", true},
        {"root is an array", kest::platform::ToXmlPlist(PlistValue(PlistValue::Array{PlistValue("a")})), true},
        {"root is a string", kest::platform::ToXmlPlist(PlistValue("office")), true},
        {"no ConnectionName", kest::platform::ToXmlPlist(PlistValue(PlistValue::Dict{{kOverTime, "5"}})), true},
        {"ConnectionName not a string",
         kest::platform::ToXmlPlist(PlistValue(PlistValue::Dict{{kConnectionName, int64_t{5}}})), true},
        {"truncated table", goodTable.substr(0, goodTable.size() - 20), false},
        {"table root is an array", kest::platform::ToXmlPlist(PlistValue(PlistValue::Array{})), false},
        {"table entry not a profile",
         kest::platform::ToXmlPlist(PlistValue(PlistValue::Dict{{"a", PlistValue(PlistValue::Dict{})}, {"b", "x"}})),
         false},
    };
    for (const Case& c : cases) {
        std::string path = scratch_ / "bad.plist";
        WriteBytes(path, c.bytes);
        StoreResult result = c.forProfile ? ImportConnectionFile(store(), path) : ImportSettingsFile(store(), path);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.messageKey, "") << c.name;  // the import shows no message
        EXPECT_FALSE(result.detail.empty()) << c.name;
        EXPECT_EQ(defaultsFile(), before) << c.name;
        EXPECT_EQ(credentials_.items(), itemsBefore) << c.name;
    }
    StoreResult missing = ImportConnectionFile(store(), scratch_ / "no-such-file.con");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.detail.find("no-such-file.con"), std::string::npos);
    EXPECT_EQ(defaultsFile(), before);
}

// A file is outside input: each profile in it passes the editor's and the
// address dialog's checks, or nothing is imported and the editor's message
// says what is wrong.
TEST_F(ProfileFilesTest, ImportedProfilesPassTheEditorsChecks) {
    ASSERT_TRUE(store().storeProfile(Office()));
    const std::string before = defaultsFile();
    auto with = [](const char* key, PlistValue value) {
        ConnectionProfile p = Minimal("bad");
        p[key] = std::move(value);
        return p;
    };
    auto line = [](const char* ip, const char* port) {
        return PlistValue(PlistValue::Array{PlistValue(MakeAddressEntry(ip, port))});
    };
    ConnectionProfile noTime = Minimal("bad");
    noTime.erase(kOverTime);
    PlistValue::Array six(6, PlistValue(MakeAddressEntry("gw", "443")));
    struct Case {
        const char* name;
        ConnectionProfile profile;
        const char* key;
    } cases[] = {
        {"request smuggled in the address", with(kAddressAndPort, line("gw.invalid HTTP/1.0\r\n\r\nGET /smuggled", "443")),
         "write_error_title"},
        {"line break in the address", with(kAddressAndPort, line("gw.invalid\r\nX-A: b", "443")), "write_error_title"},
        {"tab inside the address", with(kAddressAndPort, line("gw\t.invalid", "443")), "input_host_invalid"},
        {"letters in the port", with(kAddressAndPort, line("gw", "44x3")), "pureNum_error_title"},
        {"minus sign in the port", with(kAddressAndPort, line("gw", "-443")), "pureNum_error_title"},
        {"empty address", with(kAddressAndPort, line("", "443")), "write_vpnerror_title"},
        {"no addresses", with(kAddressAndPort, PlistValue(PlistValue::Array{})), "input_error_message"},
        {"six addresses", with(kAddressAndPort, PlistValue(six)), "input_too_many_addresses"},
        {"entry without a port", with(kAddressAndPort, PlistValue(PlistValue::Array{PlistValue(
                                                           PlistValue::Dict{{kIp, PlistValue("gw")}})})),
         "write_vpnerror_title"},
        {"empty name", with(kConnectionName, PlistValue("")), "connection_error_message"},
        {"line break in the name", with(kConnectionName, PlistValue("a\nb")), "input_name_invalid"},
        {"no time-out", noTime, "input_time_message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = scratch_ / "Connection.con";
        ASSERT_TRUE(kest::platform::WritePlistFile(path, PlistValue(c.profile), nullptr));
        StoreResult result = ImportConnectionFile(store(), path);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.messageKey, c.key);
        // In a settings file, one bad profile keeps the whole table out.
        std::string table = scratch_ / "Settings.cfg";
        std::string name = ProfileName(c.profile).value_or("");
        ASSERT_TRUE(kest::platform::WritePlistFile(
            table, PlistValue(PlistValue::Dict{{"good", PlistValue(Minimal("good"))}, {name, PlistValue(c.profile)}}),
            nullptr));
        result = ImportSettingsFile(store(), table);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.messageKey, c.key);
        EXPECT_EQ(defaultsFile(), before);
    }
    // Blanks around an address are the dialog's to keep.
    std::string path = scratch_ / "Connection.con";
    ASSERT_TRUE(kest::platform::WritePlistFile(path, PlistValue(with(kAddressAndPort, line(" gw ", " 443"))), nullptr));
    EXPECT_TRUE(ImportConnectionFile(store(), path));
}

TEST_F(ProfileFilesTest, ExportRefusals) {
    StoreResult noTable = ExportSettings(store(), scratch_.path());
    EXPECT_FALSE(noTable.ok);
    EXPECT_EQ(noTable.messageKey, "settings_error_title");
    StoreResult noProfile = ExportConnection(store(), "", scratch_.path());
    EXPECT_EQ(noProfile.messageKey, "getout_error_title");

    ASSERT_TRUE(store().storeProfile(Office()));
    std::string name = ProfileText(Office(), kConnectionName);
    EXPECT_EQ(ExportConnection(store(), "office", scratch_.path()).messageKey, "getout_error_title");

    // A file chosen instead of a folder: nothing can be written.
    std::string file = scratch_ / "chosen.txt";
    WriteBytes(file, "not a folder");
    StoreResult intoFile = ExportConnection(store(), name, file);
    EXPECT_FALSE(intoFile.ok);
    EXPECT_EQ(intoFile.messageKey, "");
    EXPECT_EQ(ReadBytes(file), "not a folder");
    // A file where the export folder would go is not replaced either.
    WriteBytes(scratch_ / "KestVPN-Client Settings", "occupied");
    EXPECT_FALSE(ExportSettings(store(), scratch_.path()).ok);
    EXPECT_EQ(ReadBytes(scratch_ / "KestVPN-Client Settings"), "occupied");
}

TEST_F(ProfileFilesTest, BinaryProfileFilesAreRead) {
    std::string xml = scratch_ / "office.xml";
    std::string binary = scratch_ / "office.con";
    ASSERT_TRUE(kest::platform::WritePlistFile(xml, PlistValue(Office()), nullptr));
    int status = -1;
    configtest::Run(std::string(KEST_PLISTUTIL) + " -i " + Quote(xml) + " -o " + Quote(binary) + " -f bin", &status);
    ASSERT_EQ(status, 0);
    ConnectionProfile read;
    std::string error;
    ASSERT_TRUE(ReadProfileFile(binary, &read, &error)) << error;
    EXPECT_EQ(ProfileText(read, kConnectionCertPsd), "Cert-Secret-1");
    EXPECT_EQ(ProfileText(read, kPassword), "");  // "Login-Secret-1" is no Base64
    EXPECT_EQ(ProfileAddresses(read).size(), 2u);
}

TEST_F(ProfileFilesTest, NoSecretInAnyFileAfterAFullRoundOfWrites) {
    // Every secret in its own form and in the Base64 form older versions used.
    const std::vector<std::string> secrets = {"Round-Cert-Secret", "Round-Login-Secret", "Round-Last-Secret",
                                              "Round-Old-Login", "Round-Old-Cert", "Round-Refused-Secret"};
    const std::vector<std::string> base64 = {"Um91bmQtQ2VydC1TZWNyZXQ=", "Um91bmQtTG9naW4tU2VjcmV0",
                                             "Um91bmQtTGFzdC1TZWNyZXQ=", "Um91bmQtT2xkLUxvZ2lu",
                                             "Um91bmQtT2xkLUNlcnQ=", "Um91bmQtUmVmdXNlZC1TZWNyZXQ="};

    // An older version left secrets in the defaults.
    ConnectionProfile older = Office();
    older[kConnectionName] = PlistValue("older");
    older[kPassword] = PlistValue(base64[3]);
    older[kConnectionCertPsd] = PlistValue(secrets[4]);
    ASSERT_TRUE(defaults().setObject(kSettingsKey, PlistValue(PlistValue::Dict{{"older", PlistValue(older)}})));
    ASSERT_TRUE(defaults().setObject(kSavedUserPwdKey, PlistValue(base64[2])));
    reopen();

    ConnectionProfile office = Office();
    office[kConnectionCertPsd] = PlistValue(secrets[0]);
    ASSERT_TRUE(store().storeProfile(office));
    std::string name = ProfileText(office, kConnectionName);
    ASSERT_TRUE(store().rememberCredentials(name, true, "alice", secrets[1]));
    ASSERT_TRUE(store().SaveSettingsToUserDefault(name, true, "alice", secrets[2]));
    // An older export carrying secrets is imported.
    std::string carried = scratch_ / "carried.con";
    ConnectionProfile withSecrets = older;
    withSecrets[kConnectionName] = PlistValue("carried");
    ASSERT_TRUE(kest::platform::WritePlistFile(carried, PlistValue(withSecrets), nullptr));
    ASSERT_TRUE(ImportConnectionFile(store(), carried));
    ASSERT_EQ(remove(carried.c_str()), 0);
    // The credential store refuses once in between.
    credentials_.refuse(kest::platform::CredentialStatus::Refused);
    EXPECT_FALSE(store().rememberCredentials("older", true, "bob", secrets[5]).ok);
    EXPECT_FALSE(store().SaveSettingsToUserDefault("older", true, "bob", secrets[5]).ok);
    credentials_.refuse(kest::platform::CredentialStatus::Ok);
    ASSERT_TRUE(ExportConnection(store(), name, scratch_.path()));
    ASSERT_TRUE(ExportConnection(store(), "carried", scratch_ / "KestVPN-Client Connection"));
    ASSERT_TRUE(ExportSettings(store(), scratch_.path()));

    // The secrets are held, and nowhere but in the credential store.
    EXPECT_EQ(item(ProfileSecretAccount("older", kPassword)), secrets[3]);
    EXPECT_EQ(item(ProfileSecretAccount("older", kConnectionCertPsd)), secrets[4]);
    EXPECT_EQ(item(ProfileSecretAccount("carried", kPassword)), secrets[3]);
    EXPECT_EQ(item(ProfileSecretAccount(name, kConnectionCertPsd)), secrets[0]);
    EXPECT_EQ(item(ProfileSecretAccount(name, kPassword)), secrets[1]);
    EXPECT_EQ(item(kLastLoginPasswordAccount), secrets[2]);
    // Importing the exported table replaces the profiles, secrets included.
    ASSERT_TRUE(ImportSettingsFile(store(), scratch_ / "KestVPN-Client Settings/Settings.cfg"));
    EXPECT_EQ(item(ProfileSecretAccount("older", kPassword)), "<none>");
    ASSERT_TRUE(ExportSettings(store(), scratch_.path()));
    int status = -1;
    std::string listing = configtest::Run("find " + Quote(scratch_.path()) + " -type f", &status);
    EXPECT_NE(listing.find("defaults.plist"), std::string::npos);
    EXPECT_NE(listing.find("Connection.con"), std::string::npos);
    EXPECT_NE(listing.find("Settings.cfg"), std::string::npos);
    for (const auto* list : {&secrets, &base64}) {
        for (const std::string& secret : *list) {
            std::string found = configtest::Run("grep -rlF -e " + Quote(secret) + " " + Quote(scratch_.path()), &status);
            EXPECT_EQ(found, "") << secret;
        }
    }
}

namespace {

// A folder another local user can change (a shared folder such as /tmp, a
// folder of theirs, a link they planted) never receives an export, and a link
// planted where the file goes is replaced, never followed.
struct ExportFolderCase {
    const char* what;
    bool needsRoot;  // planting as another user
    std::function<void(const std::string& chosen, const std::string& exportFolder)> plant;
    bool written;
};

std::vector<ExportFolderCase> ExportFolderCases() {
    constexpr uid_t other = 65534;
    return {
        {"own folder", false, [](const std::string&, const std::string&) {}, true},
        {"shared folder with the sticky bit", false,
         [](const std::string& chosen, const std::string&) { EXPECT_EQ(chmod(chosen.c_str(), 01777), 0); }, true},
        {"folder every user may change", false,
         [](const std::string& chosen, const std::string&) { EXPECT_EQ(chmod(chosen.c_str(), 0777), 0); }, false},
        {"export folder every user may change", false,
         [](const std::string& chosen, const std::string& sub) {
             EXPECT_EQ(mkdir((chosen + "/" + sub).c_str(), 0700), 0);
             EXPECT_EQ(chmod((chosen + "/" + sub).c_str(), 0777), 0);
         },
         false},
        {"export folder is a link", false,
         [](const std::string& chosen, const std::string& sub) {
             EXPECT_EQ(symlink((chosen + "/../victim").c_str(), (chosen + "/" + sub).c_str()), 0);
         },
         false},
        {"export folder of another user in a shared folder", true,
         [](const std::string& chosen, const std::string& sub) {
             EXPECT_EQ(chmod(chosen.c_str(), 01777), 0);
             EXPECT_EQ(mkdir((chosen + "/" + sub).c_str(), 0777), 0);
             EXPECT_EQ(chmod((chosen + "/" + sub).c_str(), 0777), 0);
             EXPECT_EQ(chown((chosen + "/" + sub).c_str(), other, other), 0);
         },
         false},
        {"chosen folder of another user", true,
         [](const std::string& chosen, const std::string&) { EXPECT_EQ(chown(chosen.c_str(), other, other), 0); }, false},
    };
}

}  // namespace

class ExportFolderTest : public ProfileFilesTest {
protected:
    void runCases(bool asRoot) {
        ASSERT_TRUE(store().storeProfile(Office()));
        const std::string name = ProfileText(Office(), kConnectionName);
    const struct {
        const char* folder;
        const char* file;
        std::function<StoreResult(const std::string& chosen)> run;
    } exports[] = {
        {kConnectionFolderName, kConnectionFileName,
         [&](const std::string& chosen) { return ExportConnection(store(), name, chosen); }},
        {kSettingsFolderName, kSettingsFileName,
         [&](const std::string& chosen) { return ExportSettings(store(), chosen); }},
    };
    for (const auto& e : exports) {
        for (const auto& c : ExportFolderCases()) {
            if (c.needsRoot != asRoot) continue;
            SCOPED_TRACE(std::string(e.file) + ": " + c.what);
            configtest::ScratchFolder scratch;
            const std::string chosen = scratch / "chosen", victim = scratch / "victim";
            ASSERT_EQ(mkdir(chosen.c_str(), 0700), 0);
            ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
            c.plant(chosen, e.folder);

            StoreResult result = e.run(chosen);
            EXPECT_EQ(result.ok, c.written) << result.detail;
            EXPECT_TRUE(std::filesystem::is_empty(victim));
            const std::string exported = chosen + "/" + e.folder + "/" + e.file;
            if (c.written) {
                EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(exported)));
            } else {
                EXPECT_EQ(result.messageKey, kUnsafeExportFolderKey);
                EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(exported)));
            }
        }
    }
    }
};

TEST_F(ExportFolderTest, ExportsNeverGoWhereAnotherUserCanRedirectThem) { runCases(false); }

TEST_F(ExportFolderTest, ExportsNeverGoIntoAFolderOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "planting a folder as another user needs root";
    runCases(true);
}

TEST_F(ProfileFilesTest, ExportReplacesALinkPlantedAtTheFileName) {
    ASSERT_TRUE(store().storeProfile(Office()));
    const std::string victim = scratch_ / "victim.txt";
    WriteBytes(victim, "the user's own file");
    const std::string folder = scratch_ / kConnectionFolderName;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string target = folder + "/" + kConnectionFileName;
    ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);

    std::string written;
    StoreResult result = ExportConnection(store(), ProfileText(Office(), kConnectionName), scratch_.path(), &written);
    ASSERT_TRUE(result.ok) << result.detail;
    EXPECT_EQ(written, target);
    EXPECT_EQ(ReadBytes(victim), "the user's own file");
    struct stat st {};
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ConnectionProfile back;
    ASSERT_TRUE(ReadProfileFile(target, &back, nullptr));
    EXPECT_EQ(ProfileName(back), ProfileText(Office(), kConnectionName));
    // Only the file: no temporary name is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}
