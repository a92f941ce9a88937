// SPDX-License-Identifier: Apache-2.0
#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <syslog.h>

namespace kest::platform {
namespace {

std::mutex g_sinkMutex;
std::function<void(const std::string&)> g_sink;

bool EchoToStderr() {
    const char* asked = std::getenv("KEST_LOG_STDERR");
    return asked != nullptr && std::strcmp(asked, "1") == 0;
}

}  // namespace

void Log(const char* format, ...) {
    char line[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);

    syslog(LOG_USER | LOG_NOTICE, "%s", line);
    if (EchoToStderr()) {
        // A line may quote a gateway or a file: no control character reaches the terminal.
        char shown[sizeof line];
        size_t i = 0;
        for (; line[i] != '\0'; ++i) shown[i] = (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == 0x7f) ? '?' : line[i];
        shown[i] = '\0';
        std::fprintf(stderr, "KestVPN: %s\n", shown);
    }

    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink) g_sink(line);
}

void SetLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = std::move(sink);
}

}  // namespace kest::platform
