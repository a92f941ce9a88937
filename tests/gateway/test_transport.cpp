// SPDX-License-Identifier: Apache-2.0
// Gateway transport: connect time-out, TLS set-up and its attempts,
// certificate checks, client certificates, teardown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "LoopbackPorts.h"
#include "gateway/SessionExchanges.h"
#include "test_transport_support.h"
#include "testbed/gateway/TestCerts.h"

namespace {

using gwtest::GatewayTest;
using gwtest::LogCapture;
using gwtest::Session;
using kest::testbed::Fault;
using kest::testbed::TlsMode;

// A loopback listener whose accept queue is full: further connects get no
// answer at all, like a gateway behind a black hole.
class FullListener {
public:
    FullListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        listen(fd_, 0);
        socklen_t len = sizeof(sa);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        addr_ = sa;
        for (int i = 0; i < 64; ++i) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
            fillers_.push_back(c);
            pollfd p{c, POLLOUT, 0};
            if (poll(&p, 1, 300) == 0) {
                full_ = true;
                break;
            }
        }
    }
    ~FullListener() {
        for (int c : fillers_) close(c);
        close(fd_);
    }
    bool full() const { return full_; }
    const sockaddr_in& addr() const { return addr_; }
    uint16_t port() const { return ntohs(addr_.sin_port); }
    void DrainOnce() {
        int flags = fcntl(fd_, F_GETFL, 0);
        fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0;) fillers_.push_back(c);
    }

private:
    int fd_ = -1;
    sockaddr_in addr_{};
    std::vector<int> fillers_;
    bool full_ = false;
};

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST_F(GatewayTest, ConnectTimesOutAgainstAPeerThatNeverAnswers) {
    FullListener listener;
    ASSERT_TRUE(listener.full());
    SetConnectOverTime(1);

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    errno = 0;
    EXPECT_EQ(connect_nonb(fd, reinterpret_cast<const sockaddr*>(&listener.addr()), sizeof(sockaddr_in)), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_FALSE(IsOpen(fd)) << "connect_nonb closes the socket after a time-out";

    // The same through the TLS set-up: -1, no hang, nothing left open.
    Session s;
    EXPECT_EQ(CreateSSLConnectEx("127.0.0.1", listener.port(), 0, nullptr, nullptr, s.get(), nullptr), -1);
    EXPECT_EQ(s->nSocket, 0);
    EXPECT_EQ(s->pSsl, nullptr);
}

TEST_F(GatewayTest, ConnectWithoutTimeLimitWaitsUntilThePeerAnswers) {
    FullListener listener;
    ASSERT_TRUE(listener.full());
    SetConnectOverTime(0);

    std::atomic<bool> done{false};
    std::atomic<int> result{-2};
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    std::thread t([&] {
        result = connect_nonb(fd, reinterpret_cast<const sockaddr*>(&listener.addr()), sizeof(sockaddr_in));
        done = true;
    });
    // A 5-second limit would have ended by now were it 1; 0 keeps waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(done.load());
    // Room in the queue: the next SYN retry gets through.
    for (int i = 0; i < 200 && !done; ++i) {
        listener.DrainOnce();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    t.join();
    EXPECT_EQ(result.load(), 0);
    close(fd);
}

TEST_F(GatewayTest, ConnectRefusedGivesTheSocketErrorAndTheDirectCodes) {
    const uint16_t deadPort = testsupport::UnusedLoopbackPort();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(deadPort);

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    errno = 0;
    EXPECT_EQ(connect_nonb(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    if (IsOpen(fd)) close(fd);

    struct Case {
        const char* host;
        uint16_t port;
        int32_t code;
    } cases[] = {
        {"", 443, kKestHostNotResolvable},
        {"0.0.0.0", 443, kKestHostNotResolvable},
        {"127.0.0.1", 0, kKestPortZero},
        {"127.0.0.1", deadPort, kKestConnectFailed},
    };
    for (const auto& c : cases) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(ConnectWithProxyOption(s, c.host, c.port, nullptr), c.code) << c.host << ":" << c.port;
        if (c.code == kKestConnectFailed) {
            EXPECT_FALSE(IsOpen(s)) << "a failed direct connect closes the socket";
        } else {
            close(s);
        }
    }

    Session session;
    EXPECT_EQ(CreateSSLConnectEx("127.0.0.1", deadPort, 0, nullptr, nullptr, session.get(), nullptr), -1);
    EXPECT_EQ(session->nSocket, 0);
}

TEST_F(GatewayTest, NegotiatesTheHighestVersionAndStillSpeaksToTls10OnlyGateways) {
    struct Case {
        TlsMode mode;
        const char* version;
        const char* cipher;
    } cases[] = {
        {TlsMode::Compatible, "TLSv1.3", nullptr},
        {TlsMode::Modern, "TLSv1.3", nullptr},
        {TlsMode::Tls10Only, "TLSv1", "AES128-SHA"},
    };
    for (const auto& c : cases) {
        kest::testbed::Scenario sc;
        sc.tlsMode = c.mode;
        auto gw = Start(sc);
        Session s;
        LogCapture log;
        ASSERT_EQ(CreateSSLConnectEx("127.0.0.1", gw->port(), 0, nullptr, nullptr, s.get(), nullptr), 0);
        EXPECT_NE(s->pSsl, nullptr);
        EXPECT_NE(s->pSslCtx, nullptr);
        EXPECT_NE(s->pSslMethod, nullptr);
        EXPECT_GT(s->nSocket, 0);
        EXPECT_EQ(log.count("ssl_connect ret is 1"), 1u);
        ReleaseKestSSL(s.get());
        ASSERT_TRUE(gw->waitUntil([](const kest::testbed::TestGateway& g) { return g.handshakeCount() == 1; }));
        auto conns = gw->connections();
        ASSERT_EQ(conns.size(), 1u);
        EXPECT_EQ(conns[0].tlsVersion, c.version);
        if (c.cipher) {
            EXPECT_EQ(conns[0].cipher, c.cipher);
        }
    }
}

TEST_F(GatewayTest, GatewayCertificateMustChainAndNameTheDialledHost) {
    struct Case {
        const char* what;
        std::string cert, key;
        const char* host;
        bool trustTestCa;
        int32_t result;
    } cases[] = {
        {"trusted, IP address", kest::testbed::certs::ServerCert(), kest::testbed::certs::ServerKey(), "127.0.0.1", true, 0},
        {"trusted, host name", kest::testbed::certs::ServerCert(), kest::testbed::certs::ServerKey(), "localhost", true, 0},
        {"no extra trust anchor", kest::testbed::certs::ServerCert(), kest::testbed::certs::ServerKey(), "127.0.0.1", false, -1},
        {"untrusted CA", kest::testbed::certs::WrongServerCert(), kest::testbed::certs::WrongServerKey(), "127.0.0.1", true, -1},
        {"other name, by address", kest::testbed::certs::OtherNameServerCert(), kest::testbed::certs::OtherNameServerKey(),
         "127.0.0.1", true, -1},
        {"other name, by name", kest::testbed::certs::OtherNameServerCert(), kest::testbed::certs::OtherNameServerKey(),
         "localhost", true, -1},
    };
    for (const auto& c : cases) {
        kest::testbed::Scenario sc;
        sc.certFile = c.cert;
        sc.keyFile = c.key;
        auto gw = Start(sc);
        SetTrustAnchorFile(c.trustTestCa ? kest::testbed::certs::CaCert().c_str() : "");
        Session s;
        EXPECT_EQ(CreateSSLConnectEx(c.host, gw->port(), 0, nullptr, nullptr, s.get(), nullptr), c.result) << c.what;
        if (c.result != 0) {
            EXPECT_EQ(s->pSsl, nullptr) << c.what;
            EXPECT_EQ(s->nSocket, 0) << c.what;
            // A refused certificate is a failed handshake; the later attempts
            // would offer suites this TLS library lacks, so they never dial.
            gw->waitUntil([](const kest::testbed::TestGateway& g) { return g.connectionCount() >= 1; });
            EXPECT_EQ(gw->connectionCount(), 1u) << c.what;
            EXPECT_EQ(gw->requests().size(), 0u) << c.what;
        }
    }
}

TEST_F(GatewayTest, GatewayWithoutHandshakeIsDialledOnceWhenTheFallbackSuitesAreMissing) {
    for (Fault fault : {Fault::NoHandshake, Fault::SilentAccept}) {
        kest::testbed::Scenario sc;
        sc.fault = fault;
        auto gw = Start(sc);
        SetIoOverTime(1);
        Session s;
        LogCapture log;
        EXPECT_EQ(CreateSSLConnectEx("127.0.0.1", gw->port(), 0, nullptr, nullptr, s.get(), nullptr), -1);
        EXPECT_TRUE(gw->waitUntil([](const kest::testbed::TestGateway& g) { return g.connectionCount() >= 1; }));
        EXPECT_EQ(gw->connectionCount(), 1u);
        EXPECT_EQ(gw->handshakeCount(), 0u);
        EXPECT_EQ(log.count("ssl_connect ret is"), 1u) << log.joined();
        // Attempts 2 and 3 ask for the SM suites, which this TLS library has not.
        EXPECT_EQ(log.count("cipher suites of attempt 2 are not available"), 1u) << log.joined();
        EXPECT_EQ(log.count("cipher suites of attempt 3 are not available"), 1u) << log.joined();
        EXPECT_EQ(s->nSocket, 0);
        EXPECT_EQ(s->pSslCtx, nullptr);
    }
}

TEST_F(GatewayTest, IPv6LiteralIsDialledDirectlyEvenWithAProxyConfigured) {
    kest::testbed::Scenario sc;
    sc.bindAddress = "::1";
    auto gw = Start(sc);
    _PROXY_INFO proxy{};
    proxy.nProxyType = kProxyTypeSocks5;
    strcpy(proxy.Socks_Proxy_Name, "127.0.0.1");
    strcpy(proxy.Socks_Proxy_Port, "1");   // nobody there: a proxy attempt would fail
    Session s;
    EXPECT_EQ(CreateSSLConnectEx("::1", gw->port(), 0, nullptr, nullptr, s.get(), &proxy), 0);
    ReleaseKestSSL(s.get());
    EXPECT_EQ(CreateSSLConnectEx("::zz", gw->port(), 0, nullptr, nullptr, s.get(), &proxy), -1);
}

TEST_F(GatewayTest, ClientCertificateFromPkcs12) {
    struct Case {
        const char* what;
        std::string path;
        std::string password;
        int32_t result;
        bool contentError;   // "get cert file content error" in the log
    } cases[] = {
        {"right password", kest::testbed::certs::ClientP12(), kest::testbed::certs::ClientP12Password(), 0, false},
        {"wrong password", kest::testbed::certs::ClientP12(), "not-the-password", kKestWrongCertPassword, false},
        {"not PKCS#12", kest::testbed::certs::NotP12File(), "x", -1, false},
        {"8193 bytes", kest::testbed::certs::OversizeFile(), "x", -1, true},
        {"missing file", kest::testbed::certs::Dir() + "/no-such.p12", "x", -1, true},
    };
    for (const auto& c : cases) {
        auto gw = Start();
        Session s;
        LogCapture log;
        testing::internal::CaptureStdout();
        int32_t r = CreateSSLConnectEx("127.0.0.1", gw->port(), 1, c.path.c_str(), c.password.c_str(), s.get(), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(log.count("get cert file content error"), c.contentError ? 1u : 0u) << c.what;
        if (r == 0) {
            EXPECT_NE(s->pClientCert, nullptr);
            EXPECT_NE(s->pPrivateKey, nullptr);
            ReleaseKestSSL(s.get());
            ASSERT_TRUE(gw->waitUntil([](const kest::testbed::TestGateway& g) { return g.handshakeCount() == 1; }));
            EXPECT_EQ(gw->connections().at(0).clientCertCN, kest::testbed::certs::kClientCertCN) << c.what;
        } else {
            // These failures end the set-up before any connection is made.
            EXPECT_EQ(gw->connectionCount(), 0u) << c.what;
            EXPECT_EQ(s->pClientCert, nullptr);
            EXPECT_EQ(s->pPrivateKey, nullptr);
        }
    }
}

TEST_F(GatewayTest, CertificateFileMustBeReadableWholeAndAtMost8192Bytes) {
    const std::string dir = testing::TempDir();
    auto write = [&](const char* name, size_t size) {
        std::string path = dir + name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'c');
        return path;
    };
    unsigned char buffer[kCertContentMax + 16];
    EXPECT_EQ(getcertcontent(write("/gwcore-8192.bin", 8192).c_str(), buffer), 8192);
    EXPECT_EQ(getcertcontent(write("/gwcore-8193.bin", 8193).c_str(), buffer), 0);
    EXPECT_EQ(getcertcontent(write("/gwcore-0.bin", 0).c_str(), buffer), 0);
    EXPECT_EQ(getcertcontent(dir.c_str(), buffer), 0);
    EXPECT_EQ(getcertcontent((dir + "/gwcore-none").c_str(), buffer), 0);
    // A FIFO has no known size and must not block the read.
    std::string fifo = dir + "/gwcore-fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(getcertcontent(fifo.c_str(), buffer), 0);
    unlink(fifo.c_str());
}

TEST_F(GatewayTest, ReleaseIsHarmlessTwiceAndKeepsWhatWasLearned) {
    auto gw = Start();
    Session s;
    strcpy(s->szSid, "learned");
    s->nGidMode = 2;
    ASSERT_EQ(CreateSSLConnectEx("127.0.0.1", gw->port(), 1, kest::testbed::certs::ClientP12().c_str(),
                                 kest::testbed::certs::ClientP12Password().c_str(), s.get(), nullptr),
              0);
    EXPECT_EQ(ReleaseKestSSL(s.get()), 0);
    EXPECT_EQ(ReleaseKestSSL(s.get()), 0);
    EXPECT_EQ(s->pSsl, nullptr);
    EXPECT_EQ(s->pSslCtx, nullptr);
    EXPECT_EQ(s->pClientCert, nullptr);
    EXPECT_EQ(s->pPrivateKey, nullptr);
    EXPECT_EQ(s->nSocket, 0);
    EXPECT_STREQ(s->szSid, "learned");
    EXPECT_EQ(s->nGidMode, 2);

    GatewaySession* idle = new GatewaySession();
    EXPECT_EQ(ReleaseKestSSL(idle), 0);
    delete idle;
}

TEST_F(GatewayTest, SilentGatewayNeverHangsAnExchange) {
    kest::testbed::Scenario sc;
    sc.fault = Fault::Silence;
    auto gw = Start(sc);
    SetIoOverTime(1);
    Session s;
    EXPECT_EQ(GetLoginParam("127.0.0.1", gw->port(), s.get(), nullptr), kKestSslSyscall);
    EXPECT_EQ(s->pSsl, nullptr);
    EXPECT_EQ(s->nSocket, 0);
    EXPECT_EQ(gw->requestsTo("/zent/login/auth_param").size(), 1u);
}

}  // namespace
