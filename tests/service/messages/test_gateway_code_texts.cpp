// SPDX-License-Identifier: Apache-2.0
// Every code the test gateway can refuse with reads as a sentence in both
// shipped languages: no bare "vpn_error_..." key reaches the user.
#include <gtest/gtest.h>

#include <string>

#include "platform/Localization.h"
#include "service/messages/Messages.h"
#include "testbed/gateway/TestGateway.h"

TEST(GatewayCodeTexts, EveryRefusalHasATextInBothLanguages) {
    for (const char* language : {"en", "zh-Hans"}) {
        SCOPED_TRACE(language);
        std::string error;
        ASSERT_TRUE(kest::platform::Localization::shared().load(KEST_APP_RESOURCES, language, &error)) << error;
        ASSERT_EQ(kest::platform::Localization::shared().language(), language);
        for (int code : kest::testbed::code::kAllRefusals) {
            std::string text = GetErrMsg(code);
            EXPECT_EQ(text.find("vpn_error"), std::string::npos) << code << ": " << text;
            EXPECT_FALSE(text.empty()) << code;
            // The code is named wherever the general text stands in.
            const std::string key = "vpn_error_" + std::to_string(-code);
            if (!kest::platform::Localization::shared().contains(key)) {
                EXPECT_NE(text.find(std::to_string(-code)), std::string::npos) << text;
            }
        }
    }
}
