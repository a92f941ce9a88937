// SPDX-License-Identifier: Apache-2.0
// A gateway that has gone silent: a TCP listener on loopback that accepts
// every connection and never sends a byte (nor closes), so every exchange
// with it runs into its time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace testsupport {

class SilentGateway {
public:
    SilentGateway();
    ~SilentGateway();
    SilentGateway(const SilentGateway&) = delete;
    SilentGateway& operator=(const SilentGateway&) = delete;

    bool listening() const { return listener_ >= 0; }
    uint16_t port() const { return port_; }
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }

private:
    void run();

    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace testsupport
