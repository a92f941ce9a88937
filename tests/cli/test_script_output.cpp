// SPDX-License-Identifier: Apache-2.0
// What scripts rely on: the exit status of a login attempt by its cause, the
// answers that confirm a question, and JSON that stays the same in every
// language.
#include <gtest/gtest.h>

#include "Commands.h"
#include "ExitStatus.h"
#include "JsonOutput.h"
#include "ProfileWords.h"
#include "StatusJson.h"
#include "TerminalAlerts.h"
#include "gateway/ResultCodes.h"

namespace {

using kest::gateway::ConnectFailure;
using kest::login::AttemptResult;
using Kind = AttemptResult::Kind;

TEST(ScriptOutput, LoginAttemptsExitByTheirCause) {
    struct Case {
        const char* what;
        Kind kind;
        int32_t code;
        ConnectFailure failure;
        int status;
    } cases[] = {
        {"connected", Kind::Connected, 0, ConnectFailure::None, 0},
        {"wrong password", Kind::Failed, 40002, ConnectFailure::None, 3},
        {"wrong verification code", Kind::Failed, 40041, ConnectFailure::None, 3},
        {"wrong graphic code", Kind::Failed, 40031, ConnectFailure::None, 3},
        {"client certificate refused", Kind::Failed, 40045, ConnectFailure::None, 3},
        {"wrong certificate password", Kind::Failed, kKestWrongCertPassword, ConnectFailure::None, 3},
        {"challenge left unanswered", Kind::Failed, kKestChallengeNeeded, ConnectFailure::None, 3},
        {"name does not resolve", Kind::Failed, kKestFailed, ConnectFailure::Unresolvable, 4},
        {"nothing on the port", Kind::Failed, kKestFailed, ConnectFailure::Refused, 4},
        {"no answer in time", Kind::Failed, kKestSslSyscall, ConnectFailure::TimedOut, 4},
        {"proxy failed", Kind::Failed, kKestFailed, ConnectFailure::ProxyFailed, 4},
        {"certificate not trusted", Kind::Failed, kKestFailed, ConnectFailure::Untrusted, 4},
        {"connection closed, cause unknown", Kind::Failed, kKestSslZeroReturn, ConnectFailure::None, 4},
        {"tunnel service did not start", Kind::Failed, 260, ConnectFailure::None, 5},
        {"shared memory busy", Kind::Failed, 209, ConnectFailure::None, 1},
        {"no login method", Kind::Failed, kKestParamQueryFailed, ConnectFailure::None, 1},
        {"password change demanded", Kind::PasswordChange, 40022, ConnectFailure::None, 1},
        {"graphic code cancelled", Kind::Cancelled, 0, ConnectFailure::None, 1},
    };
    for (const auto& c : cases) {
        AttemptResult r;
        r.kind = c.kind;
        r.code = c.code;
        r.connectFailure = c.failure;
        EXPECT_EQ(kest::cli::ExitStatusForAttempt(r), c.status) << c.what;
    }
}

TEST(ScriptOutput, OnlyYesConfirms) {
    const std::string chinese = "y|yes|是|是的";
    struct Case {
        const char* answer;
        bool yes;
    } cases[] = {{"y", true},  {"Y", true},      {"yes", true},  {" YES ", true}, {"是", true},
                 {"", false},  {"n", false},     {"no", false},  {"1", false},    {"ok", false},
                 {"ye", false}, {"yess", false}, {"否", false},  {"y es", false}};
    for (const auto& c : cases) EXPECT_EQ(kest::cli::IsYes(c.answer, chinese), c.yes) << "[" << c.answer << "]";
    EXPECT_FALSE(kest::cli::IsYes("是", "y|yes"));
}

TEST(ScriptOutput, WordsAndStoredTokensNameTheSameChoice) {
    struct Case {
        const char* typed;
        std::optional<std::string> type, method;
    } cases[] = {
        {"password", "userItem", std::nullopt}, {"certificate", "certItem", std::nullopt},
        {"both", "twoItem", std::nullopt},      {"userItem", "userItem", std::nullopt},
        {"single", std::nullopt, "singleItem"}, {"best", std::nullopt, "doubleItem"},
        {"backup", std::nullopt, "doubleCopyItem"}, {"doubleCopyItem", std::nullopt, "doubleCopyItem"},
        {"Password", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kest::cli::TypeTokenFor(c.typed), c.type) << c.typed;
        EXPECT_EQ(kest::cli::MethodTokenFor(c.typed), c.method) << c.typed;
    }
    EXPECT_STREQ(kest::cli::WordFor(kest::config::AuthType::Cert), "certificate");
    EXPECT_STREQ(kest::cli::WordFor(kest::config::LineMethod::DualBest), "best");
}

TEST(ScriptOutput, StatusJsonIsConnectedOnlyOnceTheTunnelIsUp) {
    struct Case {
        uint32_t workStatus;
        const char* connected;
        const char* session;
        const char* state;
    } cases[] = {
        {0, "false", "false", "idle"},        {1, "false", "false", "disconnected"},
        {2, "false", "true", "logged-in"},    {5, "false", "true", "configuring"},
        {6, "true", "true", "connected"},     {9, "false", "true", "unknown"},
    };
    for (const auto& c : cases) {
        kest::login::StatusSnapshot s;
        s.nWorkStatus = c.workStatus;
        const std::string json = kest::cli::StatusJson(s, {});
        EXPECT_NE(json.find(std::string("\"connected\":") + c.connected + ","), std::string::npos) << json;
        EXPECT_NE(json.find(std::string("\"session\":") + c.session + ","), std::string::npos) << json;
        EXPECT_NE(json.find(std::string("\"workState\":\"") + c.state + "\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"workStatus\":" + std::to_string(c.workStatus) + ","), std::string::npos) << json;
    }
}

TEST(ScriptOutput, JsonStringsCarryNoRawControlCharacters) {
    EXPECT_EQ(kest::cli::JsonString("a\x1b[2J\x7f\xc2\x9b\"\\é"), "\"a\\u001b[2J\\u007f\\u009b\\\"\\\\é\"");
    kest::cli::LineTime dead{"vpn.example", "8443", -1}, alive{"::1", "443", 6};
    EXPECT_EQ(kest::cli::LinesJson({alive, dead}),
              "{\"lines\":[{\"host\":\"::1\",\"port\":443,\"answered\":true,\"milliseconds\":100},"
              "{\"host\":\"vpn.example\",\"port\":8443,\"answered\":false,\"milliseconds\":null}]}");
}

}  // namespace
