// SPDX-License-Identifier: Apache-2.0
// Whether the tunnel service's launcher listens on its local UDP port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/UniqueFd.h"
#include "diagnostics/DiagnosticsReport.h"

namespace kest::diagnostics {

ServicePresence ProbeTunnelService(uint16_t port, std::chrono::milliseconds wait) {
    kest::common::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return ServicePresence::Unknown;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connected, so the kernel reports the port-unreachable answer to this socket.
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return ServicePresence::Unknown;
    // An empty datagram: the launcher ignores anything that is no start request.
    if (send(fd.get(), "", 0, 0) < 0) return errno == ECONNREFUSED ? ServicePresence::Absent : ServicePresence::Unknown;
    pollfd p{fd.get(), POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, static_cast<int>(wait.count()));
    } while (n < 0 && errno == EINTR);
    if (n == 0) return ServicePresence::Listening;  // nothing refused it
    char byte;
    if (recv(fd.get(), &byte, 1, MSG_DONTWAIT) < 0 && errno == ECONNREFUSED) return ServicePresence::Absent;
    return n > 0 ? ServicePresence::Listening : ServicePresence::Unknown;
}

}  // namespace kest::diagnostics
