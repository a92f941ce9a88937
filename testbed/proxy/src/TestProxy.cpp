// SPDX-License-Identifier: Apache-2.0
// What the two proxy stand-ins share: start, stop and the accessors.
#include <mutex>

#include "ProxyServer.h"

namespace kest::testbed {

template <class Config>
TestProxy<Config>::TestProxy(Config config) : impl_(std::make_unique<Impl>()) {
    impl_->config = std::move(config);
}

template <class Config>
TestProxy<Config>::~TestProxy() {
    stop();
}

template <class Config>
int TestProxy<Config>::start() {
    Config cfg;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        cfg = impl_->config;
    }
    std::string error;
    int rc = impl_->server.start(cfg.bindAddress, cfg.port, [this](int fd, uint64_t id) { impl_->handle(fd, id); },
                                 &error);
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->lastError = error;
    return rc;
}

template <class Config>
void TestProxy<Config>::stop() {
    impl_->server.stop();
}

template <class Config>
uint16_t TestProxy<Config>::port() const {
    return impl_->server.port();
}

template <class Config>
std::string TestProxy<Config>::lastError() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->lastError;
}

template <class Config>
void TestProxy<Config>::setConfig(const Config& config) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->config = config;
}

template <class Config>
size_t TestProxy<Config>::connectionCount() const {
    return impl_->server.connectionCount();
}

template <class Config>
std::vector<ProxyRecord> TestProxy<Config>::records() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->records;
}

template <class Config>
bool TestProxy<Config>::waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const {
    return WaitFor(predicate, timeout);
}

template class TestProxy<HttpsProxyConfig>;
template class TestProxy<Socks5ProxyConfig>;

}  // namespace kest::testbed
