// SPDX-License-Identifier: Apache-2.0
// Small text helpers for the gateway's HTTP side: case-insensitive search,
// form decoding, cookie and form-field lookup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kest::testbed {

bool EqualsNoCase(std::string_view a, std::string_view b);
// Position of needle in hay ignoring ASCII case, npos when absent or empty.
size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from = 0);

// "+" -> blank, "%XX" -> byte; a malformed "%" stays as it is.
std::string FormDecode(std::string_view text);

// "a=1&b=2" -> pairs, names and values form-decoded, in order.
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view text);

// "name=value; other=x;" -> pairs (blanks around items trimmed, no decoding).
std::vector<std::pair<std::string, std::string>> ParseCookies(std::string_view text);

// Leading decimal integer with optional sign; false when there is none or it overflows.
bool ParseDecimal(std::string_view text, long long* out);

}  // namespace kest::testbed
