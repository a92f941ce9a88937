// ConnectWithProxyOption for a socket with one owner: never closes it.
#pragma once

#include <cstdint>

#include "gateway/ProxyInfo.h"

namespace kest::gateway {

int32_t ConnectWithProxyOptionKeepOpen(int sock, const char* host, uint16_t port, const _PROXY_INFO* proxy);

}  // namespace kest::gateway
