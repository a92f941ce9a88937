// SPDX-License-Identifier: Apache-2.0
#include "ProxyServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "testbed/net/Listener.h"

namespace kest::testbed {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kReadDeadline = std::chrono::seconds(10);

bool IsLoopback(const sockaddr* sa) {
    if (sa->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) >> 24) == 127;
    if (sa->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&a);
    }
    return false;
}
}  // namespace

int ProxyServer::start(const std::string& address, uint16_t port, Handler handler, std::string* error) {
    if (running_) return 0;
    kest::common::UniqueFd listener(kest::testbed::ListenOn(address, port, &port_, error));
    if (!listener) return -1;
    listenFd_ = std::move(listener);
    handler_ = std::move(handler);
    stopping_ = false;
    running_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return 0;
}

void ProxyServer::stop() {
    if (!running_) return;
    stopping_ = true;
    shutdown(listenFd_.get(), SHUT_RDWR);   // wakes the accept loop at once
    if (acceptThread_.joinable()) acceptThread_.join();
    listenFd_.reset();
    std::list<Worker> all;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
        all.swap(workers_);
    }
    for (auto& w : all) w.thread.join();
    running_ = false;
}

void ProxyServer::reap() {
    std::list<Worker> finished;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (*it->done) finished.splice(finished.end(), workers_, it++);
            else ++it;
        }
    }
    for (auto& w : finished) w.thread.join();
}

void ProxyServer::acceptLoop() {
    // Peers that close early must not end the process with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stopping_) {
        pollfd p{listenFd_.get(), POLLIN, 0};
        int r = poll(&p, 1, 100);
        reap();
        if (r <= 0) continue;
        int fd = accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        uint64_t id = ++connections_;
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> lock(mu_);
        openFds_.insert(fd);
        workers_.push_back({std::thread([this, fd, id, done] {
                                handler_(fd, id);
                                {
                                    std::lock_guard<std::mutex> l(mu_);
                                    openFds_.erase(fd);
                                    close(fd);
                                }
                                *done = true;
                            }),
                            done});
    }
}

bool ReadExact(int fd, void* buf, size_t n, const std::atomic<bool>& stopping) {
    auto deadline = Clock::now() + kReadDeadline;
    size_t got = 0;
    while (got < n) {
        if (stopping || Clock::now() >= deadline) return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) continue;
        ssize_t k = recv(fd, static_cast<char*>(buf) + got, n - got, 0);
        if (k == 0) return false;
        if (k < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        got += static_cast<size_t>(k);
    }
    return true;
}

bool ReadHeaderBlock(int fd, std::string* out, size_t max, const std::atomic<bool>& stopping) {
    // One byte at a time, so nothing after the blank line is taken from the client.
    out->clear();
    char c;
    while (out->size() < max) {
        if (!ReadExact(fd, &c, 1, stopping)) return false;
        out->push_back(c);
        if (out->size() >= 4 && out->compare(out->size() - 4, 4, "\r\n\r\n") == 0) return true;
    }
    return false;
}

bool SendAll(int fd, const void* buf, size_t n) {
    size_t sent = 0;
    while (sent < n) {
        ssize_t k = send(fd, static_cast<const char*>(buf) + sent, n - sent, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        sent += static_cast<size_t>(k);
    }
    return true;
}

kest::common::UniqueFd DialLoopback(const std::string& host, uint16_t port, const HostAliases& aliases) {
    auto alias = aliases.find(host);
    std::string name = alias != aliases.end() ? alias->second : host;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return {};
    kest::common::UniqueFd fd;
    for (addrinfo* ai = res; ai && !fd; ai = ai->ai_next) {
        if (!IsLoopback(ai->ai_addr)) continue;   // a test never leaves the machine
        fd.reset(socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
        if (fd && connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) fd.reset();
    }
    freeaddrinfo(res);
    return fd;
}

void Relay(int client, int target, const std::atomic<bool>& stopping,
           const std::function<void(size_t, size_t)>& counts) {
    bool clientOpen = true, targetOpen = true;
    char buf[16384];
    while (!stopping && (clientOpen || targetOpen)) {
        pollfd p[2] = {{client, static_cast<short>(clientOpen ? POLLIN : 0), 0},
                       {target, static_cast<short>(targetOpen ? POLLIN : 0), 0}};
        int r = poll(p, 2, 100);
        if (r < 0 && errno != EINTR) return;
        if (r <= 0) continue;
        for (int side = 0; side < 2; ++side) {
            if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int from = side == 0 ? client : target;
            int to = side == 0 ? target : client;
            ssize_t n = recv(from, buf, sizeof buf, 0);
            if (n > 0) {
                if (!SendAll(to, buf, static_cast<size_t>(n))) return;
                counts(side == 0 ? static_cast<size_t>(n) : 0, side == 1 ? static_cast<size_t>(n) : 0);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // Pass the end on; the other direction may still carry bytes.
                shutdown(to, SHUT_WR);
                (side == 0 ? clientOpen : targetOpen) = false;
                if (n < 0) return;
            }
        }
    }
}

bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (!predicate()) {
        if (Clock::now() >= deadline) return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace kest::testbed
