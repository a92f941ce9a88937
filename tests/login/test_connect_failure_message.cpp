// SPDX-License-Identifier: Apache-2.0
// Every cause of an unreachable gateway has its own text in both languages.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "login/ConnectFailureMessage.h"
#include "platform/Localization.h"

namespace {

using kest::gateway::ConnectFailure;

std::map<std::string, std::string> Table(const std::string& language) {
    const std::string path = std::string(KEST_APP_RESOURCES) + "/" + language + ".lproj/Localizable.strings";
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::map<std::string, std::string> table;
    std::string error;
    EXPECT_TRUE(kest::platform::ParseStrings(text.str(), &table, &error)) << path << ": " << error;
    return table;
}

TEST(ConnectFailureMessage, EachCauseHasItsOwnTextInBothLanguages) {
    const ConnectFailure causes[] = {ConnectFailure::None,        ConnectFailure::Unresolvable,
                                     ConnectFailure::Refused,     ConnectFailure::TimedOut,
                                     ConnectFailure::ProxyFailed, ConnectFailure::Untrusted,
                                     ConnectFailure::NameMismatch, ConnectFailure::WeakCrypto};
    EXPECT_STREQ(kest::login::ConnectFailureMessageKey(ConnectFailure::None), "IPaddress_error_title");
    for (const char* language : {"en", "zh-Hans"}) {
        const auto table = Table(language);
        std::set<std::string> texts;
        for (ConnectFailure cause : causes) {
            const std::string key = kest::login::ConnectFailureMessageKey(cause);
            ASSERT_TRUE(table.count(key)) << language << " lacks " << key;
            EXPECT_TRUE(texts.insert(table.at(key)).second) << language << ": " << key << " repeats another cause";
        }
    }
    // The untrusted-certificate text tells the user about the trust anchor.
    EXPECT_NE(Table("en").at("connect_error_untrusted").find("trust anchor"), std::string::npos);
}

}  // namespace
