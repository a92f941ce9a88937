// SPDX-License-Identifier: Apache-2.0
// Connecting to the gateway directly or through the configured proxy.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>

#include <openssl/crypto.h>

#include "HostResolve.h"
#include "ProxyConnect.h"
#include "common/BoundedCopy.h"
#include "gateway/ConnectFailure.h"
#include "gateway/ResultCodes.h"
#include "gateway/Transport.h"
#include "common/LeadingInteger.h"
#include "platform/Log.h"

namespace {

// A field of the record as a terminated text, even when the record came from
// outside without a terminator.
template <size_t N>
void FieldText(char (&dst)[N], const char (&field)[N]) {
    kest::common::BoundedCopyN(dst, N, field, strnlen(field, N));
}

}  // namespace

namespace kest::gateway {

int32_t ConnectWithProxyOptionKeepOpen(int sock, const char* host, uint16_t port, const _PROXY_INFO* proxy) {
    if (proxy == nullptr || proxy->nProxyType == kProxyTypeNone) {
        in_addr addr{};
        if (ResolveIPv4(host, &addr) != 0) {
            kest::platform::Log("gateway host %s cannot be resolved", host ? host : "");
            NoteConnectFailure(ConnectFailure::Unresolvable);
            return kKestHostNotResolvable;
        }
        if (port == 0) return kKestPortZero;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr = addr;
        if (ConnectWithTimeout(sock, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
            NoteConnectErrno(errno);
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

    int32_t result = kKestFailed;
    in_addr addr{};
    // Port 0 is what the leading-integer rule gives for no digits and out of range.
    const uint16_t proxyPort = kest::common::PortValue(portText);
    if (ResolveIPv4(proxyHost, &addr) != 0) {
        kest::platform::Log("proxy host %s cannot be resolved", proxyHost);
    } else if (proxyPort == 0) {
        kest::platform::Log("proxy port %s is not usable", portText);
    } else {
        result = ConnectThroughProxy(sock, host, port, https ? kProxyTypeHttps : kProxyTypeSocks5, proxyHost,
                                     proxyPort, user[0] ? user : nullptr, password);
    }
    OPENSSL_cleanse(password, sizeof(password));
    if (result != kKestOk) NoteConnectFailure(ConnectFailure::ProxyFailed);
    return result;
}

int32_t ConnectThroughProxy(int sock, const char* host, uint16_t port, int32_t proxyType, const char* proxyHost,
                            uint16_t proxyPort, const char* userName, const char* password) {
    if (proxyType == kProxyTypeHttps) {
        return userName == nullptr ? ConnectHttpsProxyAnonymous(sock, host, port, proxyHost, proxyPort)
                                   : ConnectHttpsProxy(sock, host, port, proxyHost, proxyPort, userName, password);
    }
    if (proxyType == kProxyTypeSocks5) {
        return userName == nullptr ? ConnectSocks5ProxyAnonymous(sock, host, port, proxyHost, proxyPort)
                                   : ConnectSocks5Proxy(sock, host, port, proxyHost, proxyPort, userName, password);
    }
    return kKestFailed;
}

}  // namespace kest::gateway

int32_t ConnectWithProxyOption(int sock, const char* host, uint16_t port, const _PROXY_INFO* proxy) {
    int32_t result = kest::gateway::ConnectWithProxyOptionKeepOpen(sock, host, port, proxy);
    if (result == kKestConnectFailed) close(sock);
    return result;
}
