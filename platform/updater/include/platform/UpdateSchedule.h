// SPDX-License-Identifier: Apache-2.0
// When the next automatic update check is due. The interval is stored as the
// user typed it (seconds, any value); what the schedule uses is bounded: a
// value below the floor (0, negative, not a number) means the floor, a huge
// one means a year.
#pragma once

#include <chrono>
#include <optional>

namespace kest::platform {

inline constexpr double kCheckIntervalFloorSeconds = 3600;          // one hour
inline constexpr double kCheckIntervalCeilingSeconds = 365 * 86400;  // one year
inline constexpr double kDefaultCheckIntervalSeconds = 86400;       // one day
// A check due at start waits this long, so start-up is never slowed by it.
inline constexpr std::chrono::seconds kFirstCheckDelay{30};

double EffectiveCheckInterval(double configuredSeconds);

// Time from now until the next check. lastCheck and now are seconds on one
// clock (the wall clock); without a last check, or when one is due already,
// the check runs kFirstCheckDelay from now. A last check "in the future" (the
// clock was set back) counts as one made now.
std::chrono::milliseconds DelayUntilNextCheck(std::optional<double> lastCheck, double now, double configuredSeconds);

}  // namespace kest::platform
