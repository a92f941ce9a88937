// SPDX-License-Identifier: Apache-2.0
// Shared parts of the proxy stand-ins: a loopback listener with one thread
// per client connection, exact reads with a deadline, dialling a loopback
// target and relaying bytes both ways.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/UniqueFd.h"
#include "testbed/proxy/TestProxies.h"

namespace kest::testbed {

class ProxyServer {
public:
    using Handler = std::function<void(int fd, uint64_t connection)>;

    ~ProxyServer() { stop(); }
    int start(const std::string& address, uint16_t port, Handler handler, std::string* error);
    void stop();
    uint16_t port() const { return port_; }
    size_t connectionCount() const { return connections_; }
    const std::atomic<bool>& stopping() const { return stopping_; }

private:
    void acceptLoop();
    void reap();

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    Handler handler_;
    kest::common::UniqueFd listenFd_;
    uint16_t port_ = 0;
    bool running_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> connections_{0};
    std::thread acceptThread_;
    std::mutex mu_;
    std::list<Worker> workers_;
    // Client sockets stay plain descriptors: stop() shuts down every one in
    // openFds_, so each leaves the set and is closed under mu_.
    std::set<int> openFds_;
};

// What a proxy stand-in holds besides its protocol: the configuration, the
// records of the connections, the listener.
template <class Config>
struct ProxyState {
    mutable std::mutex mu;
    Config config;
    std::vector<ProxyRecord> records;
    std::string lastError;
    ProxyServer server;

    // A record for a new connection: its index, and the configuration it is
    // served with in *cfg (a later setConfig does not change it).
    size_t addRecord(uint64_t id, Config* cfg) {
        std::lock_guard<std::mutex> lock(mu);
        *cfg = config;
        ProxyRecord r;
        r.connection = id;
        records.push_back(r);
        return records.size() - 1;
    }
    void update(size_t index, const std::function<void(ProxyRecord&)>& edit) {
        std::lock_guard<std::mutex> lock(mu);
        edit(records[index]);
    }
};

// The protocols: each serves one client connection (HttpsProxy.cpp, Socks5Proxy.cpp).
template <>
struct TestProxy<HttpsProxyConfig>::Impl : ProxyState<HttpsProxyConfig> {
    void handle(int fd, uint64_t id);
};
template <>
struct TestProxy<Socks5ProxyConfig>::Impl : ProxyState<Socks5ProxyConfig> {
    void handle(int fd, uint64_t id);
};

// Reads exactly n bytes within ten seconds; false on close, error, time-out or stop.
bool ReadExact(int fd, void* buf, size_t n, const std::atomic<bool>& stopping);
// Reads until the blank line that ends an HTTP header block (at most max bytes).
bool ReadHeaderBlock(int fd, std::string* out, size_t max, const std::atomic<bool>& stopping);
bool SendAll(int fd, const void* buf, size_t n);
inline bool SendAll(int fd, const std::string& s) { return SendAll(fd, s.data(), s.size()); }

// Connects to host:port after applying the aliases; only loopback
// addresses are dialled. None on failure.
kest::common::UniqueFd DialLoopback(const std::string& host, uint16_t port, const HostAliases& aliases);

// Copies bytes both ways until both sides have closed or the server stops;
// counts reports the bytes moved in each direction as they go.
void Relay(int client, int target, const std::atomic<bool>& stopping,
           const std::function<void(size_t toTarget, size_t fromTarget)>& counts);

bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

}  // namespace kest::testbed
