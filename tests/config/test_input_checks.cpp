// SPDX-License-Identifier: Apache-2.0
// The input checks every front end shares: the address dialog's and the
// profile editor's own refusals in their order, then the stricter forms
// (ports, host names and IP literals, names, time-outs, files).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "CertFingerprint.h"
#include "ConfigTestSupport.h"
#include "config/checks/AddressChecks.h"
#include "config/checks/ProfileChecks.h"
#include "config/checks/SettingsChecks.h"
#include "config/store/SettingsStore.h"
#include "config/store/TrustAnchor.h"
#include "testbed/gateway/TestCerts.h"

using namespace kest::config;

namespace {

TEST(AddressChecks, DialogOrderThenStricterForms) {
    struct Case {
        const char* address;
        const char* port;
        const char* key;
    } cases[] = {
        {"", "", "write_vpnerror_title"},  // blank checks pass first
        {"vpn.example.com", "", "write_vpnerror_title"},
        {"  \t", "443", "write_vpnerror_title"},
        {"vpn example", "4 43", "write_error_title"},  // the address is checked before the port
        {"vpn.example.com", "4 43", "pureNum_error_title"},
        {"vpn.example.com", "443a", "pureNum_error_title"},
        {"vpn.example.com", "-443", "pureNum_error_title"},
        {"vpn.example.com", "0", kPortRangeKey},
        {"vpn.example.com", "65536", kPortRangeKey},
        {"vpn.example.com", "99999999999999999999", kPortRangeKey},
        {"999.1.1.1", "443", kHostInvalidKey},
        {"10.0.0", "443", kHostInvalidKey},
        {"http://vpn.example.com", "443", kHostInvalidKey},
        {"vpn.example.com/path", "443", kHostInvalidKey},
        {":", "1", kHostInvalidKey},
        {"-vpn.example.com", "443", kHostInvalidKey},
        {"vpn..example.com", "443", kHostInvalidKey},
        {"[::1]", "443", kHostInvalidKey},  // brackets belong to the one-text form only
        {"vpn.example.com", "443", ""},
        {" vpn.example.com", " 0443\t", ""},  // blanks at the ends, a leading zero
        {"10.1.2.3", "65535", ""},
        {"::1", "1", ""},
        {"fe80::1:2", "443", ""},
        {"gateway-2.kest.test.", "8443", ""},
        // The hand-off record holds 31 bytes of address.
        {"a234567890.b234567890.c23456789", "443", ""},
        {"a234567890.b234567890.c234567890", "443", kAddressTooLongKey},
        {"  a234567890.b234567890.c23456789 ", "443", ""},  // counted after trimming
    };
    for (const auto& c : cases) {
        CheckResult r = CheckAddressEntry(c.address, c.port);
        EXPECT_EQ(r.messageKey, c.key) << "'" << c.address << "' '" << c.port << "'";
    }
    EXPECT_EQ(CheckAddressEntry("999.1.1.1", "443").detail, "999.1.1.1");
}

TEST(AddressChecks, OneTextSplitsIntoHostAndPort) {
    struct Case {
        const char* text;
        const char* host;
        const char* port;
    } cases[] = {
        {"vpn.example.com", "vpn.example.com", "443"},
        {" vpn.example.com:8443 ", "vpn.example.com", "8443"},
        {"10.0.0.1:0443", "10.0.0.1", "0443"},
        {"::1", "::1", "443"},
        {"[::1]:8443", "::1", "8443"},
        {"[fe80::1]", "fe80::1", "443"},
        {"host:", "host", ""},
        {"http://vpn.example.com", "http://vpn.example.com", "443"},  // then refused as a host
    };
    for (const auto& c : cases) {
        AddressText a = SplitAddressText(c.text);
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
    }
}

ProfileInput Valid() {
    ProfileInput f;
    f.name = "Office";
    f.overTime = "5";
    f.type = "userItem";
    f.method = "singleItem";
    f.addresses = {{"vpn.example.com", "443"}};
    return f;
}

TEST(ProfileChecks, EditorOrderEachWithItsStricterForm) {
    configtest::ScratchFolder scratch;
    const std::string cert = scratch / "me.p12";
    std::ofstream(cert) << "x";
    struct Case {
        const char* what;
        void (*change)(ProfileInput&, const std::string& cert);
        const char* key;
    } cases[] = {
        {"valid", [](ProfileInput&, const std::string&) {}, ""},
        {"no name", [](ProfileInput& f, const std::string&) { f.name.clear(); f.overTime.clear(); }, "connection_error_message"},
        {"control character", [](ProfileInput& f, const std::string&) { f.name = "a\tb"; }, kNameInvalidKey},
        {"long name", [](ProfileInput& f, const std::string&) { f.name = std::string(65, 'n'); }, kNameInvalidKey},
        {"64 bytes", [](ProfileInput& f, const std::string&) { f.name = std::string(64, 'n'); }, ""},
        {"no time-out", [](ProfileInput& f, const std::string&) { f.overTime.clear(); f.method.clear(); }, "input_time_message"},
        {"zero", [](ProfileInput& f, const std::string&) { f.overTime = "0"; }, kTimeoutRangeKey},
        {"too long", [](ProfileInput& f, const std::string&) { f.overTime = "301"; }, kTimeoutRangeKey},
        {"not a number", [](ProfileInput& f, const std::string&) { f.overTime = "5s"; }, kTimeoutRangeKey},
        {"blanks", [](ProfileInput& f, const std::string&) { f.overTime = " 300 "; }, ""},
        {"no method", [](ProfileInput& f, const std::string&) { f.method.clear(); f.type.clear(); }, "input_method_message"},
        {"no type", [](ProfileInput& f, const std::string&) { f.type.clear(); f.addresses.clear(); }, "input_type_message"},
        {"no address", [](ProfileInput& f, const std::string&) { f.addresses.clear(); }, "input_error_message"},
        {"bad address", [](ProfileInput& f, const std::string&) { f.addresses = {{"999.1.1.1", "443"}}; }, kHostInvalidKey},
        {"two on single", [](ProfileInput& f, const std::string&) { f.addresses.push_back({"b.example", "443"}); }, kTooManyAddressesKey},
        {"six on dual", [](ProfileInput& f, const std::string&) {
             f.method = "doubleItem";
             f.addresses.assign(6, {"a.example", "443"});
         }, kTooManyAddressesKey},
        {"five on dual", [](ProfileInput& f, const std::string&) {
             f.method = "doubleCopyItem";
             f.addresses.assign(5, {"a.example", "443"});
         }, ""},
        {"no cert file", [](ProfileInput& f, const std::string&) { f.type = "certItem"; }, "input_info"},
        {"missing cert file", [](ProfileInput& f, const std::string&) {
             f.type = "twoItem";
             f.certFile = "/nonexistent/me.p12";
         }, kCertFileUnreadableKey},
        {"cert folder", [](ProfileInput& f, const std::string&) {
             f.type = "certItem";
             f.certFile = "/tmp";
             f.certPassword = "pw";
         }, kCertFileUnreadableKey},
        {"no cert password", [](ProfileInput& f, const std::string& c) {
             f.type = "certItem";
             f.certFile = c;
         }, "input_cert_message"},
        {"cert", [](ProfileInput& f, const std::string& c) {
             f.type = "certItem";
             f.certFile = c;
             f.certPassword = "pw";
         }, ""},
    };
    for (const auto& c : cases) {
        ProfileInput f = Valid();
        c.change(f, cert);
        EXPECT_EQ(CheckProfileInput(f).messageKey, c.key) << c.what;
    }
}

TEST(SettingsChecks, ProxyTypeInAnyCaseAndTheGatewayAddressRules) {
    std::string type;
    EXPECT_TRUE(CheckProxyInput("https", "127.0.0.1", "3128", &type));
    EXPECT_EQ(type, "HTTPS");
    EXPECT_TRUE(CheckProxyInput("Socks", "proxy.example", "1080", &type));
    EXPECT_EQ(type, "SOCKS");
    // A proxy's host name may be longer than a gateway address.
    EXPECT_TRUE(CheckProxyInput("HTTPS", "proxy-with-a-long-name.branch-office.example", "3128", &type));
    EXPECT_EQ(CheckProxyInput("", "proxy.example", "1080", &type).messageKey, "wronginfo_title");
    EXPECT_EQ(CheckProxyInput("HTTPS", "proxy.example", "", &type).messageKey, "wronginfo_title");
    EXPECT_EQ(CheckProxyInput("ftp", "proxy.example", "1080", &type).messageKey, kProxyTypeInvalidKey);
    EXPECT_EQ(CheckProxyInput("HTTPS", "proxy.example", "0", &type).messageKey, kPortRangeKey);
    EXPECT_EQ(CheckProxyInput("HTTPS", "http://proxy", "80", &type).messageKey, kHostInvalidKey);

    EXPECT_TRUE(CheckStartInput(false, "", {}));
    EXPECT_EQ(CheckStartInput(true, "", {"Office"}).messageKey, "start_title");
    EXPECT_EQ(CheckStartInput(true, "Gone", {"Office"}).messageKey, "connection_error_title");
    EXPECT_TRUE(CheckStartInput(true, "Office", {"Office"}));
}

TEST(SettingsChecks, TrustAnchorHoldsACertificateAndIsStoredAbsolute) {
    configtest::ScratchFolder scratch;
    const std::string notPem = scratch / "notes.txt";
    std::ofstream(notPem) << "no certificate here\n";
    std::string absolute;
    EXPECT_EQ(CheckTrustAnchorFile(notPem, &absolute).messageKey, kTrustAnchorInvalidKey);
    EXPECT_EQ(CheckTrustAnchorFile(scratch / "missing.pem", &absolute).messageKey, kTrustAnchorMissingKey);
    EXPECT_EQ(CheckTrustAnchorFile(scratch.path(), &absolute).messageKey, kTrustAnchorInvalidKey);
    EXPECT_TRUE(absolute.empty());

    // A relative path is stored as the absolute one.
    const std::string ca = kest::testbed::certs::CaCert();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string folder = ca.substr(0, ca.rfind('/'));
    ASSERT_EQ(chdir(folder.c_str()), 0);
    CheckResult r = CheckTrustAnchorFile(ca.substr(ca.rfind('/') + 1), &absolute);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(r) << r.messageKey;
    EXPECT_EQ(absolute, ca);
}

class TrustAnchorSetting : public configtest::StoreFixture {};

// The one change both front ends make: refused files leave the setting as it
// was, a good one is stored absolute and described, "" removes it.
TEST_F(TrustAnchorSetting, ChangeChecksStoresDescribesAndRemoves) {
    const std::string ca = kest::testbed::certs::CaCert();
    ASSERT_TRUE(ChangeTrustAnchor(store(), ca).ok());
    const std::string notPem = scratch_ / "notes.pem";
    std::ofstream(notPem) << "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
    struct Case {
        std::string path;
        const char* key;
    } refused[] = {
        {scratch_ / "missing.pem", kTrustAnchorMissingKey},
        {notPem, kTrustAnchorInvalidKey},
        {scratch_.path(), kTrustAnchorInvalidKey},
    };
    for (const auto& c : refused) {
        TrustAnchorChange change = ChangeTrustAnchor(store(), c.path);
        EXPECT_FALSE(change.ok()) << c.path;
        EXPECT_EQ(change.check.messageKey, c.key) << c.path;
        EXPECT_EQ(change.check.detail, c.path);
        EXPECT_EQ(store().trustAnchorFile(), ca) << "a refused file replaced the setting: " << c.path;
    }

    CertificateSummary summary;
    ASSERT_TRUE(DescribeTrustAnchor(store(), &summary));
    EXPECT_EQ(summary.subject, "CN = KestVPN Test CA, O = KestVPN Test");
    EXPECT_EQ(summary.sha256Fingerprint, testsupport::FingerprintOf(ca));
    EXPECT_EQ(summary.sha256Fingerprint.size(), 32u * 3 - 1);

    ASSERT_TRUE(ChangeTrustAnchor(store(), "").ok());
    EXPECT_EQ(store().trustAnchorFile(), "");
    reopen();
    EXPECT_EQ(store().trustAnchorFile(), "");
    ASSERT_TRUE(DescribeTrustAnchor(store(), &summary));
    EXPECT_TRUE(summary.subject.empty());
}

}  // namespace
