// SPDX-License-Identifier: Apache-2.0
#include "HostResolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "gateway/ResultCodes.h"
#include "gateway/Transport.h"
#include "platform/Log.h"

namespace kest::gateway {

int ResolveIPv4(const char* host, in_addr* out) {
    if (host == nullptr || host[0] == '\0') return kKestFailed;
    in_addr addr{};
    if (inet_pton(AF_INET, host, &addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return kKestFailed;
        addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
    }
    if (addr.s_addr == 0) return kKestFailed;
    *out = addr;
    return 0;
}

}  // namespace kest::gateway

namespace kest::gateway {

int ConnectToProxy(int sock, const char* proxyHost, uint16_t proxyPort) {
    in_addr addr{};
    if (ResolveIPv4(proxyHost, &addr) != 0) {
        kest::platform::Log("proxy host %s cannot be resolved", proxyHost ? proxyHost : "");
        return kKestFailed;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(proxyPort);
    sa.sin_addr = addr;
    if (ConnectWithTimeout(sock, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        kest::platform::Log("connect to proxy %s:%u failed", proxyHost, static_cast<unsigned>(proxyPort));
        return kKestFailed;
    }
    return 0;
}

}  // namespace kest::gateway
