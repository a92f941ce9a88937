// SPDX-License-Identifier: Apache-2.0
// Proxy stand-ins on loopback: an HTTPS CONNECT proxy and a SOCKS5 proxy
// (RFC 1928, user/password per RFC 1929). Each records what the client sent
// during the tunnel set-up, counts connections and then relays bytes both
// ways between the client and the target. All accessors are thread-safe.
//
//   kest::testbed::HttpsProxyConfig cfg;
//   cfg.okReply = "http/1.0 200 ok\r\n\r\n";
//   kest::testbed::TestHttpsProxy proxy(cfg);
//   ASSERT_EQ(proxy.start(), 0);
//   ... client dials 127.0.0.1:proxy.port() ...
//   EXPECT_EQ(proxy.records()[0].request, "CONNECT localhost:4433 HTTP/1.0\r\n\r\n");
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kest::testbed {

// Names the proxy resolves itself (the client cannot), for the domain-name
// form of SOCKS5 and for CONNECT targets, e.g. {"gateway.kest.test", "127.0.0.1"}.
// Targets are only ever dialled on loopback addresses; anything else is
// refused, so a test can never reach outside the machine.
using HostAliases = std::map<std::string, std::string>;

struct HttpsProxyConfig {
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 0;                       // 0 = ephemeral
    // Sent in one piece when the tunnel is granted; any letter case the test likes.
    std::string okReply = "HTTP/1.1 200 Connection established\r\n\r\n";
    // Credentials required when userName is not empty (Basic, "user:password").
    std::string userName;
    std::string password;
    std::string authRequiredReply =
        "HTTP/1.1 407 Proxy Authentication Required\r\n"
        "Proxy-Authenticate: Basic realm=\"kest\"\r\n\r\n";
    // Non-empty: sent instead of any answer (e.g. garbage or a 407), then close.
    std::string forcedReply;
    HostAliases aliases;
};

struct Socks5ProxyConfig {
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 0;
    // Required when userName is not empty: method 02 and RFC 1929 sub-negotiation.
    // Otherwise method 00 (no authentication) is chosen when offered.
    std::string userName;
    std::string password;
    bool refuseMethods = false;              // answer 05 FF to every greeting
    uint8_t connectReply = 0x00;             // REP field; non-zero refuses the connect (e.g. 0x05)
    HostAliases aliases;
};

// What one client connection sent during the tunnel set-up.
struct ProxyRecord {
    uint64_t connection = 0;       // 1-based
    // HTTPS: the CONNECT request bytes up to and including the blank line.
    // SOCKS5: the connect request bytes (05 01 00 ATYP ... port).
    std::string request;
    std::string greeting;          // SOCKS5: the method greeting bytes (05 n methods...)
    std::string auth;              // SOCKS5: the RFC 1929 bytes (01 ulen user plen pass)
    std::string targetHost;        // as requested (dotted IPv4 text or the name)
    uint16_t targetPort = 0;
    bool addressIsDomainName = false;   // SOCKS5: ATYP 03
    bool granted = false;          // tunnel opened and relaying
    size_t bytesToTarget = 0;      // relayed client -> target
    size_t bytesFromTarget = 0;    // relayed target -> client
};

// A proxy stand-in of the protocol its Config names (HttpsProxyConfig or
// Socks5ProxyConfig); the two share everything but the tunnel set-up.
template <class Config>
class TestProxy {
public:
    explicit TestProxy(Config config = Config());
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    int start();                   // 0 or -1 with lastError()
    void stop();                   // closes everything, joins threads; safe twice
    uint16_t port() const;
    std::string lastError() const;
    void setConfig(const Config& config);   // for the next connection

    size_t connectionCount() const;
    std::vector<ProxyRecord> records() const;
    bool waitUntil(const std::function<bool()>& predicate,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

using TestHttpsProxy = TestProxy<HttpsProxyConfig>;
using TestSocks5Proxy = TestProxy<Socks5ProxyConfig>;

}  // namespace kest::testbed
