// SPDX-License-Identifier: Apache-2.0
// Localized texts from ".strings" tables ("key" = "value";) kept per language
// in the bundle's Resources/<lang>.lproj/Localizable.strings. A key missing
// from the user's language falls back to English, then to the key itself.
//
// Code looks texts up only through L("key") and LFormat("key_%d", n) with a
// literal key, so the key-coverage test can find every key in both tables.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace kest::platform {

// Parses the content of a .strings file: "key" = "value"; pairs, /* */ and //
// comments, escapes \" \\ \n \t \r \' \0 and \UXXXX / \uXXXX (UTF-16 units,
// surrogate pairs joined). Answers false with the line of the first error.
bool ParseStrings(const std::string& content, std::map<std::string, std::string>* out, std::string* error);

class Localization {
public:
    // The texts of <tableName>.strings (a program's own table beside the
    // application's "Localizable"), loaded on first use like shared().
    explicit Localization(std::string tableName = "Localizable") : tableName_(std::move(tableName)) {}

    // The application's table, loaded on first use from the main bundle's
    // Resources in the user's language (English when that language has none).
    static Localization& shared();

    // Loads <resourcesDir>/<language>.lproj/<table>.strings, with
    // <resourcesDir>/en.lproj as fallback table. False (and the previous
    // tables kept) when the language's table cannot be read or parsed.
    bool load(const std::string& resourcesDir, const std::string& language, std::string* error = nullptr);

    // The text for key; the English text when the language lacks it; the key
    // itself when neither table has it.
    std::string text(const std::string& key) const;
    bool contains(const std::string& key) const;
    std::string language() const;

    // "zh-Hans" for a Chinese locale (zh_CN, zh_SG, zh_Hans...), else "en".
    // Looks at LC_ALL, then LC_MESSAGES, then LANG, as the C library does.
    static std::string preferredLanguage();
    // The same rule for one locale text such as "zh_CN.UTF-8".
    static std::string languageForLocale(const std::string& locale);

private:
    const std::string tableName_;
    mutable std::mutex mutex_;
    bool loaded_ = false;
    std::string language_;
    std::map<std::string, std::string> table_;
    std::map<std::string, std::string> fallback_;
    void ensureLoaded() const;
};

// Localization::shared().text(key).
std::string L(const std::string& key);
// The text for a key formed from keyFormat with one integer, e.g.
// LFormat("vpn_error_%d", 40077) looks up "vpn_error_40077".
std::string LFormat(const char* keyFormat, int value);

}  // namespace kest::platform
