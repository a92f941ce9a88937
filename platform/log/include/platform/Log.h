// SPDX-License-Identifier: Apache-2.0
// The platform log: syslog/journal. Diagnostics stay off the user's terminal
// unless asked for: KEST_LOG_STDERR=1 (or kestvpn --verbose, which sets it)
// echoes every line to standard error as well. Free of Qt so that the gateway
// library can use it. Never pass a password, proxy password or session id to it.
#pragma once

#include <functional>
#include <string>

namespace kest::platform {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Test seam: every line is also handed to the sink while one is set.
void SetLogSink(std::function<void(const std::string&)> sink);

}  // namespace kest::platform
