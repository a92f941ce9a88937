// SPDX-License-Identifier: Apache-2.0
// Two network namespaces joined by a delay line: the client side (10.77.0.1)
// and the gateway side (10.77.0.2, "gateway.kest.test"). Needs root. The
// host name comes from a private copy of /etc/hosts visible only to this
// process and the programs it starts.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DelayLine.h"

namespace kest::bench {

constexpr const char* kClientAddress = "10.77.0.1";
constexpr const char* kGatewayAddress = "10.77.0.2";
constexpr const char* kGatewayName = "gateway.kest.test";   // a name the test certificate carries
// Behind the line but nobody there: the delay line drops their packets.
constexpr const char* kBlackHoleA = "10.77.0.8";
constexpr const char* kBlackHoleB = "10.77.0.9";

class BenchNetwork {
public:
    // Must run before the process starts any thread (it makes a private
    // mount namespace for the hosts file).
    static bool PrepareProcess(std::string* error);

    ~BenchNetwork();
    bool setUp(std::chrono::milliseconds oneWayDelay, std::string* error);
    // Moves the calling thread (and what it starts afterwards) to a side.
    bool enterClientSide();
    bool enterGatewaySide();
    // Runs a program on the client side; its standard output, or "" on failure.
    std::string runOnClientSide(const std::vector<std::string>& argv, int* exitCode = nullptr);

private:
    int clientNs_ = -1;
    int gatewayNs_ = -1;
    int clientTun_ = -1;
    int gatewayTun_ = -1;
    std::unique_ptr<DelayLine> line_;
};

// Runs argv in the network namespace nsFd (-1: the caller's); standard output.
std::string RunIn(int nsFd, const std::vector<std::string>& argv, int* exitCode = nullptr);

}  // namespace kest::bench
