// SPDX-License-Identifier: Apache-2.0
// Filling the proxy record from the proxy settings, for the facade and for
// anything that connects through the proxy without touching the facade's own
// record (the diagnostics checks).
#pragma once

#include <cstdint>
#include <string>

#include "gateway/ProxyInfo.h"

namespace kest::gateway {

// Type 0 clears the record; 1 SOCKS5, 2 HTTPS. 0, or -1 with the record kept
// (no address, a negative port, a text too long for its field) or switched
// off (an unknown type). A missing user name or password means the proxy is
// used without authentication.
int32_t FillProxyInfo(_PROXY_INFO* info, int type, const std::string& addr, int port, const std::string& user,
                      const std::string& password);

}  // namespace kest::gateway
