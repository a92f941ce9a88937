// SPDX-License-Identifier: Apache-2.0
#include "config/store/ReconnectSetting.h"

#include "config/store/SettingsStore.h"

namespace kest::config {

bool GiveUpMinutesAllowed(int64_t minutes) {
    return minutes == kReconnectNeverGiveUp || (minutes >= 1 && minutes <= kReconnectGiveUpLongest);
}

ReconnectSetting ReadReconnectSetting(const SettingsStore& store) {
    ReconnectSetting setting;
    if (auto on = store.objectForKey(kReconnectAutomaticallyKey))
        if (auto flag = on->asBool()) setting.automatically = *flag;
    if (auto minutes = store.objectForKey(kReconnectGiveUpMinutesKey))
        if (auto value = minutes->asInteger(); value && GiveUpMinutesAllowed(*value))
            setting.giveUpMinutes = static_cast<int32_t>(*value);
    return setting;
}

StoreResult StoreReconnectSetting(SettingsStore& store, const ReconnectSetting& setting) {
    if (!GiveUpMinutesAllowed(setting.giveUpMinutes)) {
        return StoreResult::Failure(kReconnectGiveUpRangeKey, "give-up time out of range");
    }
    StoreResult r = store.setObject(kReconnectAutomaticallyKey, PlistValue(setting.automatically));
    if (!r) return r;
    return store.setObject(kReconnectGiveUpMinutesKey, PlistValue(static_cast<int64_t>(setting.giveUpMinutes)));
}

}  // namespace kest::config
