// The status as one JSON object per line, for scripts and status bars.
#pragma once

#include <string>

#include "login/status/StatusFormat.h"

namespace kest::cli {

struct StatusContext {
    std::string gateway;  // "address:port", empty when unknown
    std::string profile;  // the profile of the last login, empty when unknown
};

// {"connected":true,"workStatus":6,"workStatusText":"...","virtualIPv4":"10.0.0.2",
//  "virtualMask":"255.255.255.0","virtualIPv6":"","virtualIPv6Prefix":"",
//  "connectedSeconds":12,"tunnelType":"...","bytesReceived":1,"bytesSent":2,
//  "gateway":"...","profile":"..."}
std::string StatusJson(const kest::login::StatusSnapshot& snapshot, const StatusContext& context);

// A JSON string literal, quotes included.
std::string JsonString(const std::string& text);

}  // namespace kest::cli
