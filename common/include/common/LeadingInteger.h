// SPDX-License-Identifier: Apache-2.0
// Numbers typed by the user (time-outs, ports) and numbers in gateway answers
// are read by their leading integer: optional white space, an optional sign,
// then decimal digits; 0 when there are none. "10s" reads as 10, "abc" as 0.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace kest::common {

namespace detail {
// Magnitude capped just above the 32-bit range, so long digit runs cannot overflow.
inline int64_t ParseLeading(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr int64_t kCap = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > kCap) value = kCap;
    }
    return negative ? -value : value;
}
}  // namespace detail

// The leading integer of text, clamped to the 32-bit range.
inline int32_t LeadingInteger(std::string_view text) {
    int64_t value = detail::ParseLeading(text);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// A port typed as text. Values outside 0..65535 give 0 (no port) instead of
// wrapping round to some other port.
inline uint16_t PortValue(std::string_view text) {
    int64_t value = detail::ParseLeading(text);
    if (value < 0 || value > 65535) return 0;
    return static_cast<uint16_t>(value);
}

}  // namespace kest::common
