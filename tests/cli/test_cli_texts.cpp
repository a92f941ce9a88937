// SPDX-License-Identifier: Apache-2.0
// Every text key the command-line client looks up exists in the English and
// the Chinese tables, so no user ever reads a bare key.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "platform/Localization.h"

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::map<std::string, std::string> Table(const std::string& path) {
    std::map<std::string, std::string> table;
    std::string error;
    EXPECT_TRUE(kest::platform::ParseStrings(Read(path), &table, &error)) << path << ": " << error;
    return table;
}

// Keys named in the sources: arguments of the lookup and message helpers,
// the refusal keys the checks return, and every "cli_" literal.
std::set<std::string> KeysUsed() {
    std::set<std::string> keys;
    const std::regex patterns[] = {
        std::regex(R"re(\b(?:T|L|Fail)\("([^"]+)")re"),
        std::regex(R"re(UsageError\("[^"]*",\s*"([^"]+)")re"),
        std::regex(R"re(return "([A-Za-z_]+)";)re"),
        std::regex(R"re("(cli_[a-z_]+)")re"),
        // The shared input checks: their key constants and their refusals.
        std::regex(R"re(Key = "([A-Za-z_]+)")re"),
        std::regex(R"re(Refused\("([A-Za-z_]+)")re"),
    };
    for (const std::string folder : {KEST_CLI_SOURCES, KEST_CHECKS_SOURCES, KEST_CHECKS_HEADERS}) {
        DIR* dir = opendir(folder.c_str());
        EXPECT_NE(dir, nullptr) << folder;
        while (dirent* e = dir ? readdir(dir) : nullptr) {
            std::string name = e->d_name;
            bool source = name.size() > 4 && (name.substr(name.size() - 4) == ".cpp" || name.substr(name.size() - 2) == ".h");
            if (!source) continue;
            std::string text = Read(folder + "/" + name);
            for (const auto& re : patterns)
                for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) keys.insert((*it)[1]);
        }
        if (dir) closedir(dir);
    }
    return keys;
}

TEST(CliTexts, EveryKeyIsInBothLanguages) {
    std::set<std::string> keys = KeysUsed();
    ASSERT_GT(keys.size(), 40u) << "the key scan found too little; the patterns no longer match the sources";
    for (const char* lang : {"en", "zh-Hans"}) {
        auto cli = Table(std::string(KEST_CLI_RESOURCES) + "/" + lang + ".lproj/Cli.strings");
        auto app = Table(std::string(KEST_APP_RESOURCES) + "/" + lang + ".lproj/Localizable.strings");
        for (const auto& key : keys)
            EXPECT_TRUE(cli.count(key) || app.count(key)) << lang << " lacks " << key;
    }
}

}  // namespace
