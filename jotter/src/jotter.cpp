// SPDX-License-Identifier: Apache-2.0
#include "jotter/jotter.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <syslog.h>

namespace {

std::mutex g_sinkMutex;
JotterSink g_sink = nullptr;
void* g_sinkContext = nullptr;

bool EchoToStderr() {
    const char* asked = std::getenv("KEST_LOG_STDERR");
    return asked != nullptr && std::strcmp(asked, "1") == 0;
}

int SyslogPriority(int level) {
    if (level >= JOTTER_LEVEL_ERROR) return LOG_ERR;
    if (level == JOTTER_LEVEL_INFO) return LOG_INFO;
    return LOG_DEBUG;
}

}  // namespace

extern "C" void LogPrint(int level, const char* format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);

    syslog(LOG_USER | SyslogPriority(level), "%s", line);
    if (EchoToStderr()) std::fprintf(stderr, "jotter[%d]: %s\n", level, line);

    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink) g_sink(level, line, g_sinkContext);
}

extern "C" void JotterSetSink(JotterSink sink, void* context) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = sink;
    g_sinkContext = context;
}
