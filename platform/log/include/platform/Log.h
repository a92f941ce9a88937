// The platform log (syslog/journal; standard error too when it is a terminal or
// KEST_LOG_STDERR=1). Free of Qt so that the gateway library can use it.
// Never pass a password, proxy password or session id to it.
#pragma once

#include <functional>
#include <string>

namespace kest::platform {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Test seam: every line is also handed to the sink while one is set.
void SetLogSink(std::function<void(const std::string&)> sink);

}  // namespace kest::platform
