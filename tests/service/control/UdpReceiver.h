// SPDX-License-Identifier: Apache-2.0
// A UDP socket on 127.0.0.1 that catches the datagrams under test.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace control_test {

class UdpReceiver {
public:
    // port 0 picks a free one.
    explicit UdpReceiver(uint16_t port = 0) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof local;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
            if (fd_ >= 0) close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(local.sin_port);
    }
    ~UdpReceiver() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }

    // One datagram, or an empty vector after timeoutMs.
    std::vector<uint8_t> Receive(int timeoutMs = 2000) {
        pollfd waitFor{fd_, POLLIN, 0};
        if (poll(&waitFor, 1, timeoutMs) <= 0) return {};
        std::vector<uint8_t> bytes(2048);
        ssize_t size = recv(fd_, bytes.data(), bytes.size(), 0);
        bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
        return bytes;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace control_test
