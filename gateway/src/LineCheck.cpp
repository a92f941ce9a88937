// SPDX-License-Identifier: Apache-2.0
// Line checks: how long the TCP connect to each gateway line takes. All lines
// of a profile are probed at once, so a check never takes longer than one
// time-out, however many lines are dead.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ProxyTarget.h"
#include "common/LeadingInteger.h"
#include "gateway/KestVPNLib.h"
#include "gateway/TickCount.h"
#include "gateway/Transport.h"
#include "platform/Log.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kDefaultOverTime = 5;

// Out of range reads as port 0, as everywhere else: never a wrapped-round port.
uint16_t LinePort(const std::string& text) { return kest::common::PortValue(text); }

bool IsIpv6Literal(const std::string& host) { return kest::gateway::IsIPv6Literal(host.c_str()); }

// Address of a direct line: an IPv6 literal, a dotted IPv4 literal or the
// first IPv4 address of the name (logged, as the single-line check always
// did). false when there is none.
bool LineAddress(const std::string& host, uint16_t port, sockaddr_storage* out, socklen_t* len) {
    if (IsIpv6Literal(host)) {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_family = AF_INET6;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &result) != 0 || result == nullptr)
            return false;
        std::memcpy(out, result->ai_addr, result->ai_addrlen);
        *len = result->ai_addrlen;
        freeaddrinfo(result);
        return true;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
        addr.sin_addr = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
        freeaddrinfo(result);
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &addr.sin_addr, dotted, sizeof(dotted));
        kest::platform::Log("%s", dotted);
    }
    std::memcpy(out, &addr, sizeof(addr));
    *len = sizeof(addr);
    return true;
}

// A line that could not be reached has no connect time.
constexpr int32_t kNoConnectTime = -1;

int32_t Elapsed(uint32_t start) { return static_cast<int32_t>((TickCount() - start) & 0x7fffffffu); }

// One line through the configured proxy: the tunnel dialogue is part of the
// measured time. Runs on its own thread beside the other lines.
int32_t ProbeThroughProxy(const KestVPNLib::GatewayLine& line, const _PROXY_INFO& proxy) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return kNoConnectTime;
    const uint32_t start = TickCount();
    const uint16_t port = LinePort(line.vpnport);
    const char* host = line.vpnaddr.c_str();
    int32_t ret;
    if (proxy.nProxyType == kProxyTypeSocks5) {
        uint16_t proxyPort = LinePort(proxy.Socks_Proxy_Port);
        ret = proxy.bAnonymousProxy
                  ? ConnectSocks5ProxyAnonymous(sock, host, port, proxy.Socks_Proxy_Name, proxyPort)
                  : ConnectSocks5Proxy(sock, host, port, proxy.Socks_Proxy_Name, proxyPort, proxy.SocksUserName,
                                       proxy.SocksPassword);
    } else {
        uint16_t proxyPort = LinePort(proxy.Https_Proxy_Port);
        ret = proxy.bAnonymousProxy
                  ? ConnectHttpsProxyAnonymous(sock, host, port, proxy.Https_Proxy_Name, proxyPort)
                  : ConnectHttpsProxy(sock, host, port, proxy.Https_Proxy_Name, proxyPort, proxy.HttpsUserName,
                                      proxy.HttpsPassword);
    }
    int32_t result = ret == 0 ? Elapsed(start) : kNoConnectTime;
    close(sock);
    return result;
}

struct DirectProbe {
    int fd = -1;
    uint32_t start = 0;
    Clock::time_point deadline;
    bool pending = false;
    int32_t result = kNoConnectTime;
};

void Finish(DirectProbe& p, bool connected) {
    p.result = connected ? Elapsed(p.start) : kNoConnectTime;
    p.pending = false;
    close(p.fd);
    p.fd = -1;
}

// Starts the non-blocking connect of one direct line.
void StartDirect(const KestVPNLib::GatewayLine& line, int32_t overTime, DirectProbe& p) {
    p.start = TickCount();
    p.deadline = Clock::now() + std::chrono::seconds(overTime);
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (!LineAddress(line.vpnaddr, LinePort(line.vpnport), &addr, &len)) return;
    p.fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (p.fd < 0) return;
    if (connect(p.fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
        Finish(p, true);
    } else if (errno == EINPROGRESS) {
        p.pending = true;
    } else {
        Finish(p, false);
    }
}

void WaitDirect(std::vector<DirectProbe>& probes) {
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<size_t> which;
        Clock::time_point soonest = Clock::time_point::max();
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < probes.size(); ++i) {
            if (!probes[i].pending) continue;
            if (probes[i].deadline <= now) {
                Finish(probes[i], false);
                continue;
            }
            fds.push_back({probes[i].fd, POLLOUT, 0});
            which.push_back(i);
            if (probes[i].deadline < soonest) soonest = probes[i].deadline;
        }
        if (fds.empty()) break;
        auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now).count() + 1;
        int n = poll(fds.data(), fds.size(), static_cast<int>(waitMs));
        if (n < 0 && errno != EINTR) {
            for (size_t i : which) Finish(probes[i], false);
            break;
        }
        for (size_t k = 0; n > 0 && k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            int error = 0;
            socklen_t elen = sizeof(error);
            bool ok = getsockopt(fds[k].fd, SOL_SOCKET, SO_ERROR, &error, &elen) == 0 && error == 0;
            Finish(probes[which[k]], ok);
        }
    }
    for (DirectProbe& p : probes)
        if (p.fd >= 0) Finish(p, false);
}

}  // namespace

std::vector<int32_t> KestVPNLib::CheckLinesWithVPNName(const std::vector<GatewayLine>& lines, int overTime) {
    // 0 or a negative time-out (a typed non-number reads as 0) would wait for
    // as long as the system tries, minutes for a dead line.
    if (overTime <= 0) overTime = kDefaultOverTime;
    SetConnectOverTime(overTime);
    std::vector<int32_t> times(lines.size(), kNoConnectTime);
    const _PROXY_INFO proxy = m_piInfo;
    const bool viaProxy = proxy.nProxyType == kProxyTypeSocks5 || proxy.nProxyType == kProxyTypeHttps;

    std::vector<DirectProbe> direct(lines.size());
    std::vector<std::thread> tunnels;
    for (size_t i = 0; i < lines.size(); ++i) {
        // An IPv6 literal is dialled directly whatever proxy is set, as the logins do.
        if (viaProxy && !IsIpv6Literal(lines[i].vpnaddr)) {
            // The tunnel dialogue blocks; each proxied line gets its own thread.
            tunnels.emplace_back([&times, &lines, &proxy, i] { times[i] = ProbeThroughProxy(lines[i], proxy); });
        } else {
            StartDirect(lines[i], overTime, direct[i]);
        }
    }
    WaitDirect(direct);
    for (std::thread& t : tunnels) t.join();
    for (size_t i = 0; i < lines.size(); ++i)
        if (!viaProxy || IsIpv6Literal(lines[i].vpnaddr)) times[i] = direct[i].result;
    return times;
}
