// SPDX-License-Identifier: Apache-2.0
// The gateway's TLS side: the protocol modes really restrict what is
// negotiated, and client certificates are verified against the test CA.
#include <gtest/gtest.h>

#include "ClientRequests.h"
#include "TlsTestClient.h"
#include "testbed/gateway/TestGateway.h"

using namespace testbed_test;
using kest::testbed::Scenario;
using kest::testbed::TestGateway;
using kest::testbed::TlsMode;

namespace {

struct TlsCase {
    const char* name;
    TlsMode mode;
    int clientMin, clientMax;
    const char* ciphers;
    bool handshakes;
    const char* version;   // negotiated, when it handshakes
};

class GatewayTlsModes : public ::testing::TestWithParam<TlsCase> {};

TEST_P(GatewayTlsModes, NegotiatesOnlyWhatTheModeAllows) {
    const TlsCase& tc = GetParam();
    Scenario sc;
    sc.tlsMode = tc.mode;
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0) << gw.lastError();
    TlsTestClient c;
    ClientOptions o;
    o.minVersion = tc.clientMin;
    o.maxVersion = tc.clientMax;
    o.ciphers = tc.ciphers;
    EXPECT_EQ(c.Connect(gw.port(), o), tc.handshakes);
    if (tc.handshakes) {
        EXPECT_EQ(c.version(), tc.version);
        EXPECT_NE(Body(c.Exchange(AuthParamRequest())).find("pswd:\"on\""), std::string::npos);
    }
    c.Close();
    ASSERT_TRUE(gw.waitUntil([](const TestGateway& g) { return g.connectionCount() == 1; }));
    EXPECT_EQ(gw.handshakeCount(), tc.handshakes ? 1u : 0u);
    auto conns = gw.connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].handshakeDone, tc.handshakes);
    if (tc.handshakes) {
        EXPECT_EQ(conns[0].tlsVersion, tc.version);
    }
}

const char* kClientSuites = "AES128-SHA:AES256-SHA:DES-CBC3-SHA:RC4-SHA:@SECLEVEL=0";

INSTANTIATE_TEST_SUITE_P(
    Modes, GatewayTlsModes,
    ::testing::Values(
        TlsCase{"CompatibleTakesTls10", TlsMode::Compatible, TLS1_VERSION, TLS1_VERSION, kClientSuites, true, "TLSv1"},
        TlsCase{"CompatibleTakesTls12", TlsMode::Compatible, TLS1_2_VERSION, TLS1_2_VERSION, "DEFAULT", true, "TLSv1.2"},
        TlsCase{"Tls10OnlyTakesAes128Sha", TlsMode::Tls10Only, TLS1_VERSION, TLS1_VERSION, kClientSuites, true, "TLSv1"},
        TlsCase{"Tls10OnlyRefusesTls12", TlsMode::Tls10Only, TLS1_2_VERSION, TLS1_3_VERSION, "DEFAULT", false, ""},
        TlsCase{"Tls10OnlyRefusesOtherSuites", TlsMode::Tls10Only, TLS1_VERSION, TLS1_VERSION,
                "AES256-SHA:DES-CBC3-SHA:@SECLEVEL=0", false, ""},
        TlsCase{"ModernRefusesTls10", TlsMode::Modern, TLS1_VERSION, TLS1_VERSION, kClientSuites, false, ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(GatewayTls, Tls10OnlyNegotiatesAes128Sha) {
    Scenario sc;
    sc.tlsMode = TlsMode::Tls10Only;
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    TlsTestClient c;
    ClientOptions o;
    o.ciphers = kClientSuites;
    ASSERT_TRUE(c.Connect(gw.port(), o));
    EXPECT_EQ(c.cipher(), "AES128-SHA");
}

TEST(GatewayTls, ClientCertificatesAreVerifiedAgainstTheTestCa) {
    TestGateway gw;
    ASSERT_EQ(gw.start(), 0);

    TlsTestClient good;
    ClientOptions o;
    o.p12 = kest::testbed::certs::ClientP12();
    o.p12Password = kest::testbed::certs::ClientP12Password();
    ASSERT_TRUE(good.Connect(gw.port(), o));
    std::string answer = good.Exchange(CertLoginRequest(false));
    EXPECT_EQ(Result(answer), "0");
    EXPECT_EQ(SetCookie(answer, "fingerprint").size(), 40u);
    good.Close();

    TlsTestClient wrong;
    o.p12 = kest::testbed::certs::WrongClientP12();
    EXPECT_FALSE(wrong.Connect(gw.port(), o));
    wrong.Close();

    TlsTestClient none;
    ASSERT_TRUE(none.Connect(gw.port()));
    EXPECT_EQ(Result(none.Exchange(CertLoginRequest(false))), std::to_string(kest::testbed::code::kCertificateRefused));
    none.Close();

    ASSERT_TRUE(gw.waitUntil([](const TestGateway& g) { return g.connectionCount() == 3; }));
    auto conns = gw.connections();
    EXPECT_EQ(conns[0].clientCertCN, "alice");
    EXPECT_FALSE(conns[1].handshakeDone);
    EXPECT_TRUE(conns[2].handshakeDone);
    EXPECT_EQ(conns[2].clientCertCN, "");
}

TEST(GatewayTls, ListensOnIpv6Loopback) {
    Scenario sc;
    sc.bindAddress = "::1";
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0) << gw.lastError();
    int fd = ConnectLoopback(gw.port(), "::1");
    ASSERT_GE(fd, 0);
    TlsTestClient c;
    ClientOptions o;
    o.host = "::1";
    ASSERT_TRUE(c.Handshake(fd, o));
}

TEST(GatewayTls, BadCertificateFileFailsToStartWithAReason) {
    Scenario sc;
    sc.certFile = kest::testbed::certs::NotP12File();
    TestGateway gw(sc);
    EXPECT_EQ(gw.start(), -1);
    EXPECT_NE(gw.lastError().find("certificate"), std::string::npos);
}

}  // namespace
