// SPDX-License-Identifier: Apache-2.0
// Texts of the localization tables name their values with "%@", filled in
// order. Every front end fills them here.
#pragma once

#include <initializer_list>
#include <string>

namespace kest::common {

// Replaces the "%@" places of text by values, in order. A value is never
// searched for places itself; places without a value stay as they are, and
// values beyond the places are ignored.
inline std::string FillPlaceholders(std::string text, std::initializer_list<std::string> values) {
    size_t from = 0;
    for (const std::string& value : values) {
        const size_t at = text.find("%@", from);
        if (at == std::string::npos) break;
        text.replace(at, 2, value);
        from = at + value.size();
    }
    return text;
}

}  // namespace kest::common
