// SPDX-License-Identifier: Apache-2.0
// A diagnostic look at the TLS set-up makes a connection of its own: it
// neither takes the connection a login left open nor resumes the login's TLS
// session, leaves nothing for the login, and notes what the handshake showed.
#include <gtest/gtest.h>

#include "gateway/ConnectProbe.h"
#include "gateway/ConnectionOptions.h"
#include "gateway/KestVPNLib.h"
#include "test_transport_support.h"

namespace {

using gwtest::GatewayTest;
using gwtest::Session;

class ConnectProbe : public GatewayTest {
protected:
    void TearDown() override {
        ForgetGatewayConnections();
        GatewayTest::TearDown();
    }
};

TEST_F(ConnectProbe, DialsAFreshConnectionAndLeavesTheLoginsOneAlone) {
    kest::testbed::Scenario sc;
    sc.sessionResumption = true;
    auto gw = Start(sc);
    ForgetGatewayConnections();
    KestVPNLib& lib = KestVPNLib::sharedInstace();
    // A parameter query leaves its connection open for the next exchange.
    ASSERT_EQ(lib.GetLoginParam("127.0.0.1", gw->port()), 0);
    ASSERT_EQ(gw->connectionCount(), 1u);

    kest::gateway::HandshakeFacts facts;
    {
        kest::gateway::HandshakeProbe probe;
        Session s;
        ASSERT_EQ(CreateSSLConnectEx("127.0.0.1", gw->port(), 0, nullptr, nullptr, s.get(), nullptr), 0);
        ReleaseKestSSL(s.get());
        facts = probe.facts();
    }
    ASSERT_TRUE(gw->waitUntil([](const kest::testbed::TestGateway& g) { return g.handshakeCount() == 2; }));
    EXPECT_EQ(gw->connectionCount(), 2u);
    EXPECT_EQ(gw->resumedHandshakeCount(), 0u) << "the probe resumed the login's session";
    EXPECT_TRUE(facts.tried);
    EXPECT_EQ(facts.version, "TLSv1.3");
    EXPECT_FALSE(facts.suite.empty());
    // The gateway sends its certificate and, built from its store, the CA's.
    ASSERT_EQ(facts.chain.size(), 2u);
    EXPECT_TRUE(facts.chain[1].selfIssued);
    EXPECT_FALSE(facts.chain[0].selfIssued);
    EXPECT_EQ(facts.chain[0].subject, "CN=localhost,O=KestVPN Test");
    EXPECT_EQ(facts.chain[0].issuer, "CN=KestVPN Test CA,O=KestVPN Test");
    EXPECT_EQ(facts.chain[0].sha256.size(), 95u);  // 32 bytes as "AB:" groups
    EXPECT_EQ(facts.verifyResult, 0);

    // The login's next exchange still finds its connection open.
    ASSERT_EQ(lib.GetLoginParam("127.0.0.1", gw->port()), 0);
    EXPECT_EQ(gw->connectionCount(), 2u);
}

}  // namespace
