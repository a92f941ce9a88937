// Connecting to the gateway directly or through the configured proxy.
#include <arpa/inet.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include <openssl/crypto.h>

#include "HostResolve.h"
#include "ProxyConnect.h"
#include "common/BoundedCopy.h"
#include "gateway/ResultCodes.h"
#include "gateway/Transport.h"
#include "platform/Log.h"

namespace {

// A field of the record as a terminated text, even when the record came from
// outside without a terminator.
template <size_t N>
void FieldText(char (&dst)[N], const char (&field)[N]) {
    kest::common::BoundedCopyN(dst, N, field, strnlen(field, N));
}

// Leading-integer rule; ports outside 1..65535 are refused rather than
// wrapped into another port.
bool ParsePort(const char* text, uint16_t* port) {
    while (isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    long value = 0;
    bool digits = false;
    while (isdigit(static_cast<unsigned char>(*text))) {
        digits = true;
        value = value * 10 + (*text++ - '0');
        if (value > 65535) return false;
    }
    if (!digits || negative || value == 0) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

namespace kest::gateway {

int32_t ConnectWithProxyOptionKeepOpen(int sock, const char* host, uint16_t port, const _PROXY_INFO* proxy) {
    if (proxy == nullptr || proxy->nProxyType == kProxyTypeNone) {
        in_addr addr{};
        if (ResolveIPv4(host, &addr) != 0) {
            kest::platform::Log("gateway host %s cannot be resolved", host ? host : "");
            return kKestHostNotResolvable;
        }
        if (port == 0) return kKestPortZero;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr = addr;
        if (ConnectWithTimeout(sock, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
            kest::platform::Log("connect to gateway %s:%u failed: %s", host, static_cast<unsigned>(port), strerror(errno));
            return kKestConnectFailed;
        }
        return kKestOk;
    }

    const bool https = proxy->nProxyType == kProxyTypeHttps;
    char proxyHost[sizeof(proxy->Https_Proxy_Name)];
    char portText[sizeof(proxy->Https_Proxy_Port)];
    char user[sizeof(proxy->HttpsUserName)];
    char password[sizeof(proxy->HttpsPassword)];
    FieldText(proxyHost, https ? proxy->Https_Proxy_Name : proxy->Socks_Proxy_Name);
    FieldText(portText, https ? proxy->Https_Proxy_Port : proxy->Socks_Proxy_Port);
    FieldText(user, https ? proxy->HttpsUserName : proxy->SocksUserName);
    FieldText(password, https ? proxy->HttpsPassword : proxy->SocksPassword);

    int32_t result = -1;
    in_addr addr{};
    uint16_t proxyPort = 0;
    if (ResolveIPv4(proxyHost, &addr) != 0) {
        kest::platform::Log("proxy host %s cannot be resolved", proxyHost);
    } else if (!ParsePort(portText, &proxyPort)) {
        kest::platform::Log("proxy port %s is not usable", portText);
    } else if (https) {
        result = user[0] ? ConnectHttpsProxy(sock, host, port, proxyHost, proxyPort, user, password)
                         : ConnectHttpsProxyAnonymous(sock, host, port, proxyHost, proxyPort);
    } else {
        result = user[0] ? ConnectSocks5Proxy(sock, host, port, proxyHost, proxyPort, user, password)
                         : ConnectSocks5ProxyAnonymous(sock, host, port, proxyHost, proxyPort);
    }
    OPENSSL_cleanse(password, sizeof(password));
    return result;
}

}  // namespace kest::gateway

int32_t ConnectWithProxyOption(int sock, const char* host, uint16_t port, const _PROXY_INFO* proxy) {
    int32_t result = kest::gateway::ConnectWithProxyOptionKeepOpen(sock, host, port, proxy);
    if (result == kKestConnectFailed) close(sock);
    return result;
}
