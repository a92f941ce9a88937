// SPDX-License-Identifier: Apache-2.0
// The proxy stand-ins: what they answer during the tunnel set-up, what they
// record, and that a granted tunnel really carries a TLS session to the
// test gateway.
#include <gtest/gtest.h>

#include "GatewayDriver.h"
#include "testbed/proxy/TestProxies.h"

using namespace testbed_test;
using kest::testbed::TestGateway;
using kest::testbed::HttpsProxyConfig;
using kest::testbed::Socks5ProxyConfig;
using kest::testbed::TestHttpsProxy;
using kest::testbed::TestSocks5Proxy;

namespace {

std::string RecvSome(int fd, size_t max = 1024) {
    std::string out(max, '\0');
    ssize_t n = recv(fd, out.data(), max, 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::string RecvExact(int fd, size_t n) {
    std::string out;
    while (out.size() < n) {
        std::string part = RecvSome(fd, n - out.size());
        if (part.empty()) break;
        out += part;
    }
    return out;
}

bool SendText(int fd, const std::string& s) { return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }

// TLS through the opened tunnel to the gateway; true when the login
// parameters come back.
bool TlsThrough(int fd, const std::string& host = "localhost") {
    TlsTestClient c;
    ClientOptions o;
    o.host = host;
    if (!c.Handshake(fd, o)) return false;
    return Body(c.Exchange(AuthParamRequest(host))).find("pswd:") != std::string::npos;
}

std::string Basic(const std::string& userColonPassword) {
    std::string out(4 * ((userColonPassword.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(userColonPassword.data()),
                            static_cast<int>(userColonPassword.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(gw.start(), 0); }
    std::string Target() const { return std::to_string(gw.port()); }
    TestGateway gw;
};

// --- HTTPS CONNECT ---

TEST_F(ProxyTest, HttpsGrantsInTheConfiguredLetterCaseAndRelays) {
    for (const char* reply : {"HTTP/1.1 200 Connection established\r\n\r\n", "http/1.0 200 ok\r\n\r\n"}) {
        HttpsProxyConfig cfg;
        cfg.okReply = reply;
        TestHttpsProxy proxy(cfg);
        ASSERT_EQ(proxy.start(), 0) << proxy.lastError();
        int fd = ConnectLoopback(proxy.port());
        ASSERT_GE(fd, 0);
        const std::string connect = "CONNECT localhost:" + Target() + " HTTP/1.0\r\n\r\n";
        ASSERT_TRUE(SendText(fd, connect));
        EXPECT_EQ(RecvSome(fd), reply);
        EXPECT_TRUE(TlsThrough(fd));
        proxy.stop();
        auto recs = proxy.records();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].request, connect);
        EXPECT_EQ(recs[0].targetHost, "localhost");
        EXPECT_EQ(recs[0].targetPort, gw.port());
        EXPECT_TRUE(recs[0].granted);
        EXPECT_GT(recs[0].bytesToTarget, 0u);
        EXPECT_GT(recs[0].bytesFromTarget, 0u);
        EXPECT_EQ(proxy.connectionCount(), 1u);
    }
}

TEST_F(ProxyTest, HttpsDemandsBasicCredentialsWhenConfigured) {
    HttpsProxyConfig cfg;
    cfg.userName = "puser";
    cfg.password = "p:ss";
    TestHttpsProxy proxy(cfg);
    ASSERT_EQ(proxy.start(), 0);
    struct {
        std::string extra;
        bool granted;
    } cases[] = {{"", false},
                 {"Proxy-Authorization: Basic " + Basic("puser:wrong") + "\r\n", false},
                 {"Proxy-Authorization: Basic " + Basic("puser:p:ss") + "\r\n", true}};
    for (const auto& c : cases) {
        int fd = ConnectLoopback(proxy.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendText(fd, "CONNECT localhost:" + Target() + " HTTP/1.0\r\n" + c.extra + "\r\n"));
        std::string reply = RecvSome(fd);
        if (c.granted) {
            EXPECT_EQ(reply, cfg.okReply);
            EXPECT_TRUE(TlsThrough(fd));
        } else {
            EXPECT_EQ(reply, cfg.authRequiredReply);
            EXPECT_EQ(RecvSome(fd), "");   // closed
            close(fd);
        }
    }
    EXPECT_EQ(proxy.connectionCount(), 3u);
}

TEST_F(ProxyTest, HttpsForcedReplyIsSentVerbatimAndNothingIsDialled) {
    HttpsProxyConfig cfg;
    cfg.forcedReply = "garbage\x01\x02 not http";
    TestHttpsProxy proxy(cfg);
    ASSERT_EQ(proxy.start(), 0);
    int fd = ConnectLoopback(proxy.port());
    ASSERT_TRUE(SendText(fd, "CONNECT localhost:" + Target() + " HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(RecvSome(fd), cfg.forcedReply);
    EXPECT_EQ(RecvSome(fd), "");
    close(fd);
    EXPECT_EQ(gw.connectionCount(), 0u);
}

TEST_F(ProxyTest, HttpsResolvesAliasesAndNeverLeavesLoopback) {
    HttpsProxyConfig cfg;
    cfg.aliases["gateway.kest.test"] = "127.0.0.1";
    TestHttpsProxy proxy(cfg);
    ASSERT_EQ(proxy.start(), 0);
    int fd = ConnectLoopback(proxy.port());
    ASSERT_TRUE(SendText(fd, "CONNECT gateway.kest.test:" + Target() + " HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(RecvSome(fd), cfg.okReply);
    EXPECT_TRUE(TlsThrough(fd, "gateway.kest.test"));

    fd = ConnectLoopback(proxy.port());
    ASSERT_TRUE(SendText(fd, "CONNECT 192.0.2.1:443 HTTP/1.0\r\n\r\n"));   // a documentation address
    EXPECT_EQ(RecvSome(fd).substr(0, 12), "HTTP/1.1 502");
    close(fd);
}

// --- SOCKS5 ---

std::string Ipv4Request(uint16_t port) {
    return std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + char(port >> 8) + char(port & 0xff);
}

TEST_F(ProxyTest, Socks5WithoutAuthenticationIpv4Form) {
    TestSocks5Proxy proxy;
    ASSERT_EQ(proxy.start(), 0) << proxy.lastError();
    int fd = ConnectLoopback(proxy.port());
    ASSERT_TRUE(SendText(fd, std::string("\x05\x01\x00", 3)));
    EXPECT_EQ(RecvExact(fd, 2), std::string("\x05\x00", 2));
    ASSERT_TRUE(SendText(fd, Ipv4Request(gw.port())));
    std::string reply = RecvExact(fd, 10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply.substr(0, 2), std::string("\x05\x00", 2));
    EXPECT_TRUE(TlsThrough(fd));
    proxy.stop();
    auto r = proxy.records().at(0);
    EXPECT_EQ(r.greeting, std::string("\x05\x01\x00", 3));
    EXPECT_EQ(r.request, Ipv4Request(gw.port()));
    EXPECT_EQ(r.targetHost, "127.0.0.1");
    EXPECT_FALSE(r.addressIsDomainName);
    EXPECT_TRUE(r.granted);
}

TEST_F(ProxyTest, Socks5UserPasswordAndDomainNameForm) {
    Socks5ProxyConfig cfg;
    cfg.userName = "su";
    cfg.password = "sp";
    cfg.aliases["gateway.kest.test"] = "127.0.0.1";
    TestSocks5Proxy proxy(cfg);
    ASSERT_EQ(proxy.start(), 0);
    const std::string auth = std::string("\x01\x02su\x02sp", 7);
    int fd = ConnectLoopback(proxy.port());
    ASSERT_TRUE(SendText(fd, std::string("\x05\x01\x02", 3)));
    EXPECT_EQ(RecvExact(fd, 2), std::string("\x05\x02", 2));
    ASSERT_TRUE(SendText(fd, auth));
    EXPECT_EQ(RecvExact(fd, 2), std::string("\x01\x00", 2));
    const std::string name = "gateway.kest.test";
    const std::string req = std::string("\x05\x01\x00\x03", 4) + char(name.size()) + name + char(gw.port() >> 8) +
                            char(gw.port() & 0xff);
    ASSERT_TRUE(SendText(fd, req));
    EXPECT_EQ(RecvExact(fd, 10).substr(0, 2), std::string("\x05\x00", 2));
    EXPECT_TRUE(TlsThrough(fd, name));
    proxy.stop();
    auto r = proxy.records().at(0);
    EXPECT_EQ(r.auth, auth);
    EXPECT_EQ(r.request, req);
    EXPECT_TRUE(r.addressIsDomainName);
    EXPECT_EQ(r.targetHost, name);
}

struct SocksRefusal {
    const char* name;
    void (*edit)(Socks5ProxyConfig&);
    std::string greeting;
    std::string auth;        // sent after 05 02, "" = none
    std::string expected;    // last reply bytes received
};

class Socks5Refusals : public ProxyTest, public ::testing::WithParamInterface<SocksRefusal> {};

TEST_P(Socks5Refusals, RefusesAndDialsNothing) {
    const SocksRefusal& tc = GetParam();
    Socks5ProxyConfig cfg;
    tc.edit(cfg);
    TestSocks5Proxy proxy(cfg);
    ASSERT_EQ(proxy.start(), 0);
    int fd = ConnectLoopback(proxy.port());
    ASSERT_TRUE(SendText(fd, tc.greeting));
    std::string method = RecvExact(fd, 2);
    std::string last = method;
    if (method == std::string("\x05\x02", 2)) {
        ASSERT_TRUE(SendText(fd, tc.auth));
        last = RecvExact(fd, 2);
    } else if (method == std::string("\x05\x00", 2)) {
        ASSERT_TRUE(SendText(fd, Ipv4Request(gw.port())));
        last = RecvExact(fd, 10).substr(0, 2);
    }
    EXPECT_EQ(last, tc.expected);
    EXPECT_EQ(RecvSome(fd), "");   // closed
    close(fd);
    EXPECT_EQ(gw.connectionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Socks5Refusals,
    ::testing::Values(
        SocksRefusal{"AllMethodsRefused", [](Socks5ProxyConfig& c) { c.refuseMethods = true; },
                     std::string("\x05\x01\x00", 3), "", std::string("\x05\xff", 2)},
        SocksRefusal{"CredentialsWantedButNotOffered", [](Socks5ProxyConfig& c) { c.userName = "su"; },
                     std::string("\x05\x01\x00", 3), "", std::string("\x05\xff", 2)},
        SocksRefusal{"WrongPassword",
                     [](Socks5ProxyConfig& c) {
                         c.userName = "su";
                         c.password = "sp";
                     },
                     std::string("\x05\x01\x02", 3), std::string("\x01\x02su\x02xx", 7), std::string("\x01\x01", 2)},
        SocksRefusal{"ConnectRefused", [](Socks5ProxyConfig& c) { c.connectReply = 0x05; },
                     std::string("\x05\x01\x00", 3), "", std::string("\x05\x05", 2)}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
