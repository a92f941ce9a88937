// SPDX-License-Identifier: Apache-2.0
#include "service/control/LoopbackListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "common/UniqueFd.h"
#include "service/control/SvclientDatagrams.h"

namespace kest::service {
namespace {

// An address as the tables print it: the words of the address in memory,
// each as eight hexadecimal digits of the host's integer. Answers its bytes.
bool TableAddress(const std::string& hex, uint8_t* bytes, size_t size) {
    if (hex.size() != size * 2) return false;
    for (size_t word = 0; word < size / 4; ++word) {
        uint32_t value = 0;
        for (size_t i = 0; i < 8; ++i) {
            char c = hex[word * 8 + i];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return false;
            value = value << 4 | static_cast<uint32_t>(digit);
        }
        std::memcpy(bytes + word * 4, &value, 4);
    }
    return true;
}

// Whether a datagram to 127.0.0.1 reaches a socket bound to these bytes.
bool TakesLoopbackV4(const uint8_t* address) {
    in_addr a;
    std::memcpy(&a, address, 4);
    return a.s_addr == htonl(INADDR_ANY) || a.s_addr == htonl(INADDR_LOOPBACK);
}

bool TakesLoopbackV6(const uint8_t* address) {
    in6_addr a;
    std::memcpy(&a, address, 16);
    // A socket bound to :: may be IPv6-only, which the table does not show: a
    // doubt counts as listening.
    if (IN6_IS_ADDR_UNSPECIFIED(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && TakesLoopbackV4(&a.s6_addr[12]);
}

// One table: nothing when it cannot be read, else whether it shows a listener.
std::optional<bool> TableShowsListener(const std::string& path, size_t addressSize, uint16_t port) {
    std::ifstream table(path);
    if (!table) return std::nullopt;
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
        char local[40] = {}, remote[40] = {};
        unsigned localPort = 0, remotePort = 0;
        if (std::sscanf(line.c_str(), " %*u: %39[0-9A-F]:%x %39[0-9A-F]:%x", local, &localPort, remote,
                        &remotePort) != 4)
            continue;
        // A connected socket takes datagrams from its peer only.
        if (localPort != port || remotePort != 0) continue;
        uint8_t bytes[16];
        if (!TableAddress(local, bytes, addressSize)) continue;
        if (addressSize == 4 ? TakesLoopbackV4(bytes) : TakesLoopbackV6(bytes)) return true;
    }
    return false;
}

std::mutex g_checkMutex;
std::function<bool()> g_launcherCheck;

}  // namespace

std::optional<bool> SocketTableShowsUdpListener(uint16_t port, const std::string& procNetFolder) {
    std::optional<bool> v4 = TableShowsListener(procNetFolder + "/udp", 4, port);
    if (v4.value_or(false)) return true;
    std::optional<bool> v6 = TableShowsListener(procNetFolder + "/udp6", 16, port);
    if (!v4 && !v6) return std::nullopt;
    return v6.value_or(false);
}

bool LoopbackRefusesEmptyDatagram(uint16_t port, int waitMs) {
    const kest::common::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return false;
    // Empty: no launcher or service acts on a datagram without content.
    if (send(fd.get(), "", 0, 0) != 0) return errno == ECONNREFUSED;
    pollfd waitFor{fd.get(), 0, 0};  // errors are reported without asking
    if (poll(&waitFor, 1, waitMs) <= 0 || (waitFor.revents & POLLERR) == 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == ECONNREFUSED;
}

bool LoopbackUdpPortListening(uint16_t port) {
    if (std::optional<bool> shown = SocketTableShowsUdpListener(port)) return *shown;
    return !LoopbackRefusesEmptyDatagram(port);
}

bool TunnelServiceLauncherListening() {
    std::function<bool()> check;
    {
        std::lock_guard<std::mutex> lock(g_checkMutex);
        check = g_launcherCheck;
    }
    return check ? check() : LoopbackUdpPortListening(kSvclientLauncherPort);
}

void SetTunnelServiceLauncherCheck(std::function<bool()> check) {
    std::lock_guard<std::mutex> lock(g_checkMutex);
    g_launcherCheck = std::move(check);
}

}  // namespace kest::service
