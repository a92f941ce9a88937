// SPDX-License-Identifier: Apache-2.0
// The listening socket of a stand-in server (test gateway, proxies).
#pragma once

#include <cstdint>
#include <string>

namespace kest::testbed {

// A TCP socket listening on a numeric address (IPv4, or IPv6 only for an IPv6
// address) and port; port 0 takes any free one. Answers the socket with the
// port actually bound in *boundPort, or -1 with the reason in *error.
int ListenOn(const std::string& address, uint16_t port, uint16_t* boundPort, std::string* error);

}  // namespace kest::testbed
