// SPDX-License-Identifier: Apache-2.0
// "Reconnect automatically" and its give-up time in the settings store:
// on with five minutes where nothing is stored, what was saved after a
// restart, and anything out of range or of another type read as the default.
#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "config/store/ReconnectSetting.h"

using namespace kest::config;
using kest::platform::PlistValue;

class ReconnectSettingTest : public configtest::StoreFixture {};

TEST_F(ReconnectSettingTest, NewSettingsReconnectAndGiveUpAfterFiveMinutes) {
    ReconnectSetting s = ReadReconnectSetting(store());
    EXPECT_TRUE(s.automatically);
    EXPECT_EQ(s.giveUpMinutes, 5);
}

TEST_F(ReconnectSettingTest, SavedValuesSurviveARestart) {
    for (ReconnectSetting saved : {ReconnectSetting{false, 1}, ReconnectSetting{true, 60}, ReconnectSetting{true, 0}}) {
        ASSERT_TRUE(StoreReconnectSetting(store(), saved));
        reopen();
        ReconnectSetting read = ReadReconnectSetting(store());
        EXPECT_EQ(read.automatically, saved.automatically);
        EXPECT_EQ(read.giveUpMinutes, saved.giveUpMinutes);
    }
}

TEST_F(ReconnectSettingTest, OutOfRangeIsRefusedAndChangesNothing) {
    ASSERT_TRUE(StoreReconnectSetting(store(), ReconnectSetting{false, 10}));
    for (int32_t minutes : {-1, 61, 100000}) {
        StoreResult r = StoreReconnectSetting(store(), ReconnectSetting{true, minutes});
        EXPECT_FALSE(r.ok) << minutes;
        EXPECT_EQ(r.messageKey, kReconnectGiveUpRangeKey);
    }
    ReconnectSetting read = ReadReconnectSetting(store());
    EXPECT_FALSE(read.automatically);
    EXPECT_EQ(read.giveUpMinutes, 10);
}

TEST_F(ReconnectSettingTest, ValuesOfAnotherTypeOrOutOfRangeReadAsTheDefault) {
    const struct {
        PlistValue automatically;
        PlistValue minutes;
    } planted[] = {
        {PlistValue("NO"), PlistValue(int64_t{61})},
        {PlistValue(int64_t{0}), PlistValue(int64_t{-5})},
        {PlistValue(PlistValue::Array{}), PlistValue("10")},
    };
    for (const auto& p : planted) {
        ASSERT_TRUE(defaults().setObject(kReconnectAutomaticallyKey, p.automatically));
        ASSERT_TRUE(defaults().setObject(kReconnectGiveUpMinutesKey, p.minutes));
        ReconnectSetting read = ReadReconnectSetting(store());
        EXPECT_TRUE(read.automatically);
        EXPECT_EQ(read.giveUpMinutes, 5);
    }
}
