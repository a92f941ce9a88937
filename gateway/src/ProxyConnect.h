// SPDX-License-Identifier: Apache-2.0
// ConnectWithProxyOption for a socket with one owner: never closes it.
#pragma once

#include <cstdint>

#include "gateway/ProxyInfo.h"

namespace kest::gateway {

int32_t ConnectWithProxyOptionKeepOpen(int sock, const char* host, uint16_t port, const _PROXY_INFO* proxy);

// The tunnel to host:port through a proxy of proxyType (kProxyTypeSocks5 or
// kProxyTypeHttps) with the matching public connect call: anonymous when
// userName is null, else with the credentials. -1 for any other type. The
// callers decide what counts as anonymous (the login and the line check do
// not agree).
int32_t ConnectThroughProxy(int sock, const char* host, uint16_t port, int32_t proxyType, const char* proxyHost,
                            uint16_t proxyPort, const char* userName, const char* password);

}  // namespace kest::gateway
