// SPDX-License-Identifier: Apache-2.0
// The live checks of a profile's lines against the test gateway, its
// stand-in proxies and loopback sockets that refuse or never answer: each
// check's verdict, and for a failure the cause and the text a connect
// failure shows.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "DiagnosticsTestKit.h"
#include "LoopbackPorts.h"
#include "diagnostics/LineChecks.h"
#include "gateway/Transport.h"
#include "login/ConnectFailureMessage.h"
#include "testbed/gateway/TestGateway.h"
#include "testbed/proxy/TestProxies.h"

namespace {

using kest::diagnostics::Check;
using kest::diagnostics::LineReport;
using kest::diagnostics::ProfileTarget;
using kest::diagnostics::Verdict;
using kest::gateway::ConnectFailure;

class LineChecks : public ::testing::Test {
protected:
    void SetUp() override {
        diagtest::UseLanguage("en");
        SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
        SetIoOverTime(1);  // a gateway that never speaks TLS fails within a second
    }
    void TearDown() override {
        SetTrustAnchorFile(nullptr);
        SetIoOverTime(30);
        SetConnectOverTime(5);
    }
    std::unique_ptr<kest::testbed::TestGateway> Start(kest::testbed::Scenario sc) {
        auto gw = std::make_unique<kest::testbed::TestGateway>(sc);
        EXPECT_EQ(gw->start(), 0) << gw->lastError();
        return gw;
    }
};

ProfileTarget Target(const std::string& host, uint16_t port, int overTime = 5) {
    ProfileTarget t;
    t.lines.push_back({host, std::to_string(port)});
    t.overTimeSeconds = overTime;
    return t;
}

char Letter(Verdict v) { return v == Verdict::Ok ? 'o' : v == Verdict::Failed ? 'x' : '-'; }

std::string Sha256Of(const std::string& pemFile) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(pemFile.c_str(), "r"), fclose);
    if (!f) return {};
    X509* cert = PEM_read_X509(f.get(), nullptr, nullptr, nullptr);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    X509_digest(cert, EVP_sha256(), md, &len);
    X509_free(cert);
    std::string out;
    char hex[4];
    for (unsigned int i = 0; i < len; ++i) {
        snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
        out += hex;
    }
    return out;
}

TEST_F(LineChecks, EachWayALineFailsHasItsVerdictAndTheConnectFailuresText) {
    diagtest::MadeCerts made;
    kest::testbed::Scenario tls10;
    tls10.tlsMode = kest::testbed::TlsMode::Tls10Only;
    kest::testbed::Scenario weak;
    weak.certFile = made.path("weak.crt");
    weak.keyFile = made.path("weak.key");
    // TLS 1.3 cannot sign with so small a key at all; TLS 1.2 sends it.
    weak.maxVersion = TLS1_2_VERSION;
    weak.cipherList = "ECDHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0";
    kest::testbed::Scenario otherName;
    otherName.certFile = kest::testbed::certs::OtherNameServerCert();
    otherName.keyFile = kest::testbed::certs::OtherNameServerKey();
    kest::testbed::Scenario untrusted;
    untrusted.certFile = made.path("untrusted-chain.pem");
    untrusted.keyFile = kest::testbed::certs::WrongServerKey();
    kest::testbed::Scenario silent;
    silent.fault = kest::testbed::Fault::SilentAccept;
    auto gwTls10 = Start(tls10), gwWeak = Start(weak), gwOtherName = Start(otherName),
         gwUntrusted = Start(untrusted), gwSilent = Start(silent), gwGood = Start({});
    diagtest::BlackHole blackHole;

    kest::testbed::Socks5ProxyConfig refusingConfig;
    refusingConfig.connectReply = 0x05;
    kest::testbed::TestSocks5Proxy refusing(refusingConfig);
    ASSERT_EQ(refusing.start(), 0) << refusing.lastError();
    kest::testbed::HttpsProxyConfig grantingConfig;
    grantingConfig.userName = "proxy-user";
    grantingConfig.password = "proxy-pass";
    kest::testbed::TestHttpsProxy granting(grantingConfig);
    ASSERT_EQ(granting.start(), 0) << granting.lastError();

    ProfileTarget viaRefusing = Target("127.0.0.1", gwGood->port());
    viaRefusing.proxy = {1, "127.0.0.1", refusing.port(), "", ""};
    ProfileTarget viaGranting = Target("127.0.0.1", gwGood->port());
    viaGranting.proxy = {2, "127.0.0.1", granting.port(), "proxy-user", "proxy-pass"};

    // Verdicts in check order: name resolution, TCP connect, proxy dialogue,
    // TLS handshake, certificate trust; o ok, x failed, - skipped.
    struct Case {
        const char* what;
        ProfileTarget target;
        const char* verdicts;
        ConnectFailure cause;      // of every failed check
        const char* tlsDetail;     // part of the TLS check's detail, or null
    } cases[] = {
        {"TLS 1.0-only gateway: connects as a login does", Target("127.0.0.1", gwTls10->port()), "oo-oo",
         ConnectFailure::None, "TLSv1, suite AES128-SHA"},
        {"512-bit gateway key", Target("127.0.0.1", gwWeak->port()), "oo-xx", ConnectFailure::WeakCrypto, nullptr},
        {"certificate for another name", Target("127.0.0.1", gwOtherName->port()), "oo-xx",
         ConnectFailure::NameMismatch, nullptr},
        {"certificate of an untrusted CA", Target("127.0.0.1", gwUntrusted->port()), "oo-xx",
         ConnectFailure::Untrusted, nullptr},
        {"closed port", Target("127.0.0.1", testsupport::UnusedLoopbackPort()), "ox---", ConnectFailure::Refused,
         nullptr},
        {"black-holed address", Target("127.0.0.1", blackHole.port(), 1), "ox---", ConnectFailure::TimedOut, nullptr},
        {"gateway accepts but never speaks TLS", Target("127.0.0.1", gwSilent->port()), "oo-x-",
         ConnectFailure::TimedOut, "no version negotiated"},
        {"name does not resolve", Target("no-such-gateway.invalid", gwGood->port()), "x----",
         ConnectFailure::Unresolvable, nullptr},
        {"proxy refuses the tunnel", viaRefusing, "-ox--", ConnectFailure::ProxyFailed, nullptr},
        {"proxy with credentials opens the tunnel", viaGranting, "-oooo", ConnectFailure::None, "TLSv1.3"},
    };
    for (const Case& c : cases) {
        const std::vector<LineReport> reports = kest::diagnostics::CheckProfileLines(c.target);
        ASSERT_EQ(reports.size(), 1u) << c.what;
        const LineReport& r = reports[0];
        std::string verdicts;
        for (const Check& check : r.checks) verdicts += Letter(check.verdict);
        EXPECT_EQ(verdicts, c.verdicts) << c.what;
        for (const Check& check : r.checks) {
            if (check.verdict != Verdict::Failed) continue;
            EXPECT_EQ(check.cause, c.cause) << c.what << ": " << check.name;
            const char* key = kest::login::ConnectFailureMessageKey(c.cause);
            EXPECT_EQ(check.explanation, kest::platform::L(key)) << c.what << ": " << check.name;
            EXPECT_NE(check.explanation, key) << c.what << ": the text, not its key";
        }
        if (c.tlsDetail != nullptr && r.checks.size() == 5) {
            EXPECT_NE(r.checks[3].detail.find(c.tlsDetail), std::string::npos) << c.what << ": " << r.checks[3].detail;
        }
        if (c.cause == ConnectFailure::Untrusted) {
            EXPECT_EQ(r.untrustedCaSubject, "CN=KestVPN Untrusted CA,O=KestVPN Test") << c.what;
            EXPECT_EQ(r.untrustedCaSha256, Sha256Of(kest::testbed::certs::WrongCaCert())) << c.what;
            ASSERT_EQ(r.chain.size(), 2u) << c.what;
        } else {
            EXPECT_EQ(r.untrustedCaSubject, "") << c.what;
        }
    }
    // The tunnel was asked for with the proxy's credentials. The proxy adds a
    // record per connection from that connection's own thread, so the
    // reachability probe's record may come last: look at them all.
    const auto records = granting.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) { return r.granted; }));
}

std::string TableText(const std::string& language, const std::string& key) {
    std::ifstream in(std::string(KEST_APP_RESOURCES) + "/" + language + ".lproj/Localizable.strings");
    std::stringstream content;
    content << in.rdbuf();
    std::map<std::string, std::string> table;
    std::string error;
    EXPECT_TRUE(kest::platform::ParseStrings(content.str(), &table, &error)) << error;
    return table[key];
}

TEST_F(LineChecks, TheExplanationIsInTheUsersLanguage) {
    for (const char* language : {"en", "zh-Hans"}) {
        diagtest::UseLanguage(language);
        const auto reports = kest::diagnostics::CheckProfileLines(Target("127.0.0.1", testsupport::UnusedLoopbackPort()));
        ASSERT_EQ(reports.size(), 1u);
        ASSERT_GE(reports[0].checks.size(), 3u);
        EXPECT_EQ(reports[0].checks[1].explanation, TableText(language, "connect_error_refused")) << language;
        EXPECT_EQ(reports[0].checks[2].explanation, TableText(language, "diag_skipped_no_proxy")) << language;
    }
}

}  // namespace
