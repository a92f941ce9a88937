// SPDX-License-Identifier: Apache-2.0
#include "LoopbackPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {
namespace {

// Binds fd to port 0 on loopback; answers the port the system chose, 0 when
// the bind failed.
uint16_t BindToAnyLoopbackPort(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

}  // namespace

uint16_t UnusedLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    uint16_t port = BindToAnyLoopbackPort(fd);
    close(fd);
    return port;
}

int BindLoopbackUdp(uint16_t* port) {
    *port = 0;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    *port = BindToAnyLoopbackPort(fd);
    if (*port == 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace testsupport
