// SPDX-License-Identifier: Apache-2.0
// Host resolution of the tunnels and the direct path: a dotted IPv4 literal
// is used as it is, anything else is looked up and the first IPv4 address of
// the answer is taken. A name that does not resolve, or 0.0.0.0, gives -1.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace kest::gateway {

int ResolveIPv4(const char* host, in_addr* out);

}  // namespace kest::gateway

namespace kest::gateway {

// Connects sock to the proxy (IPv4, connect time-out); 0 or -1. Never closes
// the socket.
int ConnectToProxy(int sock, const char* proxyHost, uint16_t proxyPort);

}  // namespace kest::gateway
