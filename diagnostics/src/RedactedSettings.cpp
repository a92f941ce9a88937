// SPDX-License-Identifier: Apache-2.0
#include "RedactedSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kest::diagnostics {

using kest::platform::PlistValue;

bool IsSecretKey(const std::string& key) {
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* word : {"password", "passwd", "pwd", "psd", "pass", "secret", "token", "session", "sid", "cookie"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

const char* Presence(const PlistValue& value) {
    if (value.isNone()) return kSecretNotSet;
    if (const std::string* text = value.asString()) return text->empty() ? kSecretNotSet : kSecretSet;
    if (const PlistValue::Data* data = value.asData()) return data->empty() ? kSecretNotSet : kSecretSet;
    return kSecretSet;
}

namespace {

std::string Scalar(const PlistValue& value) {
    char buf[64];
    switch (value.type()) {
        case PlistValue::Type::None: return "(none)";
        case PlistValue::Type::Bool: return *value.asBool() ? "true" : "false";
        case PlistValue::Type::Integer: return std::to_string(*value.asInteger());
        case PlistValue::Type::Real:
            snprintf(buf, sizeof buf, "%g", *value.asReal());
            return buf;
        case PlistValue::Type::String: {
            // One line per value: line ends inside a text would read as fields of their own.
            std::string text = *value.asString();
            for (char& c : text)
                if (c == '\n' || c == '\r') c = ' ';
            return "\"" + text + "\"";
        }
        case PlistValue::Type::Data: return "<" + std::to_string(value.asData()->size()) + " bytes>";
        case PlistValue::Type::Date:
            snprintf(buf, sizeof buf, "<date %.0f>", *value.asDate());
            return buf;
        case PlistValue::Type::Array:
        case PlistValue::Type::Dict: break;
    }
    return {};
}

}  // namespace

void AppendValue(const std::string& key, const PlistValue& value, int depth, std::vector<std::string>* lines) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    if (IsSecretKey(key)) {
        lines->push_back(indent + key + ": " + Presence(value));
        return;
    }
    if (const PlistValue::Dict* dict = value.asDict()) {
        lines->push_back(indent + key + ":" + (dict->empty() ? " {}" : ""));
        for (const auto& [k, v] : *dict) AppendValue(k, v, depth + 1, lines);
        return;
    }
    if (const PlistValue::Array* array = value.asArray()) {
        lines->push_back(indent + key + ":" + (array->empty() ? " []" : ""));
        for (size_t i = 0; i < array->size(); ++i) AppendValue("[" + std::to_string(i) + "]", (*array)[i], depth + 1, lines);
        return;
    }
    lines->push_back(indent + key + ": " + Scalar(value));
}

}  // namespace kest::diagnostics
