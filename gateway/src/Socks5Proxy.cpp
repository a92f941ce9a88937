// SPDX-License-Identifier: Apache-2.0
// SOCKS5 tunnel (RFC 1928, user/password per RFC 1929).
#include <arpa/inet.h>
#include <strings.h>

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

bool Has(const char* s) { return s != nullptr && s[0] != '\0'; }

// The connect reply: VER REP RSV ATYP, then the bound address and port, whose
// length depends on ATYP. It is read whole so that none of it reaches the TLS
// handshake that follows.
int32_t ReadConnectReply(int sock, kest::gateway::Clock::time_point deadline) {
    uint8_t head[4];
    if (kest::gateway::RecvExact(sock, head, sizeof(head), deadline) != 0) return kKestFailed;
    if (head[0] != 0x05 || head[1] != 0x00) {
        kest::platform::Log("socks5 proxy refused the connect (%u)", static_cast<unsigned>(head[1]));
        return kKestFailed;
    }
    size_t rest;
    switch (head[3]) {
        case 0x01: rest = 4 + 2; break;
        case 0x04: rest = 16 + 2; break;
        case 0x03: {
            uint8_t nameLen = 0;
            if (kest::gateway::RecvExact(sock, &nameLen, 1, deadline) != 0) return kKestFailed;
            rest = static_cast<size_t>(nameLen) + 2;
            break;
        }
        default: return kKestFailed;
    }
    uint8_t bound[255 + 2];
    return kest::gateway::RecvExact(sock, bound, rest, deadline) == 0 ? kKestOk : kKestFailed;
}

}  // namespace

int32_t Socks5Dialogue(int sock, const char* host, uint16_t port, const char* userName, const char* password) {
    if (!kest::gateway::IsProxyTargetHost(host)) {
        kest::platform::Log("gateway address refused for the proxy: blank or control character");
        return kKestFailed;
    }
    const auto deadline = kest::gateway::IoDeadline();
    const bool withCredentials = Has(userName);

    const uint8_t greeting[3] = {0x05, 0x01, static_cast<uint8_t>(withCredentials ? 0x02 : 0x00)};
    uint8_t answer[2];
    if (kest::gateway::SendAll(sock, greeting, sizeof(greeting), deadline) != 0) return kKestFailed;
    if (kest::gateway::RecvExact(sock, answer, sizeof(answer), deadline) != 0) return kKestFailed;
    if (answer[0] != 0x05 || answer[1] != greeting[2]) {
        kest::platform::Log("socks5 proxy refused the method");
        return kKestFailed;
    }

    if (withCredentials) {
        const size_t userLen = strlen(userName);
        const size_t passLen = password ? strlen(password) : 0;
        if (userLen > 255 || passLen > 255) return kKestFailed;
        uint8_t auth[3 + 255 + 255];
        size_t n = 0;
        auth[n++] = 0x01;
        auth[n++] = static_cast<uint8_t>(userLen);
        memcpy(auth + n, userName, userLen);
        n += userLen;
        auth[n++] = static_cast<uint8_t>(passLen);
        if (passLen) memcpy(auth + n, password, passLen);
        n += passLen;
        int sent = kest::gateway::SendAll(sock, auth, n, deadline);
        OPENSSL_cleanse(auth, sizeof(auth));
        if (sent != 0) return kKestFailed;
        if (kest::gateway::RecvExact(sock, answer, sizeof(answer), deadline) != 0) return kKestFailed;
        if (answer[1] != 0x00) {
            kest::platform::Log("socks5 proxy refused the credentials");
            return kKestFailed;
        }
    }

    // A target the client can resolve goes as IPv4 address, any other name as
    // a domain name the proxy resolves.
    uint8_t request[4 + 1 + 255 + 2];
    size_t n = 0;
    request[n++] = 0x05;
    request[n++] = 0x01;
    request[n++] = 0x00;
    in_addr addr{};
    if (kest::gateway::ResolveIPv4(host, &addr) == 0) {
        request[n++] = 0x01;
        memcpy(request + n, &addr.s_addr, 4);
        n += 4;
    } else {
        const size_t hostLen = strlen(host);
        if (hostLen == 0 || hostLen > 255) return kKestFailed;
        request[n++] = 0x03;
        request[n++] = static_cast<uint8_t>(hostLen);
        memcpy(request + n, host, hostLen);
        n += hostLen;
    }
    request[n++] = static_cast<uint8_t>(port >> 8);
    request[n++] = static_cast<uint8_t>(port & 0xff);
    if (kest::gateway::SendAll(sock, request, n, deadline) != 0) return kKestFailed;
    return ReadConnectReply(sock, deadline);
}

// The anonymous and the authenticated form are separate public calls, each
// the proxy connect plus one dialogue; ConnectThroughProxy picks one.
int32_t ConnectSocks5ProxyAnonymous(int sock, const char* host, uint16_t port, const char* proxyHost,
                                    uint16_t proxyPort) {
    if (kest::gateway::ConnectToProxy(sock, proxyHost, proxyPort) != 0) return kKestFailed;
    return Socks5Dialogue(sock, host, port, nullptr, nullptr);
}

int32_t ConnectSocks5Proxy(int sock, const char* host, uint16_t port, const char* proxyHost,
                           uint16_t proxyPort, const char* userName, const char* password) {
    if (kest::gateway::ConnectToProxy(sock, proxyHost, proxyPort) != 0) return kKestFailed;
    return Socks5Dialogue(sock, host, port, userName, password);
}
