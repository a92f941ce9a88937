// SPDX-License-Identifier: Apache-2.0
// Faults on demand must look exactly as promised on the wire, or the
// client's error paths are tested against something else.
#include <gtest/gtest.h>

#include "GatewayDriver.h"

using namespace testbed_test;
using kest::testbed::Fault;
using kest::testbed::Scenario;
using kest::testbed::TestGateway;

namespace {

struct FaultCase {
    const char* name;
    Fault fault;
    bool hasHeaderEnd;
    const char* lengthHeader;   // "" = none
    size_t bodySize;
    bool closed;
};

class GatewayRequestFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(GatewayRequestFaults, AnswerHasThePromisedShape) {
    const FaultCase& tc = GetParam();
    Scenario sc;
    sc.fault = tc.fault;
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    TlsTestClient c;
    ClientOptions o;
    o.receiveTimeoutMs = 2000;
    ASSERT_TRUE(c.Connect(gw.port(), o));
    ASSERT_TRUE(c.Write(AuthParamRequest()));
    bool closed = false;
    std::string answer = c.ReadAnswer(&closed);
    size_t end = answer.find("\r\n\r\n");
    EXPECT_EQ(end != std::string::npos, tc.hasHeaderEnd);
    if (end != std::string::npos) {
        std::string head = answer.substr(0, end + 2);
        if (*tc.lengthHeader) {
            EXPECT_NE(head.find(tc.lengthHeader), std::string::npos) << head;
        } else {
            EXPECT_EQ(TlsTestClient::FindNoCase(head, "content-length"), std::string::npos) << head;
        }
        EXPECT_EQ(answer.size() - end - 4, tc.bodySize);
    } else {
        EXPECT_GT(answer.size(), 102400u);   // more than any client buffer holds
    }
    EXPECT_EQ(closed, tc.closed);
    // The faulted request was recorded, and changed no state.
    EXPECT_EQ(gw.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GatewayRequestFaults,
    ::testing::Values(FaultCase{"CloseMidBody", Fault::CloseMidBody, true, "Content-Length: 100\r\n", 10, true},
                      FaultCase{"ResetMidBody", Fault::ResetMidBody, true, "Content-Length: 100\r\n", 10, true},
                      FaultCase{"NoContentLength", Fault::NoContentLength, true, "", 14, true},
                      FaultCase{"ZeroContentLength", Fault::ZeroContentLength, true, "Content-Length: 0\r\n", 0, false},
                      FaultCase{"OversizeBody", Fault::OversizeBody, true, "Content-Length: 150000\r\n", 150000, false},
                      FaultCase{"HeaderWithoutEnd", Fault::HeaderWithoutEnd, false, "", 0, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(GatewayFaults, SilenceReadsTheRequestAndNeverAnswers) {
    Scenario sc;
    sc.fault = Fault::Silence;
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    TlsTestClient c;
    ClientOptions o;
    o.receiveTimeoutMs = 300;
    ASSERT_TRUE(c.Connect(gw.port(), o));
    ASSERT_TRUE(c.Write(AuthParamRequest()));
    EXPECT_EQ(c.ReadAnswer(), "");
    EXPECT_EQ(gw.requests().size(), 1u);
    gw.stop();   // must not hang on the silent connection
}

TEST(GatewayFaults, FaultHitsOnlyItsPathAndOnlyAsOftenAsAsked) {
    Scenario sc;
    sc.fault = Fault::ZeroContentLength;
    sc.faultPath = "/zent/login/logout";
    sc.faultTimes = 1;
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    EXPECT_NE(Body(Send(gw, AuthParamRequest())).find("pswd:"), std::string::npos);
    EXPECT_NE(Send(gw, LogoutRequest("x")).find("Content-Length: 0\r\n"), std::string::npos);
    EXPECT_EQ(Result(Send(gw, LogoutRequest("x"))), Code(kest::testbed::code::kSessionInvalid));
    EXPECT_EQ(gw.logoutCount(), 2u);
}

TEST(GatewayFaults, ConnectionFaultsNeverCompleteTheHandshake) {
    for (Fault f : {Fault::SilentAccept, Fault::NoHandshake}) {
        Scenario sc;
        sc.fault = f;
        sc.faultTimes = 1;
        TestGateway gw(sc);
        ASSERT_EQ(gw.start(), 0);
        TlsTestClient c;
        ClientOptions o;
        o.receiveTimeoutMs = 300;
        EXPECT_FALSE(c.Connect(gw.port(), o));
        c.Close();
        // The next connection is served normally.
        EXPECT_NE(Body(Send(gw, AuthParamRequest())).find("pswd:"), std::string::npos);
        ASSERT_TRUE(gw.waitUntil([](const TestGateway& g) { return g.connectionCount() == 2; }));
        EXPECT_EQ(gw.handshakeCount(), 1u);
        EXPECT_FALSE(gw.connections()[0].handshakeDone);
    }
}

TEST(GatewayFaults, LowerCaseHeaderNames) {
    Scenario sc;
    sc.lowerCaseHeaders = true;
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    std::string answer = Send(gw, PasswordLoginRequest("U=alice&P=alice-pass"));
    EXPECT_NE(answer.find("\r\ncontent-length: "), std::string::npos);
    EXPECT_NE(answer.find("\r\nx-sv-ret: 0\r\n"), std::string::npos);
    EXPECT_EQ(answer.find("Content-Length"), std::string::npos);
    EXPECT_EQ(answer.find("X-sv-ret"), std::string::npos);
}

}  // namespace
