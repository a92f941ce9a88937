// SPDX-License-Identifier: Apache-2.0
// Settings as text for the report, every secret shown only as "(set)" or
// "(not set)".
#pragma once

#include <string>
#include <vector>

#include "platform/PlistValue.h"

namespace kest::diagnostics {

inline constexpr const char* kSecretSet = "(set)";
inline constexpr const char* kSecretNotSet = "(not set)";

// A key whose value is a secret: the known ones and any whose name speaks
// of a password, a pass phrase, a token or a session.
bool IsSecretKey(const std::string& key);

// "(set)" for a non-empty text (or any value that is not an empty string).
const char* Presence(const kest::platform::PlistValue& value);
inline const char* Presence(const std::string& text) { return text.empty() ? kSecretNotSet : kSecretSet; }

// One "key: value" line per leaf, nested values indented by two spaces;
// secret keys show their presence, data its length only.
void AppendValue(const std::string& key, const kest::platform::PlistValue& value, int depth,
                 std::vector<std::string>* lines);

}  // namespace kest::diagnostics
