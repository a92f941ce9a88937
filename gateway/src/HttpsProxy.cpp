// SPDX-License-Identifier: Apache-2.0
// HTTPS CONNECT tunnel through a proxy.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

#include "ProxyTarget.h"
#include "HostResolve.h"
#include "IoWait.h"
#include "gateway/ProxyTunnel.h"
#include "gateway/ResultCodes.h"
#include "gateway/Transport.h"
#include "platform/Log.h"

namespace {

constexpr size_t kProxyBufSize = 1024;

bool Has(const char* s) { return s != nullptr && s[0] != '\0'; }

}  // namespace

bool HttpsProxyReplyAccepted(const char* reply, size_t len) {
    if (reply == nullptr || len < 12) return false;
    return strncasecmp(reply, "HTTP/1.0 200", 12) == 0 || strncasecmp(reply, "HTTP/1.1 200", 12) == 0;
}

int32_t HttpsConnectDialogue(int sock, const char* host, uint16_t port, const char* userName,
                             const char* password) {
    if (!kest::gateway::IsProxyTargetHost(host)) {
        kest::platform::Log("gateway address refused for the proxy: blank or control character");
        return kKestFailed;
    }
    char request[kProxyBufSize];
    int n;
    if (Has(userName)) {
        // "user:password" in Base64; the request holds a secret, so it is never logged.
        char plain[kProxyBufSize];
        int plainLen = snprintf(plain, sizeof(plain), "%s:%s", userName, password ? password : "");
        if (plainLen < 0 || static_cast<size_t>(plainLen) >= sizeof(plain)) return kKestFailed;
        char encoded[4 * ((kProxyBufSize + 2) / 3) + 1];
        To64Frombits(encoded, reinterpret_cast<const unsigned char*>(plain), plainLen);
        OPENSSL_cleanse(plain, sizeof(plain));
        n = snprintf(request, sizeof(request),
                     "CONNECT %s:%d HTTP/1.0\r\nProxy-Authorization: Basic %s\r\n\r\n", host,
                     static_cast<int>(port), encoded);
        OPENSSL_cleanse(encoded, sizeof(encoded));
    } else {
        n = snprintf(request, sizeof(request), "CONNECT %s:%d HTTP/1.0\r\n\r\n", host, static_cast<int>(port));
    }
    const auto deadline = kest::gateway::IoDeadline();
    int sent = (n > 0 && static_cast<size_t>(n) < sizeof(request))
                   ? kest::gateway::SendAll(sock, request, static_cast<size_t>(n), deadline)
                   : kKestFailed;
    OPENSSL_cleanse(request, sizeof(request));
    if (sent != 0) return kKestFailed;

    // The reply header is read byte by byte up to its blank line, so that no
    // byte of the tunnelled stream is taken from the TLS handshake.
    char reply[kProxyBufSize];
    size_t len = 0;
    while (len < sizeof(reply)) {
        if (kest::gateway::RecvExact(sock, reply + len, 1, deadline) != 0) break;
        ++len;
        if (len == 12 && !HttpsProxyReplyAccepted(reply, len)) break;
        if (len >= 4 && memcmp(reply + len - 4, "\r\n\r\n", 4) == 0) {
            if (HttpsProxyReplyAccepted(reply, len)) return 0;
            break;
        }
    }
    if (len >= 12 && strncmp(reply + 9, "407", 3) == 0) {
        kest::platform::Log("https proxy wants credentials");
    } else {
        kest::platform::Log("https proxy refused the tunnel");
    }
    return kKestFailed;
}

// The anonymous and the authenticated form are separate public calls, each
// the proxy connect plus one dialogue; ConnectThroughProxy picks one.
int32_t ConnectHttpsProxyAnonymous(int sock, const char* host, uint16_t port, const char* proxyHost,
                                   uint16_t proxyPort) {
    if (kest::gateway::ConnectToProxy(sock, proxyHost, proxyPort) != 0) return kKestFailed;
    return HttpsConnectDialogue(sock, host, port, nullptr, nullptr);
}

int32_t ConnectHttpsProxy(int sock, const char* host, uint16_t port, const char* proxyHost,
                          uint16_t proxyPort, const char* userName, const char* password) {
    if (kest::gateway::ConnectToProxy(sock, proxyHost, proxyPort) != 0) return kKestFailed;
    return HttpsConnectDialogue(sock, host, port, userName ? userName : "", password);
}

