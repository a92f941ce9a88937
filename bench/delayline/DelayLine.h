// SPDX-License-Identifier: Apache-2.0
// A user-space delay line between two TUN devices: every IPv4 packet read
// from one side is written to the other DELAY later. TCP passes end to end;
// packets for any address but the far end's are dropped, so every other
// address behind the line is a black hole.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace kest::bench {

class DelayLine {
public:
    // sideA/sideB: TUN descriptors (IFF_TUN, no packet information, non-blocking).
    // addrA/addrB: the IPv4 address (network order) of the host behind each side.
    DelayLine(int sideA, uint32_t addrA, int sideB, uint32_t addrB, std::chrono::milliseconds delay);
    ~DelayLine();
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    void start();
    void stop();
    uint64_t dropped() const { return dropped_.load(); }

private:
    void forward(int from, int to, uint32_t allowedDestination);

    int sideA_, sideB_;
    uint32_t addrA_, addrB_;
    std::chrono::milliseconds delay_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> dropped_{0};
    std::thread aToB_, bToA_;
};

}  // namespace kest::bench
