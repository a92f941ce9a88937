// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "ArgParser.h"

using kest::cli::OptionKind;
using kest::cli::OptionDef;
using kest::cli::ParseArgs;
using kest::cli::ParsedArgs;

namespace {

const std::vector<OptionDef> kOptions = {{"--type", OptionKind::Value},
                                        {"--address", OptionKind::Values},
                                        {"--detach", OptionKind::Flag}};

ParsedArgs Parse(std::vector<std::string> args, bool expectOk = true, std::string* errorKey = nullptr,
                 std::string* bad = nullptr) {
    ParsedArgs p;
    std::string key, offending;
    EXPECT_EQ(ParseArgs(args, kOptions, &p, &key, &offending), expectOk);
    if (errorKey) *errorKey = key;
    if (bad) *bad = offending;
    return p;
}

TEST(ArgParser, AddressTakesEveryWordUpToTheNextOption) {
    ParsedArgs p = Parse({"add", "Home", "--address", "a:1", "b:2", "--type", "userItem", "--address", "c:3"});
    EXPECT_EQ(p.positionals, (std::vector<std::string>{"add", "Home"}));
    EXPECT_EQ(p.values("--address"), (std::vector<std::string>{"a:1", "b:2", "c:3"}));
    EXPECT_EQ(p.value("--type"), "userItem");
}

TEST(ArgParser, EmptyValueIsKeptAndDistinctFromAbsent) {
    ParsedArgs p = Parse({"--type", "", "--detach"});
    EXPECT_TRUE(p.has("--type"));
    EXPECT_EQ(p.value("--type", "fallback"), "");
    EXPECT_FALSE(p.has("--address"));
    EXPECT_EQ(p.value("--address", "fallback"), "fallback");
    EXPECT_TRUE(p.has("--detach"));
}

TEST(ArgParser, InlineValuesAndEndOfOptions) {
    ParsedArgs p = Parse({"--type=certItem", "--", "--detach", "-x"});
    EXPECT_EQ(p.value("--type"), "certItem");
    EXPECT_FALSE(p.has("--detach"));
    EXPECT_EQ(p.positionals, (std::vector<std::string>{"--detach", "-x"}));
}

TEST(ArgParser, HelpIsAcceptedAnywhere) {
    EXPECT_TRUE(Parse({"add", "--help"}).help);
    EXPECT_TRUE(Parse({"-h"}).help);
}

TEST(ArgParser, Refusals) {
    struct Case {
        std::vector<std::string> args;
        const char* key;
        const char* bad;
    } cases[] = {
        {{"--nope"}, "cli_error_unknown_option", "--nope"},
        {{"--type"}, "cli_error_missing_value", "--type"},
        {{"--address"}, "cli_error_missing_value", "--address"},
        {{"--detach=yes"}, "cli_error_flag_value", "--detach"},
    };
    for (const auto& c : cases) {
        std::string key, bad;
        Parse(c.args, false, &key, &bad);
        EXPECT_EQ(key, c.key) << c.args[0];
        EXPECT_EQ(bad, c.bad) << c.args[0];
    }
}

}  // namespace
