// SPDX-License-Identifier: Apache-2.0
// Inside of TestGateway: the listener, one thread per connection, the
// records and the gateway state, all behind one lock.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "GatewayState.h"
#include "common/OpenSslPtr.h"
#include "common/UniqueFd.h"
#include "testbed/gateway/TestGateway.h"

namespace kest::testbed {

struct TestGateway::Impl {
    mutable std::mutex mu;   // state, records, counters, log path
    GatewayState state;
    std::vector<RecordedRequest> requests;
    uint64_t recordsGeneration = 0;            // bumped by clearRecords()
    std::vector<ConnectionInfo> connections;   // index = id - 1
    size_t connectionBase = 0;                 // entries before it were cleared
    size_t handshakes = 0;
    size_t resumedHandshakes = 0;
    size_t logouts = 0;
    std::string requestLogPath;
    std::string lastError;
    uint16_t port = 0;

    kest::common::SslCtxPtr ctx;
    kest::common::UniqueFd listenFd;
    std::atomic<bool> stopping{false};
    bool running = false;
    std::thread acceptThread;

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex workersMu;    // workers and open descriptors
    std::list<Worker> workers;
    std::set<int> openFds;

    int start();
    void stop();
    void acceptLoop();
    void serve(int fd, uint64_t id);
    void reapFinishedWorkers();
    // Connection sockets stay plain descriptors: stop() shuts down every one
    // in openFds, so each leaves the set and is closed under workersMu (a
    // number closed outside the lock could be reused before stop() gets to it).
    void closeFd(int fd);
};

}  // namespace kest::testbed
