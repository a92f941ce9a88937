// SPDX-License-Identifier: Apache-2.0
// What the gateway does with a connection: resumption only when switched on,
// full and resumed handshakes counted apart, and keep-alive against
// close-after-answer.
#include <gtest/gtest.h>

#include "ClientRequests.h"
#include "TlsTestClient.h"
#include "testbed/gateway/TestGateway.h"

using namespace testbed_test;
using kest::testbed::ConnectionMode;
using kest::testbed::Scenario;
using kest::testbed::TestGateway;

namespace {

struct ResumeCase {
    const char* name;
    bool resumption;
    int version;
    const char* ciphers;
};

class GatewayResumption : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(GatewayResumption, ResumesOnlyWhenSwitchedOn) {
    const ResumeCase& tc = GetParam();
    Scenario sc;
    sc.sessionResumption = tc.resumption;
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0) << gw.lastError();
    ClientOptions o;
    o.minVersion = o.maxVersion = tc.version;
    o.ciphers = tc.ciphers;

    TlsTestClient first;
    ASSERT_TRUE(first.Connect(gw.port(), o));
    ASSERT_NE(Body(first.Exchange(AuthParamRequest())), "");   // a TLS 1.3 ticket comes after the handshake
    SSL_SESSION* session = first.Session();
    ASSERT_NE(session, nullptr);
    first.Close();

    o.resume = session;
    TlsTestClient second;
    ASSERT_TRUE(second.Connect(gw.port(), o));
    EXPECT_NE(Body(second.Exchange(AuthParamRequest())), "");
    EXPECT_EQ(second.Resumed(), tc.resumption);
    second.Close();
    SSL_SESSION_free(session);

    ASSERT_TRUE(gw.waitForIdle());
    EXPECT_EQ(gw.handshakeCount(), 2u);
    EXPECT_EQ(gw.resumedHandshakeCount(), tc.resumption ? 1u : 0u);
    EXPECT_EQ(gw.fullHandshakeCount(), tc.resumption ? 1u : 2u);
    auto conns = gw.connections();
    ASSERT_EQ(conns.size(), 2u);
    EXPECT_FALSE(conns[0].resumed);
    EXPECT_EQ(conns[1].resumed, tc.resumption);
}

const char* kTls10Suites = "AES128-SHA:@SECLEVEL=0";

INSTANTIATE_TEST_SUITE_P(
    Switch, GatewayResumption,
    ::testing::Values(ResumeCase{"OffTls10", false, TLS1_VERSION, kTls10Suites},
                      ResumeCase{"OnTls10", true, TLS1_VERSION, kTls10Suites},
                      ResumeCase{"OffTls13", false, TLS1_3_VERSION, "DEFAULT"},
                      ResumeCase{"OnTls13", true, TLS1_3_VERSION, "DEFAULT"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(GatewayConnections, KeepAliveAnswersMoreRequestsOnOneConnection) {
    TestGateway gw;
    ASSERT_EQ(gw.start(), 0);
    TlsTestClient c;
    ASSERT_TRUE(c.Connect(gw.port()));
    bool closed = true;
    ASSERT_TRUE(c.Write(AuthParamRequest()));
    std::string answer = c.ReadAnswer(&closed);
    EXPECT_NE(answer.find("Connection: keep-alive\r\n"), std::string::npos);
    EXPECT_FALSE(closed);
    EXPECT_NE(Body(c.Exchange(AuthParamRequest())), "");
    c.Close();
    ASSERT_TRUE(gw.waitForIdle());
    EXPECT_EQ(gw.connectionCount(), 1u);
    EXPECT_EQ(gw.requests().size(), 2u);
}

TEST(GatewayConnections, CloseAfterAnswerEndsTheConnectionAfterEachAnswer) {
    Scenario sc;
    sc.connectionMode = ConnectionMode::CloseAfterAnswer;
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    TlsTestClient c;
    ASSERT_TRUE(c.Connect(gw.port()));
    ASSERT_TRUE(c.Write(AuthParamRequest()));
    bool closed = false;
    std::string answer = c.ReadAnswer(&closed);
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    EXPECT_NE(Body(answer), "");
    // Nothing more comes on this connection: the next read sees its end.
    c.ReadAnswer(&closed);
    EXPECT_TRUE(closed);
    c.Close();
    ASSERT_TRUE(gw.waitForIdle());
    EXPECT_EQ(gw.requests().size(), 1u);
}

}  // namespace
