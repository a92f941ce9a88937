// SPDX-License-Identifier: Apache-2.0
// What a gateway address must be before it is written into a proxy's
// request, and when it counts as an IPv6 literal that is dialled directly.
#pragma once

namespace kest::gateway {

// A host for a proxy's CONNECT line or SOCKS5 request: not empty, and no
// blank or control character, which would end the request line early and let
// the rest of the address become a request of its own.
bool IsProxyTargetHost(const char* host);

// True only for an address that parses as an IPv6 literal; any other text
// with a colon is a name like any other (and goes through the proxy).
bool IsIPv6Literal(const char* host);

}  // namespace kest::gateway
