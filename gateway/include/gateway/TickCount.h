// SPDX-License-Identifier: Apache-2.0
// The tick counter of the line check: ticks of 1/60 second since an arbitrary
// start, from a monotonic clock so that a clock change never distorts a
// measured connect time. It wraps like the classic counter; take differences
// in unsigned arithmetic.
#pragma once

#include <cstdint>

uint32_t TickCount();
