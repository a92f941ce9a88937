// SPDX-License-Identifier: Apache-2.0
// jotter: the maker's small logging library. LogPrint(level, format, ...) with
// level 2 as the error level. Lines go to syslog, and to standard error only
// when KEST_LOG_STDERR=1 is set (kestvpn --verbose sets it), never on their own
// to a user's terminal.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum { JOTTER_LEVEL_DEBUG = 0, JOTTER_LEVEL_INFO = 1, JOTTER_LEVEL_ERROR = 2 };

void LogPrint(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Test seam: every formatted line is also handed to the sink while one is set.
typedef void (*JotterSink)(int level, const char* line, void* context);
void JotterSetSink(JotterSink sink, void* context);

#ifdef __cplusplus
}
#endif
