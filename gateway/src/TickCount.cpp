// SPDX-License-Identifier: Apache-2.0
#include "gateway/TickCount.h"

#include <ctime>

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ticks = static_cast<uint64_t>(ts.tv_sec) * 60u +
                     static_cast<uint64_t>(ts.tv_nsec) * 60u / 1000000000u;
    return static_cast<uint32_t>(ticks);
}
