// SPDX-License-Identifier: Apache-2.0
#include "platform/UpdateSchedule.h"

#include <cmath>

namespace kest::platform {

double EffectiveCheckInterval(double configuredSeconds) {
    if (!(configuredSeconds >= kCheckIntervalFloorSeconds)) return kCheckIntervalFloorSeconds;  // NaN too
    if (configuredSeconds > kCheckIntervalCeilingSeconds) return kCheckIntervalCeilingSeconds;
    return configuredSeconds;
}

std::chrono::milliseconds DelayUntilNextCheck(std::optional<double> lastCheck, double now, double configuredSeconds) {
    const double interval = EffectiveCheckInterval(configuredSeconds);
    const double first = std::chrono::duration<double>(kFirstCheckDelay).count();
    double wait = first;
    if (lastCheck && std::isfinite(*lastCheck) && std::isfinite(now)) {
        double since = now - *lastCheck;
        if (since < 0) since = 0;
        wait = interval - since;
        if (wait < first) wait = first;
    }
    return std::chrono::milliseconds(static_cast<int64_t>(std::llround(wait * 1000.0)));
}

}  // namespace kest::platform
