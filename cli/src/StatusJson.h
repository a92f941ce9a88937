// SPDX-License-Identifier: Apache-2.0
// The status as one JSON object per line, for scripts and status bars.
#pragma once

#include <string>

#include "login/status/StatusFormat.h"

namespace kest::cli {

struct StatusContext {
    std::string gateway;  // "address:port", empty when unknown
    std::string profile;  // the profile of the last login, empty when unknown
};

// The fixed token of a work status: 0 "idle", 1 "disconnected", 2 "logged-in",
// 3 "connecting", 4 "negotiating", 5 "configuring", 6 "connected", any other
// "unknown". Never translated: scripts compare it.
const char* WorkStateToken(uint32_t workStatus);

// {"connected":true,"session":true,"serviceResponding":true,"workStatus":6,
//  "workState":"connected","workStatusText":"...","virtualIPv4":"10.0.0.2",
//  "virtualMask":"255.255.255.0","virtualIPv6":"","virtualIPv6Prefix":"",
//  "connectedSeconds":12,"tunnel":"udp","tunnelType":"...","bytesReceived":1,
//  "bytesSent":2,"gateway":"...","profile":"..."}
// "connected" only once the tunnel is up (work status 6); "session" from work
// status 2 on; the "...Text" and "tunnelType" fields are translated.
std::string StatusJson(const kest::login::StatusSnapshot& snapshot, const StatusContext& context);

// A JSON string literal, quotes included.
std::string JsonString(const std::string& text);

}  // namespace kest::cli
