// SPDX-License-Identifier: Apache-2.0
// Proxy passwords, certificate passwords and session ids never reach the
// platform log or the standard streams, on success or failure.
#include <cstring>
#include <string>

#include "gateway/SessionExchanges.h"
#include "test_transport_support.h"
#include "testbed/proxy/TestProxies.h"

namespace {

using gwtest::GatewayTest;
using gwtest::LogCapture;
using gwtest::Session;

const char kProxyPassword[] = "Sekr3t-Proxy-PW";
const char kCertPassword[] = "Sekr3t-Cert-PW";

TEST_F(GatewayTest, SecretsStayOutOfTheLogs) {
    kest::testbed::Scenario sc;
    sc.expectedDeviceCode = "another-device";   // the security check is refused and logs out
    auto gw = Start(sc);

    kest::testbed::HttpsProxyConfig hc;
    hc.userName = "pu";
    hc.password = "other";
    kest::testbed::TestHttpsProxy https(hc);
    ASSERT_EQ(https.start(), 0);
    kest::testbed::Socks5ProxyConfig scfg;
    scfg.userName = "su";
    scfg.password = kProxyPassword;
    kest::testbed::TestSocks5Proxy socks(scfg);
    ASSERT_EQ(socks.start(), 0);

    LogCapture log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();

    _PROXY_INFO hp{};
    hp.nProxyType = kProxyTypeHttps;
    strcpy(hp.Https_Proxy_Name, "127.0.0.1");
    snprintf(hp.Https_Proxy_Port, sizeof(hp.Https_Proxy_Port), "%u", static_cast<unsigned>(https.port()));
    strcpy(hp.HttpsUserName, "pu");
    strcpy(hp.HttpsPassword, kProxyPassword);   // refused by the proxy
    Session a;
    EXPECT_EQ(GetLoginParam("127.0.0.1", gw->port(), a.get(), &hp), -1);

    _PROXY_INFO sp{};
    sp.nProxyType = kProxyTypeSocks5;
    strcpy(sp.Socks_Proxy_Name, "127.0.0.1");
    snprintf(sp.Socks_Proxy_Port, sizeof(sp.Socks_Proxy_Port), "%u", static_cast<unsigned>(socks.port()));
    strcpy(sp.SocksUserName, "su");
    strcpy(sp.SocksPassword, kProxyPassword);   // accepted
    Session b;
    ASSERT_EQ(RawLogin("127.0.0.1", gw->port(), b.get()), 0);
    const std::string sid = b->szSid;
    EXPECT_EQ(GetOperationParam("127.0.0.1", gw->port(), b.get(), &sp), 0);
    EXPECT_EQ(SetSecCheck("127.0.0.1", gw->port(), "device", b.get(), &sp), -1);

    Session c;
    EXPECT_EQ(CreateSSLConnectEx("127.0.0.1", gw->port(), 1, kest::testbed::certs::ClientP12().c_str(), kCertPassword,
                                 c.get(), nullptr),
              kKestWrongCertPassword);

    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(log.lines().empty());   // the failures above were logged
    for (const std::string& secret : {std::string(kProxyPassword), std::string(kCertPassword), sid}) {
        EXPECT_EQ(log.joined().find(secret), std::string::npos) << "platform log";
        EXPECT_EQ(out.find(secret), std::string::npos) << "standard output";
        EXPECT_EQ(err.find(secret), std::string::npos) << "standard error";
    }
}

}  // namespace
