// SPDX-License-Identifier: Apache-2.0
// The start request and the control commands, byte for byte as they arrive
// on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "UdpReceiver.h"
#include "platform/Bundle.h"
#include "service/control/SvclientControl.h"

namespace {

class Datagrams : public ::testing::Test {
protected:
    void TearDown() override {
        SetZentVersionSource(nullptr);
        g_iSvclientUDPPort = 0;
    }
};

TEST_F(Datagrams, StartRequestIs284BytesWithThePathAtOffset4) {
    control_test::UdpReceiver launcher(kSvclientLauncherPort);
    ASSERT_TRUE(launcher.ok()) << "UDP port 4444 is taken";
    g_iSvclientUDPPort = 51000;

    EXPECT_EQ(0, Start_Svclient());
    EXPECT_EQ(0, g_iSvclientUDPPort) << "a start request forgets the old command port";

    // A test program lies in no bundle: the installed bundle's service.
    std::vector<uint8_t> expected(284, 0);
    expected[0] = 1;
    const char path[] = "/opt/KestVPN-Client.app/Contents/Daemon/svclient";
    memcpy(expected.data() + 4, path, sizeof path - 1);
    EXPECT_EQ(expected, launcher.Receive());
}

// Which program the start request names, for a bundle with or without the
// Info.plist key of a service installed elsewhere.
TEST(ProgramPath, TheBundlesOwnServiceUnlessInfoPlistNamesAnother) {
    char folder[] = "/tmp/kest-bundle-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string bundle = std::string(folder) + "/Kest VPN.app";
    const std::string own = bundle + "/Contents/Daemon/svclient";
    struct Case {
        const char* name;
        std::string keyXml;  // the key's entry in Info.plist; empty: no key
        std::string expected;
    } cases[] = {
        {"no key", "", own},
        {"key names another program", "<string>/usr/lib/vendor/svclient</string>", "/usr/lib/vendor/svclient"},
        {"empty key", "<string></string>", own},
        {"relative path", "<string>svclient</string>", own},
        {"path too long for the request", "<string>/" + std::string(259, 'x') + "</string>", own},
        {"not a string", "<integer>7</integer>", own},
    };
    std::filesystem::create_directories(bundle + "/Contents");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(bundle + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>CFBundleIdentifier</key><string>com.varnel.sslvpnclient.KestVPN</string>"
            << (c.keyXml.empty() ? "" : "<key>SvclientProgramPath</key>" + c.keyXml) << "</dict></plist>\n";
        kest::platform::Bundle read(bundle);
        ASSERT_EQ("com.varnel.sslvpnclient.KestVPN", read.identifier()) << read.infoError();
        EXPECT_EQ(c.expected, SvclientProgramPathFor(read));
    }
    // A bundle path that does not fit the request: the installed bundle's.
    EXPECT_EQ("/opt/KestVPN-Client.app/Contents/Daemon/svclient",
              SvclientProgramPathFor(kest::platform::Bundle("/" + std::string(250, 'b') + ".app")));
    std::filesystem::remove_all(folder);
}

TEST_F(Datagrams, ControlCommandsCarryProtocolCommandAndFourZeroBytes) {
    struct Case {
        const char* name;
        int32_t protocol;
        int32_t (*send)();
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"stop, server version 2", 4, &Stop_Svclient, {4, 0, 0, 0, 108, 0, 0, 0, 0, 0, 0, 0}},
        {"start tunnel, server version 2", 4, &Start_tunnel, {4, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0}},
        {"stop, other server versions", 3, &Stop_Svclient, {3, 0, 0, 0, 108, 0, 0, 0, 0, 0, 0, 0}},
    };
    control_test::UdpReceiver service;
    ASSERT_TRUE(service.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t protocol = c.protocol;
        SetZentVersionSource([protocol] { return protocol; });
        g_iSvclientUDPPort = service.port();
        EXPECT_EQ(0, c.send());
        EXPECT_EQ(c.bytes, service.Receive());
    }
}

TEST_F(Datagrams, SendCtrlCmdUsesTheLow16BitsOfTheKnownPort) {
    control_test::UdpReceiver service;
    ASSERT_TRUE(service.ok());
    SetZentVersionSource([] { return 3; });
    g_iSvclientUDPPort = 0x10000 | service.port();
    EXPECT_EQ(0, SendCtrlCmd(7));
    EXPECT_EQ((std::vector<uint8_t>{3, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}), service.Receive());
}

TEST_F(Datagrams, WithoutAGatewayOfServerVersion2TheProtocolIs3) {
    control_test::UdpReceiver service;
    ASSERT_TRUE(service.ok());
    SetZentVersionSource(nullptr);  // the default source
    g_iSvclientUDPPort = service.port();
    EXPECT_EQ(0, Stop_Svclient());
    std::vector<uint8_t> bytes = service.Receive();
    ASSERT_EQ(12u, bytes.size());
    EXPECT_EQ(3, bytes[0]);
}

}  // namespace
