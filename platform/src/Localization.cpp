// SPDX-License-Identifier: Apache-2.0
#include "platform/Localization.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Bundle.h"

namespace kest::platform {
namespace {

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class StringsParser {
public:
    explicit StringsParser(const std::string& text) : s_(text) {
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    }

    bool parse(std::map<std::string, std::string>* out, std::string* error) {
        std::map<std::string, std::string> table;
        for (;;) {
            if (!skipSpaceAndComments()) return fail(error, "unterminated comment");
            if (pos_ >= s_.size()) break;
            std::string key, value;
            if (!token(&key, error)) return false;
            if (!skipSpaceAndComments()) return fail(error, "unterminated comment");
            if (peek() == ';') {  // "key"; means the key is its own text
                ++pos_;
                table[key] = key;
                continue;
            }
            if (peek() != '=') return fail(error, "expected '=' after key \"" + key + "\"");
            ++pos_;
            if (!skipSpaceAndComments()) return fail(error, "unterminated comment");
            if (!token(&value, error)) return false;
            if (!skipSpaceAndComments()) return fail(error, "unterminated comment");
            if (peek() != ';') return fail(error, "expected ';' after the text of \"" + key + "\"");
            ++pos_;
            table[key] = std::move(value);  // a later entry wins, as on the platform
        }
        *out = std::move(table);
        return true;
    }

private:
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    bool fail(std::string* error, const std::string& what) const {
        size_t line = 1;
        for (size_t i = 0; i < pos_ && i < s_.size(); ++i) line += s_[i] == '\n';
        SetError(error, "line " + std::to_string(line) + ": " + what);
        return false;
    }

    // False only for a comment that never ends.
    bool skipSpaceAndComments() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
                size_t end = s_.find("*/", pos_ + 2);
                if (end == std::string::npos) return false;
                pos_ = end + 2;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
                size_t end = s_.find('\n', pos_);
                pos_ = end == std::string::npos ? s_.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    static bool IsBareChar(char c) {
        return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' || c == '$' || c == ':' ||
               c == '/';
    }

    // A quoted text, or a bare word of letters, digits and _.-$:/
    bool token(std::string* out, std::string* error) {
        if (peek() == '"') return quoted(out, error);
        size_t start = pos_;
        while (pos_ < s_.size() && IsBareChar(s_[pos_])) ++pos_;
        if (pos_ == start) return fail(error, "expected a quoted text");
        *out = s_.substr(start, pos_ - start);
        return true;
    }

    bool hex4(uint32_t* unit) {
        if (pos_ + 4 > s_.size()) return false;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_ + i];
            if (!isxdigit(static_cast<unsigned char>(c))) return false;
            v = v * 16 + static_cast<uint32_t>(isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10));
        }
        pos_ += 4;
        *unit = v;
        return true;
    }

    bool quoted(std::string* out, std::string* error) {
        size_t start = pos_;
        ++pos_;  // opening quote
        std::string text;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') {
                *out = std::move(text);
                return true;
            }
            if (c != '\\') {
                text += c;
                continue;
            }
            if (pos_ >= s_.size()) break;
            char e = s_[pos_++];
            switch (e) {
                case 'n': text += '\n'; break;
                case 't': text += '\t'; break;
                case 'r': text += '\r'; break;
                case '0': text += '\0'; break;
                case 'U':
                case 'u': {
                    uint32_t unit = 0;
                    if (!hex4(&unit)) return fail(error, "\\U needs four hex digits");
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        uint32_t low = 0;
                        size_t save = pos_;
                        if (pos_ + 2 <= s_.size() && s_[pos_] == '\\' && (s_[pos_ + 1] == 'U' || s_[pos_ + 1] == 'u')) {
                            pos_ += 2;
                            if (hex4(&low) && low >= 0xDC00 && low <= 0xDFFF) {
                                AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                                break;
                            }
                        }
                        pos_ = save;
                        return fail(error, "\\U high surrogate without its low half");
                    }
                    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(error, "\\U low surrogate alone");
                    AppendUtf8(text, unit);
                    break;
                }
                default: text += e; break;  // \" \\ \' and any other character stand for themselves
            }
        }
        pos_ = start;  // name the line where the text began
        return fail(error, "unterminated quoted text");
    }

    const std::string& s_;
    size_t pos_ = 0;
};

bool LoadTable(const std::string& path, std::map<std::string, std::string>* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SetError(error, "cannot read " + path);
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    std::string reason;
    if (!ParseStrings(content.str(), out, &reason)) {
        SetError(error, path + ": " + reason);
        return false;
    }
    return true;
}

std::string TablePath(const std::string& resourcesDir, const std::string& language, const std::string& table) {
    return resourcesDir + "/" + language + ".lproj/" + table + ".strings";
}

}  // namespace

bool ParseStrings(const std::string& content, std::map<std::string, std::string>* out, std::string* error) {
    if (content.size() >= 2 && ((content[0] == '\xFF' && content[1] == '\xFE') || (content[0] == '\xFE' && content[1] == '\xFF'))) {
        SetError(error, "line 1: UTF-16 tables are not read; save the table as UTF-8");
        return false;
    }
    return StringsParser(content).parse(out, error);
}

Localization& Localization::shared() {
    static Localization instance;
    return instance;
}

bool Localization::load(const std::string& resourcesDir, const std::string& language, std::string* error) {
    std::map<std::string, std::string> table, fallback;
    if (!LoadTable(TablePath(resourcesDir, language, tableName_), &table, error)) return false;
    if (language != "en") LoadTable(TablePath(resourcesDir, "en", tableName_), &fallback, nullptr);
    std::lock_guard lock(mutex_);
    table_ = std::move(table);
    fallback_ = std::move(fallback);
    language_ = language;
    loaded_ = true;
    return true;
}

void Localization::ensureLoaded() const {
    {
        std::lock_guard lock(mutex_);
        if (loaded_) return;
    }
    auto* self = const_cast<Localization*>(this);
    std::string resources = Bundle::main().resourcesPath();
    if (resources.empty() || !self->load(resources, preferredLanguage())) {
        if (resources.empty() || !self->load(resources, "en")) {
            std::lock_guard lock(mutex_);
            self->loaded_ = true;  // no tables: keys stand for themselves
        }
    }
}

std::string Localization::text(const std::string& key) const {
    ensureLoaded();
    std::lock_guard lock(mutex_);
    if (auto it = table_.find(key); it != table_.end()) return it->second;
    if (auto it = fallback_.find(key); it != fallback_.end()) return it->second;
    return key;
}

bool Localization::contains(const std::string& key) const {
    ensureLoaded();
    std::lock_guard lock(mutex_);
    return table_.count(key) || fallback_.count(key);
}

std::string Localization::language() const {
    ensureLoaded();
    std::lock_guard lock(mutex_);
    return language_;
}

std::string Localization::languageForLocale(const std::string& locale) {
    std::string l;
    for (char c : locale) {
        if (c == '.' || c == '@') break;
        l += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    if (l.rfind("zh", 0) != 0 || (l.size() > 2 && l[2] != '_' && l[2] != '-')) return "en";
    // Traditional-script regions have no table of their own; English serves.
    for (const char* traditional : {"hant", "_tw", "_hk", "_mo", "-tw", "-hk", "-mo"})
        if (l.find(traditional) != std::string::npos) return "en";
    return "zh-Hans";
}

std::string Localization::preferredLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(name);
        if (value && *value) return languageForLocale(value);
    }
    return "en";
}

std::string L(const std::string& key) { return Localization::shared().text(key); }

std::string LFormat(const char* keyFormat, int value) {
    // Only "%d" is replaced; the format never reaches printf.
    std::string format = keyFormat ? keyFormat : "";
    auto at = format.find("%d");
    if (at != std::string::npos) format.replace(at, 2, std::to_string(value));
    return L(format);
}

}  // namespace kest::platform
