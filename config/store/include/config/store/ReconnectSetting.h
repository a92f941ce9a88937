// SPDX-License-Identifier: Apache-2.0
// "Reconnect automatically" and its give-up time, two keys of the settings
// store. Settings without the keys (new ones, and those from before the
// setting existed) reconnect, giving up after five minutes.
#pragma once

#include <cstdint>

#include "config/store/StoreResult.h"

namespace kest::config {

class SettingsStore;

inline constexpr const char* kReconnectAutomaticallyKey = "ReconnectAutomatically";  // boolean
inline constexpr const char* kReconnectGiveUpMinutesKey = "ReconnectGiveUpMinutes";  // integer, 0 = never

inline constexpr int32_t kReconnectGiveUpDefault = 5;
inline constexpr int32_t kReconnectGiveUpLongest = 60;
inline constexpr int32_t kReconnectNeverGiveUp = 0;
// Message of a give-up time out of range.
inline constexpr const char* kReconnectGiveUpRangeKey = "Reconnect_GiveUpRange";

struct ReconnectSetting {
    bool automatically = true;
    int32_t giveUpMinutes = kReconnectGiveUpDefault;  // 1 to 60, or kReconnectNeverGiveUp
};

// A value out of range or of another type reads as the default.
ReconnectSetting ReadReconnectSetting(const SettingsStore& store);
StoreResult StoreReconnectSetting(SettingsStore& store, const ReconnectSetting& setting);
// 1 to 60 minutes, or never.
bool GiveUpMinutesAllowed(int64_t minutes);

}  // namespace kest::config
