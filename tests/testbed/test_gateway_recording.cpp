// SPDX-License-Identifier: Apache-2.0
// The gateway must record exactly what arrived, so request tests of the
// client can trust it: every byte, per connection, in order.
#include <gtest/gtest.h>

#include <thread>

#include "ClientRequests.h"
#include "TlsTestClient.h"
#include "testbed/gateway/TestGateway.h"

using namespace testbed_test;
using kest::testbed::TestGateway;

namespace {

TEST(GatewayRecording, KeepsEveryByteIncludingLineEndsAfterTheBody) {
    TestGateway gw;
    ASSERT_EQ(gw.start(), 0) << gw.lastError();
    const std::string body = "U=alice&P=alice-pass";
    const std::string request = PasswordLoginRequest(body);
    // One write, as the client does, and the same bytes in small pieces.
    for (size_t piece : {request.size(), size_t{7}}) {
        TlsTestClient c;
        ASSERT_TRUE(c.Connect(gw.port()));
        for (size_t off = 0; off < request.size(); off += piece)
            ASSERT_TRUE(c.Write(request.substr(off, piece)));
        std::string answer = c.ReadAnswer();
        EXPECT_NE(answer.find("X-sv-ret: "), std::string::npos);
        c.Close();
        ASSERT_TRUE(gw.waitForIdle());
        auto reqs = gw.requests();
        ASSERT_EQ(reqs.size(), 1u) << "piece " << piece;
        EXPECT_EQ(reqs[0].raw, request);
        EXPECT_EQ(reqs[0].body, body);
        EXPECT_TRUE(reqs[0].complete);
        EXPECT_EQ(reqs[0].method, "POST");
        EXPECT_EQ(reqs[0].path, "/zent/login/user_pswd");
        EXPECT_EQ(reqs[0].header("content-length"), std::to_string(body.size()));
        std::string v;
        EXPECT_TRUE(reqs[0].cookie("varnelsvportalstyle", &v));
        EXPECT_EQ(v, "style1");
        gw.clearRecords();
        gw.update([](kest::testbed::Scenario& s) { s.oneSessionPerAccount = false; });
    }
}

TEST(GatewayRecording, TwoRequestsOnOneConnectionKeepTheirOrder) {
    TestGateway gw;
    ASSERT_EQ(gw.start(), 0) << gw.lastError();
    TlsTestClient login;
    ASSERT_TRUE(login.Connect(gw.port()));
    std::string sid = SetCookie(login.Exchange(PasswordLoginRequest("U=alice&P=alice-pass")), "kestafasfasfassession_id");
    login.Close();
    ASSERT_FALSE(sid.empty());

    TlsTestClient c;
    ASSERT_TRUE(c.Connect(gw.port()));
    std::string first = c.Exchange(SecCheckFirst(sid));
    EXPECT_EQ(first.find("s_code:\"no\""), std::string::npos);
    std::string second = c.Exchange(SecCheckSecond(sid, "1B2M2Y8AsgTpgAmY7PhCfg%3D%3D"));
    EXPECT_EQ(Result(second), "0");
    c.Close();

    auto conns = gw.connections();
    ASSERT_EQ(conns.size(), 2u);
    auto reqs = gw.requestsOn(conns[1].id);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].raw, SecCheckFirst(sid));
    EXPECT_EQ(reqs[0].indexInConnection, 0u);
    EXPECT_EQ(reqs[1].raw, SecCheckSecond(sid, "1B2M2Y8AsgTpgAmY7PhCfg%3D%3D"));
    EXPECT_EQ(reqs[1].indexInConnection, 1u);
    EXPECT_EQ(gw.lastDeviceCode(), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(gw.connectionCount(), 2u);
    EXPECT_EQ(gw.handshakeCount(), 2u);
}

TEST(GatewayRecording, ARequestCutShortIsKeptAsIncomplete) {
    TestGateway gw;
    ASSERT_EQ(gw.start(), 0);
    std::string request = PasswordLoginRequest("U=alice&P=alice-pass");
    std::string part = request.substr(0, request.size() - 10);
    TlsTestClient c;
    ASSERT_TRUE(c.Connect(gw.port()));
    ASSERT_TRUE(c.Write(part));
    c.Close();
    ASSERT_TRUE(gw.waitForIdle());
    auto reqs = gw.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(reqs[0].complete);
    EXPECT_EQ(reqs[0].raw, part);
    EXPECT_EQ(gw.liveSessionCount(), 0u);
}

TEST(GatewayRecording, UnknownPathsAndWrongMethodsAreRefused) {
    TestGateway gw;
    ASSERT_EQ(gw.start(), 0);
    TlsTestClient c;
    ASSERT_TRUE(c.Connect(gw.port()));
    std::string notFound = c.Exchange("POST /zent/nothing HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(notFound.substr(0, 12), "HTTP/1.1 404");
    EXPECT_EQ(Result(notFound), std::to_string(kest::testbed::code::kNotFound));
    std::string wrong = c.Exchange("GET /zent/login/auth_param HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(Result(wrong), std::to_string(kest::testbed::code::kWrongMethod));
}

TEST(GatewayRecording, RequestLogNamesPathsWithoutQueries) {
    char dir[] = "/tmp/kest-testgw-log.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string log = std::string(dir) + "/requests.log";
    TestGateway gw;
    gw.setRequestLogFile(log);
    ASSERT_EQ(gw.start(), 0);
    TlsTestClient c;
    ASSERT_TRUE(c.Connect(gw.port(), ClientOptions{TLS1_VERSION, TLS1_VERSION, "AES128-SHA:@SECLEVEL=0",
                                                   kest::testbed::certs::ClientP12(), kest::testbed::certs::ClientP12Password()}));
    c.Exchange(TwoFactorRequest("U=alice&P=secret%2Dpass"));
    c.Exchange(AuthParamRequest());
    c.Close();
    gw.stop();
    FILE* f = std::fopen(log.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[512] = {0};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "GET /zent/login/twofactor\nPOST /zent/login/auth_param\n");
    std::remove(log.c_str());
    rmdir(dir);
}

}  // namespace
