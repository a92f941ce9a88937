// SPDX-License-Identifier: Apache-2.0
// Tunnels to the gateway through the HTTPS CONNECT and SOCKS5 stand-ins,
// driven through the proxy record as the facade hands it over.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "gateway/ProxyInfo.h"
#include "gateway/ProxyTunnel.h"
#include "gateway/SessionExchanges.h"
#include "test_transport_support.h"
#include "testbed/proxy/TestProxies.h"

namespace {

using gwtest::GatewayTest;
using gwtest::Session;

_PROXY_INFO HttpsProxyRecord(uint16_t port, const char* user = "", const char* password = "") {
    _PROXY_INFO p{};
    p.nProxyType = kProxyTypeHttps;
    strcpy(p.Https_Proxy_Name, "127.0.0.1");
    snprintf(p.Https_Proxy_Port, sizeof(p.Https_Proxy_Port), "%u", static_cast<unsigned>(port));
    strcpy(p.HttpsUserName, user);
    strcpy(p.HttpsPassword, password);
    return p;
}

_PROXY_INFO SocksProxyRecord(uint16_t port, const char* user = "", const char* password = "") {
    _PROXY_INFO p{};
    p.nProxyType = kProxyTypeSocks5;
    strcpy(p.Socks_Proxy_Name, "localhost");
    snprintf(p.Socks_Proxy_Port, sizeof(p.Socks_Proxy_Port), "%u", static_cast<unsigned>(port));
    strcpy(p.SocksUserName, user);
    strcpy(p.SocksPassword, password);
    return p;
}

TEST_F(GatewayTest, HttpsProxyTunnelAnswersAndRequests) {
    auto gw = Start();
    const std::string target = "127.0.0.1:" + std::to_string(gw->port());
    struct Case {
        const char* what;
        std::string okReply;
        std::string forcedReply;
        std::string needUser, needPassword;   // credentials the proxy demands
        std::string user, password;           // credentials the record carries
        int32_t result;
        std::string request;                  // exact CONNECT request
    } cases[] = {
        {"1.1 200", "HTTP/1.1 200 Connection established\r\n\r\n", "", "", "", "", "", 0,
         "CONNECT " + target + " HTTP/1.0\r\n\r\n"},
        {"lower-case 1.0 200", "http/1.0 200 ok\r\n\r\n", "", "", "", "", "", 0,
         "CONNECT " + target + " HTTP/1.0\r\n\r\n"},
        {"reply in lower case with headers", "http/1.1 200 connection established\r\nProxy-Agent: t\r\n\r\n", "", "",
         "", "", "", 0, "CONNECT " + target + " HTTP/1.0\r\n\r\n"},
        {"credentials", "HTTP/1.1 200 OK\r\n\r\n", "", "pu", "p:w d", "pu", "p:w d", 0,
         "CONNECT " + target + " HTTP/1.0\r\nProxy-Authorization: Basic cHU6cDp3IGQ=\r\n\r\n"},  // "pu:p:w d"
        {"407 without credentials", "", "", "pu", "pw", "", "", -1, "CONNECT " + target + " HTTP/1.0\r\n\r\n"},
        {"407 with wrong credentials", "", "", "pu", "pw", "pu", "bad", -1,
         "CONNECT " + target + " HTTP/1.0\r\nProxy-Authorization: Basic cHU6YmFk\r\n\r\n"},  // "pu:bad"
        {"forced 407", "", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "", "", "", "", -1,
         "CONNECT " + target + " HTTP/1.0\r\n\r\n"},
        {"garbage", "", "SSH-2.0-OpenSSH_9.2\r\n", "", "", "", "", -1, "CONNECT " + target + " HTTP/1.0\r\n\r\n"},
        {"200 on another protocol", "", "HTTP/2.0 200 OK\r\n\r\n", "", "", "", "", -1,
         "CONNECT " + target + " HTTP/1.0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        kest::testbed::HttpsProxyConfig cfg;
        if (!c.okReply.empty()) cfg.okReply = c.okReply;
        cfg.forcedReply = c.forcedReply;
        cfg.userName = c.needUser;
        cfg.password = c.needPassword;
        kest::testbed::TestHttpsProxy proxy(cfg);
        ASSERT_EQ(proxy.start(), 0) << proxy.lastError();
        gw->clearRecords();

        _PROXY_INFO record = HttpsProxyRecord(proxy.port(), c.user.c_str(), c.password.c_str());
        Session s;
        EXPECT_EQ(GetLoginParam("127.0.0.1", gw->port(), s.get(), &record), c.result) << c.what;
        ASSERT_EQ(proxy.records().size(), 1u) << c.what;
        EXPECT_EQ(proxy.records()[0].request, c.request) << c.what;
        EXPECT_EQ(gw->requestsTo("/zent/login/auth_param").size(), c.result == 0 ? 1u : 0u) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(s->bPswdAuth, 1) << c.what;
        }
    }
}

TEST_F(GatewayTest, Socks5TunnelForms) {
    auto gw = Start();
    const uint16_t port = gw->port();
    const std::string portBytes{static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
    struct Case {
        const char* what;
        const char* host;                    // gateway host as dialled
        std::string needUser, needPassword;  // what the proxy demands
        std::string user, password;          // what the record carries
        bool refuseMethods;
        uint8_t connectReply;
        int32_t result;
        std::string greeting, auth, request;
    } cases[] = {
        {"no auth, IPv4", "127.0.0.1", "", "", "", "", false, 0, 0, std::string("\x05\x01\x00", 3), "",
         std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + portBytes},
        {"no auth, name only the proxy knows", "gateway.kest.test", "", "", "", "", false, 0, 0,
         std::string("\x05\x01\x00", 3), "", std::string("\x05\x01\x00\x03\x11gateway.kest.test", 22) + portBytes},
        {"user and password", "127.0.0.1", "su", "spw", "su", "spw", false, 0, 0, std::string("\x05\x01\x02", 3),
         std::string("\x01\x02su\x03spw", 8), std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + portBytes},
        {"wrong password", "127.0.0.1", "su", "spw", "su", "bad", false, 0, -1, std::string("\x05\x01\x02", 3),
         std::string("\x01\x02su\x03" "bad", 8), ""},
        {"methods refused", "127.0.0.1", "", "", "", "", true, 0, -1, std::string("\x05\x01\x00", 3), "", ""},
        {"proxy wants credentials", "127.0.0.1", "su", "spw", "", "", false, 0, -1, std::string("\x05\x01\x00", 3),
         "", ""},
        {"connect refused", "127.0.0.1", "", "", "", "", false, 0x05, -1, std::string("\x05\x01\x00", 3), "",
         std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + portBytes},
    };
    for (const auto& c : cases) {
        kest::testbed::Socks5ProxyConfig cfg;
        cfg.userName = c.needUser;
        cfg.password = c.needPassword;
        cfg.refuseMethods = c.refuseMethods;
        cfg.connectReply = c.connectReply;
        cfg.aliases = {{"gateway.kest.test", "127.0.0.1"}};
        kest::testbed::TestSocks5Proxy proxy(cfg);
        ASSERT_EQ(proxy.start(), 0) << proxy.lastError();
        gw->clearRecords();

        _PROXY_INFO record = SocksProxyRecord(proxy.port(), c.user.c_str(), c.password.c_str());
        Session s;
        EXPECT_EQ(GetLoginParam(c.host, port, s.get(), &record), c.result) << c.what;
        ASSERT_EQ(proxy.records().size(), 1u) << c.what;
        const auto rec = proxy.records()[0];
        EXPECT_EQ(rec.greeting, c.greeting) << c.what;
        EXPECT_EQ(rec.auth, c.auth) << c.what;
        EXPECT_EQ(rec.request, c.request) << c.what;
        EXPECT_EQ(gw->requestsTo("/zent/login/auth_param").size(), c.result == 0 ? 1u : 0u) << c.what;
    }
}

TEST_F(GatewayTest, ProxyRecordThatCannotBeUsedFailsWithoutTraffic) {
    auto gw = Start();
    struct Case {
        const char* what;
        _PROXY_INFO record;
    } cases[] = {
        {"https, empty host", HttpsProxyRecord(1)},
        {"https, port 0", HttpsProxyRecord(0)},
        {"socks, port text not a number", SocksProxyRecord(1)},
        {"socks, port beyond 65535", SocksProxyRecord(1)},
        {"https, fields without terminator", HttpsProxyRecord(1)},
    };
    cases[0].record.Https_Proxy_Name[0] = '\0';
    strcpy(cases[2].record.Socks_Proxy_Port, "http");
    strcpy(cases[3].record.Socks_Proxy_Port, "70000");
    memset(cases[4].record.Https_Proxy_Name, 'x', sizeof(cases[4].record.Https_Proxy_Name));
    memset(cases[4].record.Https_Proxy_Port, '9', sizeof(cases[4].record.Https_Proxy_Port));
    memset(cases[4].record.HttpsUserName, 'u', sizeof(cases[4].record.HttpsUserName));
    for (const auto& c : cases) {
        Session s;
        EXPECT_EQ(CreateSSLConnectEx("127.0.0.1", gw->port(), 0, nullptr, nullptr, s.get(), &c.record), -1) << c.what;
        EXPECT_EQ(s->nSocket, 0) << c.what;
    }
    EXPECT_EQ(gw->connectionCount(), 0u);
}

// The proxy's reply is consumed exactly: what follows it on the socket
// belongs to the TLS handshake and must still be there afterwards.
TEST_F(GatewayTest, ProxyReplyIsConsumedExactly) {
    const std::string after = "TLS!";
    struct Case {
        const char* what;
        bool socks;
        std::string reply;
        int32_t result;
    } cases[] = {
        {"https, header lines", false, "HTTP/1.1 200 Connection established\r\nProxy-Agent: x\r\n\r\n", 0},
        {"https, refusal", false, "HTTP/1.1 403 Forbidden\r\n\r\n", -1},
        {"https, reply without its blank line", false, "HTTP/1.1 200 OK\r\n", -1},
        {"socks, IPv4 bound address", true, std::string("\x05\x00\x05\x00\x00\x01\x7f\x00\x00\x01\x01\xbb", 12), 0},
        {"socks, IPv6 bound address", true,
         std::string("\x05\x00\x05\x00\x00\x04", 6) + std::string(16, '\x01') + "\x01\xbb", 0},
        {"socks, name as bound address", true, std::string("\x05\x00\x05\x00\x00\x03\x05proxy\x01\xbb", 14), 0},
        {"socks, unknown address type", true, std::string("\x05\x00\x05\x00\x00\x09\x00\x00\x00\x00\x00\x00", 12), -1},
        {"socks, reply cut short", true, std::string("\x05\x00\x05\x00\x00\x01\x7f", 7), -1},
    };
    SetIoOverTime(1);
    for (const auto& c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        const std::string wire = c.reply + (c.result == 0 ? after : "");
        ASSERT_EQ(send(sv[1], wire.data(), wire.size(), 0), static_cast<ssize_t>(wire.size()));
        if (c.result != 0) shutdown(sv[1], SHUT_WR);
        int32_t r = c.socks ? Socks5Dialogue(sv[0], "127.0.0.1", 443, nullptr, nullptr)
                            : HttpsConnectDialogue(sv[0], "gateway.kest.test", 443, nullptr, nullptr);
        EXPECT_EQ(r, c.result) << c.what;
        if (r == 0) {
            char rest[8] = {};
            EXPECT_EQ(recv(sv[0], rest, sizeof(rest), MSG_DONTWAIT), static_cast<ssize_t>(after.size())) << c.what;
            EXPECT_EQ(std::string(rest), after) << c.what;
        }
        close(sv[0]);
        close(sv[1]);
    }
}

TEST_F(GatewayTest, SilentProxyNeverHangsTheSetUp) {
    // Accepts the TCP connection (listen backlog) but never answers.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    ASSERT_EQ(listen(fd, 8), 0);
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    SetIoOverTime(1);
    for (_PROXY_INFO record : {HttpsProxyRecord(ntohs(sa.sin_port)), SocksProxyRecord(ntohs(sa.sin_port))}) {
        Session s;
        EXPECT_EQ(CreateSSLConnectEx("127.0.0.1", 443, 0, nullptr, nullptr, s.get(), &record), -1);
    }
    close(fd);
}

}  // namespace
