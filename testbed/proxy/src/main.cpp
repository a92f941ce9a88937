// SPDX-License-Identifier: Apache-2.0
// kest-testproxy: a proxy stand-in as a program for end-to-end tests.
// Prints the listening port on standard output when ready and runs until
// SIGTERM or SIGINT.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "testbed/net/StopSignals.h"
#include "testbed/proxy/TestProxies.h"

using namespace kest::testbed;

namespace {
const char* kUsage =
    "usage: kest-testproxy --https|--socks [options]\n"
    "  --port N               listening port (0 = any free port, printed on stdout)\n"
    "  --address A            127.0.0.1 (default) or ::1\n"
    "  --user U --password P  credentials the proxy demands (Basic, or RFC 1929)\n"
    "  --reply TEXT           HTTPS: status text of a granted tunnel, e.g. \"http/1.0 200 ok\"\n"
    "  --forced-reply TEXT    HTTPS: answer every CONNECT with this text and close\n"
    "  --refuse-methods       SOCKS5: refuse every authentication method\n"
    "  --connect-reply N      SOCKS5: refuse every connect with this reply code\n"
    "  --alias NAME=ADDRESS   a name only the proxy resolves (targets stay on loopback)\n";

[[noreturn]] void Fail(const std::string& why) {
    std::cerr << "kest-testproxy: " << why << "\n" << kUsage;
    std::exit(2);
}
}  // namespace

int main(int argc, char** argv) {
    enum { None, Https, Socks } kind = None;
    HttpsProxyConfig https;
    Socks5ProxyConfig socks;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail(opt + " needs a value");
            return argv[++i];
        };
        if (opt == "--help" || opt == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (opt == "--https") {
            kind = Https;
        } else if (opt == "--socks") {
            kind = Socks;
        } else if (opt == "--port") {
            int p = std::atoi(value().c_str());
            if (p < 0 || p > 65535) Fail("bad port");
            https.port = socks.port = static_cast<uint16_t>(p);
        } else if (opt == "--address") {
            https.bindAddress = socks.bindAddress = value();
        } else if (opt == "--user") {
            https.userName = socks.userName = value();
        } else if (opt == "--password") {
            https.password = socks.password = value();
        } else if (opt == "--reply") {
            https.okReply = value() + "\r\n\r\n";
        } else if (opt == "--forced-reply") {
            https.forcedReply = value() + "\r\n\r\n";
        } else if (opt == "--refuse-methods") {
            socks.refuseMethods = true;
        } else if (opt == "--connect-reply") {
            socks.connectReply = static_cast<uint8_t>(std::atoi(value().c_str()));
        } else if (opt == "--alias") {
            std::string a = value();
            size_t eq = a.find('=');
            if (eq == std::string::npos || eq == 0) Fail("bad --alias " + a);
            https.aliases[a.substr(0, eq)] = socks.aliases[a.substr(0, eq)] = a.substr(eq + 1);
        } else {
            Fail("unknown option " + opt);
        }
    }
    if (kind == None) Fail("choose --https or --socks");

    // Before any thread starts, so that only the wait below receives them.
    const sigset_t stopSignals = kest::testbed::BlockStopSignals();

    TestHttpsProxy httpsProxy(https);
    TestSocks5Proxy socksProxy(socks);
    int rc = kind == Https ? httpsProxy.start() : socksProxy.start();
    if (rc != 0) {
        std::cerr << "kest-testproxy: " << (kind == Https ? httpsProxy.lastError() : socksProxy.lastError()) << "\n";
        return 1;
    }
    kest::testbed::AnnouncePortAndWait(kind == Https ? httpsProxy.port() : socksProxy.port(), stopSignals);
    httpsProxy.stop();
    socksProxy.stop();
    return 0;
}
