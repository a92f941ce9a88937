// SPDX-License-Identifier: Apache-2.0
// Localization: the .strings parser, table lookup with English and key
// fallbacks, the language rule, and the shipped tables themselves: same keys in
// both languages, every key the code looks up present.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "TestSupport.h"
#include "platform/Bundle.h"
#include "platform/CredentialStore.h"
#include "platform/Localization.h"

using kest::platform::Localization;
using kest::platform::ParseStrings;
using testsupport::TempDir;
using Table = std::map<std::string, std::string>;

namespace {

const std::string kResources = std::string(KEST_SOURCE_DIR) + "/resources";

Table LoadShipped(const std::string& language) {
    Table table;
    std::string error;
    EXPECT_TRUE(ParseStrings(testsupport::ReadFile(kResources + "/" + language + ".lproj/Localizable.strings"),
                             &table, &error))
        << language << ": " << error;
    return table;
}

// Code with comments blanked out (string literals kept), so that examples in
// comments are not taken for look-ups.
std::string StripComments(const std::string& src) {
    std::string out = src;
    enum { Code, Str, Chr, Line, Block } state = Code;
    for (size_t i = 0; i < out.size(); ++i) {
        char c = out[i], next = i + 1 < out.size() ? out[i + 1] : '\0';
        switch (state) {
            case Code:
                if (c == '"') state = Str;
                else if (c == '\'') state = Chr;
                else if (c == '/' && next == '/') state = Line, out[i] = ' ';
                else if (c == '/' && next == '*') state = Block, out[i] = ' ', out[++i] = ' ';
                break;
            case Str:
            case Chr:
                if (c == '\\') ++i;
                else if ((state == Str && c == '"') || (state == Chr && c == '\'')) state = Code;
                break;
            case Line:
                if (c == '\n') state = Code;
                else out[i] = ' ';
                break;
            case Block:
                if (c == '*' && next == '/') state = Code, out[i] = ' ', out[++i] = ' ';
                else if (c != '\n') out[i] = ' ';
                break;
        }
    }
    return out;
}

struct Use {
    std::string key;
    bool format;  // LFormat: a %d pattern
    std::string where;
};

// Every L("key") and LFormat("key_%d", ...) in the source tree, and every
// <string extracomment="L">key</string> in a .ui file; tests and build
// folders left out.
std::vector<Use> KeysUsedInSources() {
    namespace fs = std::filesystem;
    const std::regex lookup(R"((?:^|[^A-Za-z0-9_])L\(\s*"((?:[^"\\]|\\.)*)\"\s*\))");
    const std::regex format(R"((?:^|[^A-Za-z0-9_])LFormat\(\s*"((?:[^"\\]|\\.)*)\"\s*,)");
    // Keyed("key", control) and KeyedTitle("key", window) look the key up too.
    const std::regex keyed(R"((?:^|[^A-Za-z0-9_])Keyed(?:Title)?\(\s*"((?:[^"\\]|\\.)*)\"\s*,)");
    const std::regex ui(R"re(<string\s+extracomment="L"\s*>([^<]*)</string>)re");
    std::vector<Use> uses;
    fs::path root(KEST_SOURCE_DIR);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().filename();
        if (it->is_directory()) {
            if (it.depth() == 0 && (name == "tests" || name.rfind("build", 0) == 0 || name[0] == '.'))
                it.disable_recursion_pending();
            continue;
        }
        std::string ext = it->path().extension();
        if (ext != ".cpp" && ext != ".h" && ext != ".ui") continue;
        std::string where = fs::relative(it->path(), root);
        std::string text = testsupport::ReadFile(it->path());
        if (ext == ".ui") {
            for (std::sregex_iterator m(text.begin(), text.end(), ui), end; m != end; ++m)
                uses.push_back({(*m)[1], false, where});
            continue;
        }
        text = StripComments(text);
        for (std::sregex_iterator m(text.begin(), text.end(), lookup), end; m != end; ++m)
            uses.push_back({(*m)[1], false, where});
        for (std::sregex_iterator m(text.begin(), text.end(), format), end; m != end; ++m)
            uses.push_back({(*m)[1], true, where});
        for (std::sregex_iterator m(text.begin(), text.end(), keyed), end; m != end; ++m)
            uses.push_back({(*m)[1], false, where});
    }
    return uses;
}

bool TableHasFormatKey(const Table& table, const std::string& pattern) {
    auto at = pattern.find("%d");
    if (at == std::string::npos) return table.count(pattern) > 0;
    std::string prefix = pattern.substr(0, at), suffix = pattern.substr(at + 2);
    for (const auto& [key, text] : table) {
        if (key.size() <= prefix.size() + suffix.size() || key.rfind(prefix, 0) != 0) continue;
        if (key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        std::string number = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
        if (number.find_first_not_of("0123456789") == std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST(ParseStrings, ReadsPairsCommentsAndEscapes) {
    struct Case {
        const char* name;
        std::string content;
        Table expected;
    } cases[] = {
        {"pairs and comments",
         "/* header\n   over lines */\n\"a\" = \"A\"; // trailing\n\n// line\n\"b\"=\"B\";/*x*/\"c\" /* mid */ = \"C\" ;",
         {{"a", "A"}, {"b", "B"}, {"c", "C"}}},
        {"escapes",
         R"("k" = "q\" b\\ n\n t\t r\r a\' \U00e9\u4E2D";)",
         {{"k", "q\" b\\ n\n t\t r\r a' \xC3\xA9\xE4\xB8\xAD"}}},
        {"surrogate pair", R"("key" = "\UD83D\UDD11";)", {{"key", "\xF0\x9F\x94\x91"}}},
        {"utf-8 text and byte order mark", "\xEF\xBB\xBF\"OK\" = \"确定\";", {{"OK", "确定"}}},
        {"comment markers inside texts", R"("url" = "https://x/*y*/ // z";)", {{"url", "https://x/*y*/ // z"}}},
        {"key on its own and bare words", "\"Line\";\nplain_key = plain.value;", {{"Line", "Line"}, {"plain_key", "plain.value"}}},
        {"later entry wins", "\"a\" = \"1\";\n\"a\" = \"2\";", {{"a", "2"}}},
        {"empty file", "  \n/* nothing */\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table out;
        std::string error;
        ASSERT_TRUE(ParseStrings(c.content, &out, &error)) << error;
        EXPECT_EQ(out, c.expected);
    }
}

TEST(ParseStrings, BrokenTablesNameTheLine) {
    struct Case {
        const char* name;
        std::string content;
        const char* error;
    } cases[] = {
        {"unterminated text", "\"a\" = \"A\";\n\"b\" = \"B;\n", "line 2: unterminated quoted text"},
        {"missing semicolon", "\"a\" = \"A\"\n\"b\" = \"B\";", "line 2: expected ';'"},
        {"missing equals", "\"a\" \"A\";", "line 1: expected '='"},
        {"unterminated comment", "\"a\" = \"A\";\n/* open", "unterminated comment"},
        {"short unicode escape", R"("a" = "\U12";)", "four hex digits"},
        {"lone high surrogate", R"("a" = "\UD83Dx";)", "surrogate"},
        {"lone low surrogate", R"("a" = "\UDD11";)", "surrogate"},
        {"utf-16 table", std::string("\xFF\xFE\"\0a\0\"\0", 8), "UTF-16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table out{{"kept", "yes"}};
        std::string error;
        EXPECT_FALSE(ParseStrings(c.content, &out, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(out, (Table{{"kept", "yes"}}));
    }
}

TEST(Localization, LooksUpTheLanguageThenEnglishThenTheKey) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("en.lproj"));
    std::filesystem::create_directories(dir.file("zh-Hans.lproj"));
    testsupport::WriteFile(dir.file("en.lproj/Localizable.strings"), "\"OK\" = \"OK\";\n\"Only_en\" = \"English\";");
    testsupport::WriteFile(dir.file("zh-Hans.lproj/Localizable.strings"), "\"OK\" = \"确定\";");

    Localization l;
    ASSERT_TRUE(l.load(dir.path(), "zh-Hans"));
    EXPECT_EQ(l.language(), "zh-Hans");
    EXPECT_EQ(l.text("OK"), "确定");
    EXPECT_EQ(l.text("Only_en"), "English");
    EXPECT_EQ(l.text("vpn_error_99999"), "vpn_error_99999");
    EXPECT_TRUE(l.contains("Only_en"));
    EXPECT_FALSE(l.contains("vpn_error_99999"));

    // A language without a table, or a broken table, keeps what was loaded.
    std::string error;
    EXPECT_FALSE(l.load(dir.path(), "fr", &error));
    EXPECT_NE(error.find("fr.lproj/Localizable.strings"), std::string::npos) << error;
    testsupport::WriteFile(dir.file("en.lproj/Localizable.strings"), "\"OK\" = \"broken");
    EXPECT_FALSE(l.load(dir.path(), "en", &error));
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    EXPECT_EQ(l.text("OK"), "确定");
}

TEST(Localization, LanguageComesFromTheLocale) {
    struct Case {
        const char* locale;
        const char* language;
    } cases[] = {
        {"zh_CN.UTF-8", "zh-Hans"}, {"zh_CN", "zh-Hans"}, {"zh_SG.GB2312", "zh-Hans"}, {"zh", "zh-Hans"},
        {"zh-Hans", "zh-Hans"},     {"zh_TW.UTF-8", "en"}, {"zh_HK", "en"},              {"en_US.UTF-8", "en"},
        {"de_DE@euro", "en"},       {"C", "en"},           {"POSIX", "en"},              {"", "en"},
        {"zhx_CN", "en"},
    };
    for (const auto& c : cases) EXPECT_EQ(Localization::languageForLocale(c.locale), c.language) << c.locale;

    // LC_ALL wins over LC_MESSAGES over LANG; empty ones do not count.
    struct Env {
        const char* all;
        const char* messages;
        const char* lang;
        const char* language;
    } envs[] = {
        {"", "", "zh_CN.UTF-8", "zh-Hans"},
        {"", "en_GB.UTF-8", "zh_CN.UTF-8", "en"},
        {"zh_CN.UTF-8", "en_GB.UTF-8", "en_US.UTF-8", "zh-Hans"},
        {"", "", "", "en"},
    };
    std::map<std::string, std::string> saved;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = getenv(name)) saved[name] = v;
    for (const auto& e : envs) {
        setenv("LC_ALL", e.all, 1);
        setenv("LC_MESSAGES", e.messages, 1);
        setenv("LANG", e.lang, 1);
        EXPECT_EQ(Localization::preferredLanguage(), e.language) << e.all << "|" << e.messages << "|" << e.lang;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (saved.count(name)) setenv(name, saved[name].c_str(), 1);
        else unsetenv(name);
    }
}

TEST(Localization, SharedTablesComeFromTheBundleAndFormatKeysTakeTheNumber) {
    ASSERT_TRUE(Localization::shared().load(std::string(KEST_BUNDLE_DIR) + "/Contents/Resources", "zh-Hans"));
    EXPECT_EQ(kest::platform::L("OK"), "确定");
    EXPECT_EQ(kest::platform::LFormat("vpn_error_%d", 40077), LoadShipped("zh-Hans")["vpn_error_40077"]);
    EXPECT_EQ(kest::platform::LFormat("vpn_work_status_%d", 6), "已连接");
    // Only %d is filled in; other conversions stay text and are never formatted.
    EXPECT_EQ(kest::platform::LFormat("odd_%s_%d", 3), "odd_%s_3");
    EXPECT_EQ(kest::platform::LFormat("no_number", 3), "no_number");
    ASSERT_TRUE(Localization::shared().load(std::string(KEST_BUNDLE_DIR) + "/Contents/Resources", "en"));
    EXPECT_EQ(kest::platform::L("vpn_work_status_6"), "Connected");
}

TEST(ShippedTables, BothLanguagesHoldTheSameKeysWithMatchingPlaceholders) {
    Table en = LoadShipped("en"), zh = LoadShipped("zh-Hans");
    std::set<std::string> enKeys, zhKeys;
    for (const auto& [k, v] : en) enKeys.insert(k);
    for (const auto& [k, v] : zh) zhKeys.insert(k);
    std::vector<std::string> onlyEn, onlyZh;
    std::set_difference(enKeys.begin(), enKeys.end(), zhKeys.begin(), zhKeys.end(), std::back_inserter(onlyEn));
    std::set_difference(zhKeys.begin(), zhKeys.end(), enKeys.begin(), enKeys.end(), std::back_inserter(onlyZh));
    EXPECT_TRUE(onlyEn.empty()) << "missing in zh-Hans: " << testing::PrintToString(onlyEn);
    EXPECT_TRUE(onlyZh.empty()) << "missing in en: " << testing::PrintToString(onlyZh);

    const std::regex placeholder(R"(%(?:@|d|s|ld|lu))");
    for (const auto& [key, text] : en) {
        EXPECT_FALSE(text.empty()) << key;
        EXPECT_FALSE(zh[key].empty()) << key;
        auto count = [&](const std::string& s) {
            return std::distance(std::sregex_iterator(s.begin(), s.end(), placeholder), std::sregex_iterator());
        };
        EXPECT_EQ(count(text), count(zh[key])) << key;
    }
    // The build copies the tables into the bundle unchanged.
    for (const char* language : {"en", "zh-Hans"}) {
        std::string rel = std::string("/") + language + ".lproj/Localizable.strings";
        EXPECT_EQ(testsupport::ReadFile(std::string(KEST_BUNDLE_DIR) + "/Contents/Resources" + rel),
                  testsupport::ReadFile(kResources + rel))
            << language;
    }
}

TEST(ShippedTables, HoldEveryResultCodeStatusAndTunnelType) {
    std::vector<std::string> keys = {"vpn_error_title", "Password_right_title", "OK", "Cancel"};
    // Result codes reach the error message by magnitude (-1 shares the key of 1).
    for (int code : {1, 2, 3, 4, 5, 6, 7, 8, 10, 100, 202, 203, 204, 205, 206, 207, 209, 249, 251, 255, 411, 420,
                     435, 40010, 40022, 40023, 40024, 40039, 40077, 40180, 40181, 50000})
        keys.push_back("vpn_error_" + std::to_string(code));
    for (int s = 0; s <= 6; ++s) keys.push_back("vpn_work_status_" + std::to_string(s));
    for (int t = 0; t <= 3; ++t) keys.push_back("vpn_tunnel_type_" + std::to_string(t));
    for (auto status : {kest::platform::CredentialStatus::NotFound, kest::platform::CredentialStatus::Refused,
                        kest::platform::CredentialStatus::Unavailable})
        keys.push_back(kest::platform::CredentialErrorKey(status));
    for (const char* language : {"en", "zh-Hans"}) {
        Table table = LoadShipped(language);
        for (const auto& key : keys) EXPECT_TRUE(table.count(key)) << language << ": " << key;
    }
}

TEST(ShippedTables, HoldEveryKeyTheCodeLooksUp) {
    Table en = LoadShipped("en"), zh = LoadShipped("zh-Hans");
    auto uses = KeysUsedInSources();
    EXPECT_FALSE(uses.empty());
    for (const auto& use : uses) {
        for (const auto* table : {&en, &zh}) {
            bool found = use.format ? TableHasFormatKey(*table, use.key) : table->count(use.key) > 0;
            EXPECT_TRUE(found) << (table == &en ? "en" : "zh-Hans") << " lacks \"" << use.key << "\" used in "
                               << use.where;
        }
    }
}

TEST(ShippedTables, KeyScanSeesLookupsButNotComments) {
    std::string code =
        "// L(\"in_comment\")\n"
        "auto a = kest::platform::L(\"real_key\"); /* L(\"in_block\") */\n"
        "auto b = LFormat(\"fmt_%d\", n); auto c = ShowL(\"other\"); auto d = L(variable);\n"
        "auto e = \"// not a comment\"; auto f = L(\"after_string\");\n";
    std::string stripped = StripComments(code);
    EXPECT_EQ(stripped.find("in_comment"), std::string::npos);
    EXPECT_EQ(stripped.find("in_block"), std::string::npos);
    EXPECT_NE(stripped.find("L(\"after_string\")"), std::string::npos);
}
