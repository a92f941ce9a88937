// SPDX-License-Identifier: Apache-2.0
// Ports on loopback that a test picks for itself.
#pragma once

#include <cstdint>

namespace testsupport {

// A TCP port on loopback that was free a moment ago: bound and closed again,
// so nothing listens there and a connection is refused.
uint16_t UnusedLoopbackPort();

// A UDP socket bound to an ephemeral port on loopback; answers the socket
// (-1 when none could be bound) and puts its port in *port.
int BindLoopbackUdp(uint16_t* port);

}  // namespace testsupport
