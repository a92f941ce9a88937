// SPDX-License-Identifier: Apache-2.0
// Result codes as texts, and the three message alerts over scripted alerts.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "platform/Alerts.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "service/messages/Messages.h"

namespace {

// A small English table in a scratch Resources folder.
class MessagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/kest-messages-test.XXXXXX";
        resources_ = mkdtemp(pattern);
        std::filesystem::create_directories(resources_ + "/en.lproj");
        std::ofstream(resources_ + "/en.lproj/Localizable.strings")
            << "\"vpn_error_title\" = \"VPN error\";\n"
               "\"Password_right_title\" = \"Password changed\";\n"
               "\"vpn_error_20\" = \"Twenty\";\n"
               "\"vpn_error_40077\" = \"Session exists\";\n"
               "\"vpn_error_5\" = \"TLS failed\";\n"
               "\"vpn_error_unknown\" = \"Refused (code %d).\";\n"
               "\"Request_Refused_Title\" = \"Refused\";\n"
               "\"OK\" = \"Okay\";\n";
        std::string error;
        ASSERT_TRUE(kest::platform::Localization::shared().load(resources_, "en", &error)) << error;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(resources_); }

    void SetUp() override {
        kest::platform::SetCurrentAlerts(&alerts_);
        ERR_clear_error();
    }
    void TearDown() override { kest::platform::SetCurrentAlerts(nullptr); }

    static inline std::string resources_;
    kest::platform::ScriptedAlerts alerts_;
};

std::string OpenSslText(unsigned long code) {
    char buffer[256] = {};
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

}  // namespace

TEST_F(MessagesTest, CodesAreLookedUpByMagnitude) {
    EXPECT_EQ(GetErrMsg(20), "Twenty");
    EXPECT_EQ(GetErrMsg(-20), "Twenty");
    EXPECT_EQ(GetErrMsg(-40077), "Session exists");
    // No text of its own: the general text naming the code, never the key.
    EXPECT_EQ(GetErrMsg(12345), "Refused (code 12345).");
    EXPECT_EQ(GetErrMsg(-40002), "Refused (code 40002).");
    EXPECT_EQ(GetErrMsg(INT32_MIN), "Refused (code 2147483648).");
}

// OpenSSL's words are developer text: the user reads ours, the queue is
// emptied (into the log) so no stale entry names a later failure.
TEST_F(MessagesTest, TlsFailureShowsOurTextAndEmptiesTheQueue) {
    ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    unsigned long oldest = ERR_peek_error();
    ERR_raise(ERR_LIB_X509, X509_R_KEY_VALUES_MISMATCH);
    ASSERT_NE(oldest, 0ul);

    std::string text = GetErrMsg(5);
    EXPECT_EQ(text, "TLS failed(error:5)");
    EXPECT_EQ(text.find(OpenSslText(oldest)), std::string::npos);
    EXPECT_EQ(ERR_peek_error(), 0ul);
    EXPECT_EQ(GetErrMsg(5), "TLS failed(error:5)");
    // Only code 5 reads the queue.
    ERR_raise(ERR_LIB_X509, X509_R_KEY_VALUES_MISMATCH);
    EXPECT_EQ(GetErrMsg(-5), "TLS failed");
    EXPECT_NE(ERR_peek_error(), 0ul);
}

TEST_F(MessagesTest, VpnErrorAlert) {
    ShowVPNError(-5);
    auto requests = alerts_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].message, "VPN error");
    EXPECT_EQ(requests[0].informative, "TLS failed");
    EXPECT_EQ(requests[0].buttons, std::vector<std::string>{"Okay"});
    EXPECT_EQ(requests[0].kind, kest::platform::AlertKind::Error);
    EXPECT_FALSE(requests[0].modal);
}

// "Connection Error" heads only a failed connection; a refused request
// (a password rule, a session that exists elsewhere) says so.
TEST_F(MessagesTest, ErrorHeadingNamesWhatFailed) {
    const struct {
        int32_t code;
        const char* heading;
    } cases[] = {{-5, "VPN error"}, {-435, "VPN error"}, {261, "VPN error"}, {-20, "Refused"}, {-40077, "Refused"}};
    for (const auto& c : cases) {
        alerts_.clear();
        ShowVPNError(c.code);
        ASSERT_EQ(alerts_.requests().size(), 1u);
        EXPECT_EQ(alerts_.requests()[0].message, c.heading) << c.code;
    }
}

TEST_F(MessagesTest, InformationAlert) {
    ShowInformationMessage("Gateway unreachable");
    auto requests = alerts_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].message, "Gateway unreachable");
    EXPECT_EQ(requests[0].informative, "");
    EXPECT_EQ(requests[0].buttons, std::vector<std::string>{"Okay"});
    EXPECT_FALSE(requests[0].modal);
}

TEST_F(MessagesTest, PasswordChangedPostsChangePsdOncePerConfirmation) {
    int posts = 0;
    auto token = kest::platform::NotificationCenter::shared().addObserver("ChangePsd", [&](const std::any& object) {
        EXPECT_FALSE(object.has_value());
        ++posts;
    });
    alerts_.queueButton(0);
    ShowRightMessage();
    EXPECT_EQ(posts, 1);
    alerts_.queueButton(0);
    ShowRightMessage();
    EXPECT_EQ(posts, 2);
    alerts_.queueButton(-1);  // dismissed without its button
    ShowRightMessage();
    EXPECT_EQ(posts, 2);
    kest::platform::NotificationCenter::shared().removeObserver(token);

    auto requests = alerts_.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].message, "Password changed");
    EXPECT_EQ(requests[0].informative, "");
    EXPECT_EQ(requests[0].buttons, std::vector<std::string>{"Okay"});
    EXPECT_TRUE(requests[0].modal);
}
