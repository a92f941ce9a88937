// SPDX-License-Identifier: Apache-2.0
#include "testbed/net/Listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kest::testbed {

int ListenOn(const std::string& address, uint16_t port, uint16_t* boundPort, std::string* error) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string portText = std::to_string(port);
    int gai = getaddrinfo(address.c_str(), portText.c_str(), &hints, &res);
    if (gai != 0) {
        *error = "bad bind address " + address + ": " + gai_strerror(gai);
        return -1;
    }
    int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    if (fd < 0) {
        *error = std::string("cannot create socket: ") + strerror(errno);
        freeaddrinfo(res);
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (res->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    const bool listening = bind(fd, res->ai_addr, res->ai_addrlen) == 0 && listen(fd, 64) == 0;
    freeaddrinfo(res);
    if (!listening) {
        *error = "cannot listen on " + address + ":" + portText + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    *boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                             : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return fd;
}

}  // namespace kest::testbed
