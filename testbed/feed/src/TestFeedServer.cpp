// SPDX-License-Identifier: Apache-2.0
#include "testbed/feed/TestFeedServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "common/OpenSslPtr.h"
#include "testbed/net/Listener.h"

namespace kest::testbed {

struct TestFeedServer::Impl {
    common::SslCtxPtr ctx;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    uint16_t port = 0;
    std::string error;
    std::thread thread;
    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::map<std::string, FeedRoute> routes;
    std::vector<std::string> requests;
    int64_t bodySent = 0;
    bool released = false;

    void run();
    void serve(int fd);
    // Waits for d unless the server stops first; false when it stops.
    bool wait(std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lock(mutex);
        return !stopped.wait_for(lock, d, [this] { return stopping; });
    }
};

TestFeedServer::TestFeedServer(const std::string& certFile, const std::string& keyFile, uint16_t port)
    : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.ctx.reset(SSL_CTX_new(TLS_server_method()));
    if (!s.ctx || SSL_CTX_use_certificate_chain_file(s.ctx.get(), certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(s.ctx.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        s.error = "cannot load the server certificate " + certFile;
        return;
    }
    s.listenFd = ListenOn("127.0.0.1", port, &s.port, &s.error);
    if (s.listenFd < 0 || pipe(s.stopPipe) != 0) {
        if (s.error.empty()) s.error = "cannot make the stop pipe";
        return;
    }
    s.thread = std::thread([&s] { s.run(); });
}

TestFeedServer::~TestFeedServer() {
    Impl& s = *impl_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stopping = true;
    }
    s.stopped.notify_all();
    if (s.stopPipe[1] >= 0) (void)!write(s.stopPipe[1], "x", 1);
    if (s.thread.joinable()) s.thread.join();
    for (int fd : {s.listenFd, s.stopPipe[0], s.stopPipe[1]})
        if (fd >= 0) close(fd);
}

bool TestFeedServer::ok() const { return impl_->thread.joinable(); }
std::string TestFeedServer::error() const { return impl_->error; }
uint16_t TestFeedServer::port() const { return impl_->port; }
std::string TestFeedServer::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(impl_->port) + path;
}

void TestFeedServer::setRoute(const std::string& path, FeedRoute route) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->routes[path] = std::move(route);
}

std::vector<std::string> TestFeedServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

int64_t TestFeedServer::bodyBytesSent() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->bodySent;
}

void TestFeedServer::release() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->released = true;
    }
    impl_->stopped.notify_all();
}

void TestFeedServer::Impl::run() {
    while (true) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        serve(fd);
        close(fd);
    }
}

void TestFeedServer::Impl::serve(int fd) {
    common::SslPtr ssl(SSL_new(ctx.get()));
    if (!ssl) return;
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) {
        ERR_clear_error();  // an untrusting client hangs up here
        return;
    }
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
        int n = SSL_read(ssl.get(), buf, sizeof buf);
        if (n <= 0) return;
        head.append(buf, static_cast<size_t>(n));
    }
    std::string line = head.substr(0, head.find("\r\n"));
    size_t sp1 = line.find(' ');
    size_t sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    std::string target = sp1 == std::string::npos || sp2 == std::string::npos ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
    FeedRoute route;
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(target);
        auto it = routes.find(target.substr(0, target.find('?')));
        if (it == routes.end()) {
            route.status = 404;
            route.body = "not found";
        } else {
            route = it->second;
        }
    }
    if (route.delay.count() > 0 && !wait(route.delay)) return;
    const int64_t bodySize = route.patternBytes > 0 ? route.patternBytes : static_cast<int64_t>(route.body.size());
    std::string answer = "HTTP/1.1 " + std::to_string(route.status) + (route.status == 200 ? " OK" : " Other") + "\r\n";
    if (!route.location.empty()) answer += "Location: " + route.location + "\r\n";
    if (route.sendLength) answer += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    answer += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    auto sendAll = [&ssl](const char* data, size_t size) {
        while (size > 0) {
            int n = SSL_write(ssl.get(), data, static_cast<int>(std::min<size_t>(size, 16384)));
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    };
    if (!sendAll(answer.data(), answer.size())) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        bodySent = 0;
        released = false;
    }
    std::string chunk;
    for (int64_t sent = 0; sent < bodySize;) {
        int64_t end = std::min<int64_t>(bodySize, sent + 16384);
        if (route.holdAfter >= 0 && sent < route.holdAfter) end = std::min(end, route.holdAfter);
        if (route.holdAfter >= 0 && sent == route.holdAfter) {
            std::unique_lock<std::mutex> lock(mutex);
            stopped.wait(lock, [this] { return stopping || released; });
            if (stopping) return;
            end = std::min<int64_t>(bodySize, sent + 16384);
        }
        if (route.patternBytes > 0) {
            chunk.resize(static_cast<size_t>(end - sent));
            for (int64_t i = sent; i < end; ++i) chunk[static_cast<size_t>(i - sent)] = PatternByte(i);
        } else {
            chunk.assign(route.body, static_cast<size_t>(sent), static_cast<size_t>(end - sent));
        }
        if (!sendAll(chunk.data(), chunk.size())) return;
        sent = end;
        std::lock_guard<std::mutex> lock(mutex);
        bodySent = sent;
    }
    SSL_shutdown(ssl.get());
}

}  // namespace kest::testbed
