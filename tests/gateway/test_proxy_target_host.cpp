// SPDX-License-Identifier: Apache-2.0
// The gateway address as it reaches a proxy: an address that would end the
// proxy's request line early never reaches the proxy at all, and an address
// with a colon goes through the proxy unless it is an IPv6 literal.
#include <cstring>
#include <string>

#include "gateway/ProxyInfo.h"
#include "gateway/SessionExchanges.h"
#include "test_transport_support.h"
#include "testbed/proxy/TestProxies.h"

namespace {

using gwtest::GatewayTest;
using gwtest::Session;

_PROXY_INFO Record(int32_t type, uint16_t port) {
    _PROXY_INFO p{};
    p.nProxyType = type;
    char portText[8];
    snprintf(portText, sizeof portText, "%u", static_cast<unsigned>(port));
    strcpy(type == kProxyTypeHttps ? p.Https_Proxy_Name : p.Socks_Proxy_Name, "127.0.0.1");
    strcpy(type == kProxyTypeHttps ? p.Https_Proxy_Port : p.Socks_Proxy_Port, portText);
    return p;
}

TEST_F(GatewayTest, AddressesThatWouldSplitTheProxyRequestNeverReachTheProxy) {
    auto gw = Start();
    const char* hosts[] = {"gw.invalid HTTP/1.0\r\n\r\nGET /smuggled", "gw.invalid\r\nX-Injected: 1", "gw\tinvalid",
                           "gw.invalid\x7f", ""};
    for (const char* host : hosts) {
        SCOPED_TRACE(host);
        kest::testbed::TestHttpsProxy https{kest::testbed::HttpsProxyConfig{}};
        kest::testbed::TestSocks5Proxy socks{kest::testbed::Socks5ProxyConfig{}};
        ASSERT_EQ(https.start(), 0);
        ASSERT_EQ(socks.start(), 0);
        for (auto [type, port] : {std::pair{kProxyTypeHttps, https.port()}, std::pair{kProxyTypeSocks5, socks.port()}}) {
            _PROXY_INFO record = Record(type, port);
            Session s;
            EXPECT_NE(GetLoginParam(host, gw->port(), s.get(), &record), 0);
        }
        for (const auto& r : https.records()) EXPECT_EQ(r.request, "");
        for (const auto& r : socks.records()) EXPECT_EQ(r.request, "");
    }
}

TEST_F(GatewayTest, OnlyARealIPv6LiteralBypassesTheProxy) {
    auto gw = Start();
    const std::string port = std::to_string(gw->port());
    struct Case {
        const char* host;
        bool throughProxy;
    } cases[] = {
        {"gw.example:8443", true},
        {"::1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        kest::testbed::TestHttpsProxy proxy{kest::testbed::HttpsProxyConfig{}};
        ASSERT_EQ(proxy.start(), 0);
        _PROXY_INFO record = Record(kProxyTypeHttps, proxy.port());
        Session s;
        GetLoginParam(c.host, gw->port(), s.get(), &record);
        if (c.throughProxy) {
            ASSERT_EQ(proxy.records().size(), 1u);
            EXPECT_EQ(proxy.records()[0].request, std::string("CONNECT ") + c.host + ":" + port + " HTTP/1.0\r\n\r\n");
        } else {
            EXPECT_TRUE(proxy.records().empty());
        }
    }
}

}  // namespace
