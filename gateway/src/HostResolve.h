// Host resolution of the tunnels and the direct path: a dotted IPv4 literal
// is used as it is, anything else is looked up and the first IPv4 address of
// the answer is taken. A name that does not resolve, or 0.0.0.0, gives -1.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace kestgw {

int ResolveIPv4(const char* host, in_addr* out);

}  // namespace kestgw

namespace kestgw {

// Connects sock to the proxy (IPv4, connect time-out); 0 or -1. Never closes
// the socket.
int ConnectToProxy(int sock, const char* proxyHost, uint16_t proxyPort);

}  // namespace kestgw
