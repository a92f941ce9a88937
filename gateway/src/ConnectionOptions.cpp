// SPDX-License-Identifier: Apache-2.0
#include "gateway/ConnectionOptions.h"

#include <mutex>

#include "ConnectionReuse.h"
#include "GatewayContexts.h"

namespace {

std::mutex g_optionsMutex;
GatewayConnectionOptions g_options;

}  // namespace

void SetGatewayConnectionOptions(const GatewayConnectionOptions& options) {
    std::lock_guard<std::mutex> lock(g_optionsMutex);
    g_options = options;
}

GatewayConnectionOptions GetGatewayConnectionOptions() {
    std::lock_guard<std::mutex> lock(g_optionsMutex);
    return g_options;
}

void ForgetGatewayConnections() {
    kest::gateway::DropParkedConnection();
    kest::gateway::ForgetGatewaySessions();
}
