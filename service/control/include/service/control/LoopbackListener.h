// SPDX-License-Identifier: Apache-2.0
// Whether a program on this host takes UDP datagrams sent to 127.0.0.1:port:
// the tunnel service's launcher before a login (nothing must reach the
// gateway when no service can take the session over), and the service's
// command port while a session runs (a service that died leaves its port
// behind in the exchange record).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kest::service {

// false only when it is known that nobody listens; a doubt answers true, so
// a working service is never taken for a missing one. Asks the kernel's
// socket tables first, which sends nothing; only when they cannot be read is
// an empty datagram sent, which loopback refuses at once when nobody listens.
bool LoopbackUdpPortListening(uint16_t port);

// The two ways, on their own. From the socket tables "udp" and "udp6" in
// procNetFolder: an unconnected socket bound to 127.0.0.1, 0.0.0.0, :: or
// ::ffff:127.0.0.1 at port. Nothing when neither table can be read.
std::optional<bool> SocketTableShowsUdpListener(uint16_t port, const std::string& procNetFolder = "/proc/net");
// An empty datagram on a socket connected to 127.0.0.1:port: true when it is
// refused (ECONNREFUSED) within the wait.
bool LoopbackRefusesEmptyDatagram(uint16_t port, int waitMs = 200);

// Whether the tunnel service's launcher listens on 127.0.0.1:4444. The login
// workflow asks this before it sends anything to a gateway.
bool TunnelServiceLauncherListening();

// Replaces the launcher check for this process (tests of login rules that
// never reach a tunnel service); an empty function restores the real one.
void SetTunnelServiceLauncherCheck(std::function<bool()> check);

}  // namespace kest::service
