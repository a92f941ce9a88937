// SPDX-License-Identifier: Apache-2.0
// Public face of the test gateway: start/stop and thread-safe accessors.
#include "testbed/gateway/TestGateway.h"

#include <thread>

#include "GatewayImpl.h"

namespace kest::testbed {

TestGateway::TestGateway(Scenario scenario) : impl_(std::make_unique<Impl>()) {
    impl_->state.scenario = std::move(scenario);
}

TestGateway::~TestGateway() { stop(); }

int TestGateway::start() { return impl_->start(); }
void TestGateway::stop() { impl_->stop(); }

uint16_t TestGateway::port() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->port;
}

std::string TestGateway::lastError() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->lastError;
}

Scenario TestGateway::scenario() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->state.scenario;
}

void TestGateway::setScenario(const Scenario& scenario) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->state.scenario = scenario;
}

void TestGateway::update(const std::function<void(Scenario&)>& edit) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    edit(impl_->state.scenario);
}

std::vector<RecordedRequest> TestGateway::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->requests;
}

std::vector<RecordedRequest> TestGateway::requestsTo(const std::string& path) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->requests)
        if (r.path == path) out.push_back(r);
    return out;
}

std::vector<RecordedRequest> TestGateway::requestsOn(uint64_t connection) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->requests)
        if (r.connection == connection) out.push_back(r);
    return out;
}

std::vector<ConnectionInfo> TestGateway::connections() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return std::vector<ConnectionInfo>(impl_->connections.begin() + static_cast<long>(impl_->connectionBase),
                                       impl_->connections.end());
}

size_t TestGateway::connectionCount() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->connections.size() - impl_->connectionBase;
}

size_t TestGateway::handshakeCount() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->handshakes;
}

size_t TestGateway::fullHandshakeCount() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->handshakes - impl_->resumedHandshakes;
}

size_t TestGateway::resumedHandshakeCount() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->resumedHandshakes;
}

size_t TestGateway::logoutCount() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->logouts;
}

void TestGateway::clearRecords() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->requests.clear();
    ++impl_->recordsGeneration;
    impl_->handshakes = 0;
    impl_->resumedHandshakes = 0;
    impl_->logouts = 0;
    // Connection numbers keep counting, so a connection still open stays
    // addressable; the entries before the base are no longer reported.
    impl_->connectionBase = impl_->connections.size();
}

std::vector<SessionInfo> TestGateway::sessions() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::vector<SessionInfo> out;
    for (const auto& id : impl_->state.sessionOrder) out.push_back(impl_->state.sessions.at(id));
    return out;
}

size_t TestGateway::liveSessionCount() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    size_t n = 0;
    for (const auto& [id, s] : impl_->state.sessions)
        if (s.live) ++n;
    return n;
}

bool TestGateway::isLiveSession(const std::string& sessionId) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->state.sessions.find(sessionId);
    return it != impl_->state.sessions.end() && it->second.live;
}

std::string TestGateway::sessionUser(const std::string& sessionId) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->state.sessions.find(sessionId);
    return it == impl_->state.sessions.end() ? std::string() : it->second.userName;
}

std::string TestGateway::lastDeviceCode() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->state.lastDeviceCode;
}

std::string TestGateway::lastGidCookie() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->state.lastGidCookie;
}

std::vector<uint8_t> TestGateway::lastGidImage() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->state.lastGidImage;
}

bool TestGateway::account(const std::string& userName, Account* out) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (const auto& a : impl_->state.scenario.accounts) {
        if (a.userName == userName) {
            if (out) *out = a;
            return true;
        }
    }
    return false;
}

bool TestGateway::waitUntil(const std::function<bool(const TestGateway&)>& predicate,
                            std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate(*this)) {
        if (std::chrono::steady_clock::now() >= deadline) return predicate(*this);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool TestGateway::waitForIdle(std::chrono::milliseconds timeout) const {
    return waitUntil(
        [](const TestGateway& g) {
            for (const auto& c : g.connections())
                if (!c.closed) return false;
            return true;
        },
        timeout);
}

void TestGateway::setRequestLogFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->requestLogPath = path;
}

}  // namespace kest::testbed
