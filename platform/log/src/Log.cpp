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
    if (EchoToStderr()) std::fprintf(stderr, "KestVPN: %s\n", line);

    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink) g_sink(line);
}

void SetLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = std::move(sink);
}

}  // namespace kest::platform
