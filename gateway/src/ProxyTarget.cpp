// SPDX-License-Identifier: Apache-2.0
#include "ProxyTarget.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace kest::gateway {

bool IsProxyTargetHost(const char* host) {
    if (host == nullptr || *host == '\0') return false;
    for (const char* c = host; *c != '\0'; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte <= 0x20 || byte == 0x7f) return false;
    }
    return true;
}

bool IsIPv6Literal(const char* host) {
    in6_addr address;
    return host != nullptr && inet_pton(AF_INET6, host, &address) == 1;
}

}  // namespace kest::gateway
