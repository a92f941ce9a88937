// SPDX-License-Identifier: Apache-2.0
// Gateway connections beyond one exchange: TLS sessions offered again to the
// same gateway, TCP_NODELAY on every gateway socket, the trust store built in
// the background, and connections kept open between the exchanges of a login.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "gateway/ConnectionOptions.h"
#include "gateway/KestVPNLib.h"
#include "test_transport_support.h"
#include "testbed/proxy/TestProxies.h"

namespace {

using gwtest::GatewayTest;
using gwtest::Session;
using kest::testbed::ConnectionMode;
using kest::testbed::TlsMode;

// Restores the default connection options and forgets kept sessions around
// each test, so no test sees another's.
class ConnectionTest : public GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        ForgetGatewayConnections();
    }
    void TearDown() override {
        SetGatewayConnectionOptions(GatewayConnectionOptions());
        ForgetGatewayConnections();
        GatewayTest::TearDown();
    }

    static std::unique_ptr<kest::testbed::TestGateway> StartResuming(TlsMode mode,
                                                                     ConnectionMode connection = ConnectionMode::KeepAlive) {
        kest::testbed::Scenario sc;
        sc.tlsMode = mode;
        sc.sessionResumption = true;
        sc.connectionMode = connection;
        auto gw = std::make_unique<kest::testbed::TestGateway>(sc);
        EXPECT_EQ(gw->start(), 0) << gw->lastError();
        return gw;
    }

    // One exchange (a password login) on a connection of its own, with the
    // client certificate when withCert; the set-up's code, or -2 when the
    // exchange fails.
    static int32_t Exchange(const char* host, uint16_t port, bool withCert) {
        Session s;
        const std::string p12 = kest::testbed::certs::ClientP12();
        const std::string pass = kest::testbed::certs::ClientP12Password();
        int32_t r = CreateSSLConnectEx(host, port, withCert ? 1 : 0, withCert ? p12.c_str() : nullptr,
                                       withCert ? pass.c_str() : nullptr, s.get(), nullptr);
        if (r != 0) return r;
        const char body[] = "U=alice&P=alice-pass";
        snprintf(s->RequestBuf, sizeof(s->RequestBuf),
                 "POST /zent/login/user_pswd HTTP/1.1\r\nHost: %s\r\nContent-Length: %zu\r\n\r\n%s", host,
                 sizeof(body) - 1, body);
        if (SSLWriteRequest(s.get()) != 0 || ReadServerReturn(s.get()) != 0) return -2;
        return 0;
    }
};

TEST_F(ConnectionTest, OffersTheGatewaysSessionAgainUntilTheGatewayTrustOrCertificateChanges) {
    const std::string otherAnchorPath = testing::TempDir() + "/sessions-same-ca.pem";
    std::filesystem::copy_file(kest::testbed::certs::CaCert(), otherAnchorPath,
                               std::filesystem::copy_options::overwrite_existing);
    struct Case {
        const char* what;
        std::function<void()> between;
        const char* secondHost;
        bool secondWithCert;
        int32_t secondResult;
        bool resumed;
    } cases[] = {
        {"nothing changed", [] {}, "127.0.0.1", false, 0, true},
        {"another name for the same gateway", [] {}, "localhost", false, 0, false},
        {"client certificate presented", [] {}, "127.0.0.1", true, 0, false},
        {"logout", [] { ForgetGatewayConnections(); }, "127.0.0.1", false, 0, false},
        {"another trust anchor file", [&] { SetTrustAnchorFile(otherAnchorPath.c_str()); }, "127.0.0.1", false, 0,
         false},
        // A session made while the test CA was trusted must not outlive that trust.
        {"trust anchor removed", [] { SetTrustAnchorFile(nullptr); }, "127.0.0.1", false, -1, false},
        {"resumption off", [] { SetGatewayConnectionOptions({true, false, false}); }, "127.0.0.1", false, 0, false},
    };
    for (TlsMode mode : {TlsMode::Compatible, TlsMode::Tls10Only}) {
        for (const auto& c : cases) {
            const std::string what = std::string(c.what) + (mode == TlsMode::Tls10Only ? ", TLS 1.0" : ", TLS 1.3");
            ForgetGatewayConnections();
            // A connection per exchange, so that the second one shows its handshake.
            SetGatewayConnectionOptions({true, true, false});
            SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
            auto gw = StartResuming(mode);
            ASSERT_EQ(Exchange("127.0.0.1", gw->port(), false), 0) << what;
            c.between();
            EXPECT_EQ(Exchange(c.secondHost, gw->port(), c.secondWithCert), c.secondResult) << what;
            if (c.secondResult != 0) continue;
            ASSERT_TRUE(gw->waitUntil([](const kest::testbed::TestGateway& g) { return g.handshakeCount() == 2; }))
                << what;
            auto conns = gw->connections();
            ASSERT_EQ(conns.size(), 2u) << what;
            EXPECT_FALSE(conns[0].resumed) << what;
            EXPECT_EQ(conns[1].resumed, c.resumed) << what;
            EXPECT_EQ(conns[0].tlsVersion, mode == TlsMode::Tls10Only ? "TLSv1" : "TLSv1.3") << what;
        }
    }
    std::filesystem::remove(otherAnchorPath);
}

TEST_F(ConnectionTest, CertificateLoginsResumeWithTheirOwnCertificateBesidePlainExchanges) {
    auto gw = StartResuming(TlsMode::Compatible);
    // The exchanges of a certificate login alternate between connections
    // with and without the certificate; each kind resumes its own session.
    for (bool withCert : {false, true, false, true}) ASSERT_EQ(Exchange("127.0.0.1", gw->port(), withCert), 0);
    ASSERT_TRUE(gw->waitUntil([](const kest::testbed::TestGateway& g) { return g.handshakeCount() == 4; }));
    auto conns = gw->connections();
    ASSERT_EQ(conns.size(), 4u);
    EXPECT_FALSE(conns[0].resumed);
    EXPECT_FALSE(conns[1].resumed);
    EXPECT_TRUE(conns[2].resumed);
    EXPECT_TRUE(conns[3].resumed);
    EXPECT_EQ(conns[2].clientCertCN, "");
    EXPECT_EQ(conns[3].clientCertCN, kest::testbed::certs::kClientCertCN);
}

int NoDelayOf(int fd) {
    int value = -1;
    socklen_t len = sizeof(value);
    if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &len) != 0) return -1;
    return value;
}

TEST_F(ConnectionTest, EveryGatewaySocketSendsWithoutDelayDirectlyAndThroughProxies) {
    auto gw = Start();
    kest::testbed::TestHttpsProxy https;
    kest::testbed::TestSocks5Proxy socks;
    ASSERT_EQ(https.start(), 0) << https.lastError();
    ASSERT_EQ(socks.start(), 0) << socks.lastError();
    _PROXY_INFO viaHttps{};
    viaHttps.nProxyType = kProxyTypeHttps;
    strcpy(viaHttps.Https_Proxy_Name, "127.0.0.1");
    snprintf(viaHttps.Https_Proxy_Port, sizeof(viaHttps.Https_Proxy_Port), "%u", static_cast<unsigned>(https.port()));
    _PROXY_INFO viaSocks{};
    viaSocks.nProxyType = kProxyTypeSocks5;
    strcpy(viaSocks.Socks_Proxy_Name, "127.0.0.1");
    snprintf(viaSocks.Socks_Proxy_Port, sizeof(viaSocks.Socks_Proxy_Port), "%u", static_cast<unsigned>(socks.port()));
    struct Case {
        const char* what;
        const char* host;
        const _PROXY_INFO* proxy;
    } cases[] = {
        {"direct", "127.0.0.1", nullptr},
        {"HTTPS proxy", "127.0.0.1", &viaHttps},
        {"SOCKS5 proxy", "127.0.0.1", &viaSocks},
    };
    for (bool noDelay : {true, false}) {
        SetGatewayConnectionOptions({noDelay, true, false});
        for (const auto& c : cases) {
            Session s;
            ASSERT_EQ(CreateSSLConnectEx(c.host, gw->port(), 0, nullptr, nullptr, s.get(), c.proxy), 0) << c.what;
            EXPECT_EQ(NoDelayOf(s->nSocket), noDelay ? 1 : 0) << c.what;
        }
    }
    EXPECT_EQ(https.connectionCount(), 2u);
    EXPECT_EQ(socks.connectionCount(), 2u);
}

TEST_F(ConnectionTest, TrustFollowsTheLatestAnchorFileWhileTheStoreIsBuilt) {
    // Each change starts a build in the background; a connection made right
    // after must see the store of the latest file, never an earlier one.
    auto gw = Start();
    SetTrustAnchorFile(kest::testbed::certs::WrongServerCert().c_str());
    SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
    EXPECT_EQ(Exchange("127.0.0.1", gw->port(), false), 0);
    ForgetGatewayConnections();
    SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
    SetTrustAnchorFile(nullptr);
    EXPECT_EQ(Exchange("127.0.0.1", gw->port(), false), -1);
}

// The requests of one login and logout through the facade, with the session
// id masked (every login has its own).
struct LoginRun {
    int32_t paramResult = 0, loginResult = 0, logoutLive = 0;
    std::vector<std::string> requests;
    size_t connections = 0;
};

LoginRun RunLogin(kest::testbed::TestGateway& gw) {
    LoginRun run;
    gw.clearRecords();
    KestVPNLib& lib = KestVPNLib::sharedInstace();
    lib.SetProxyInfo(0, "", -1, "", "");
    run.paramResult = lib.GetLoginParam("127.0.0.1", gw.port());
    run.loginResult = lib.LoginVPNSvrByUPwd("127.0.0.1", gw.port(), "alice", "alice-pass", false, "", "");
    lib.LogOutVPN("127.0.0.1", gw.port());
    gw.waitUntil([](const kest::testbed::TestGateway& g) { return g.logoutCount() > 0; });
    run.logoutLive = static_cast<int32_t>(gw.liveSessionCount());
    const std::regex sid("kestafasfasfassession_id=[^;\r\n]*");
    for (const auto& r : gw.requests()) run.requests.push_back(std::regex_replace(r.raw, sid, "kestafasfasfassession_id=*"));
    run.connections = gw.connectionCount();
    return run;
}

TEST_F(ConnectionTest, KeptConnectionsGiveTheSameLoginAsOneConnectionPerExchange) {
    for (TlsMode mode : {TlsMode::Compatible, TlsMode::Tls10Only}) {
        const std::string version = mode == TlsMode::Tls10Only ? "TLS 1.0" : "TLS 1.3";
        // What the client does without reuse against a gateway that keeps
        // connections open.
        LoginRun apart;
        for (ConnectionMode connection : {ConnectionMode::KeepAlive, ConnectionMode::CloseAfterAnswer}) {
            const std::string what =
                version + (connection == ConnectionMode::KeepAlive ? ", keep-alive" : ", close-after-answer");
            kest::testbed::Scenario sc;
            sc.tlsMode = mode;
            sc.sessionResumption = true;
            sc.connectionMode = connection;
            sc.oneSessionPerAccount = false;
            kest::testbed::TestGateway gw(sc);
            ASSERT_EQ(gw.start(), 0) << gw.lastError();
            if (connection == ConnectionMode::KeepAlive) {
                SetGatewayConnectionOptions({true, true, false});
                apart = RunLogin(gw);
                ASSERT_EQ(apart.paramResult, 0) << what;
                ASSERT_EQ(apart.loginResult, 0) << what;
                ASSERT_EQ(apart.requests.size(), 6u) << what;   // the security check sends two
            }
            SetGatewayConnectionOptions({true, true, true});
            const LoginRun kept = RunLogin(gw);
            EXPECT_EQ(kept.paramResult, apart.paramResult) << what;
            EXPECT_EQ(kept.loginResult, apart.loginResult) << what;
            EXPECT_EQ(kept.logoutLive, 0) << what;
            EXPECT_EQ(kept.requests, apart.requests) << what;   // byte for byte
            // Kept open: one connection for the whole login and logout. Closed
            // after each answer: every request, even the security check's
            // second one, goes out on a new connection.
            EXPECT_EQ(kept.connections, connection == ConnectionMode::KeepAlive ? 1u : kept.requests.size()) << what;
        }
    }
}

}  // namespace
