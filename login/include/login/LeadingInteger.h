// Numbers typed by the user (time-outs, ports) are stored as typed text and
// read by the leading-integer rule: optional leading white space and sign, then
// decimal digits; 0 when there are none. Header-only so that the status texts
// and the command-line client share it without linking the engine.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace kest::login {

// Values beyond the int32_t range stick at its ends instead of wrapping.
inline int32_t LeadingInteger(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    const int64_t cap = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > cap) value = cap;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

// A port text as a 16-bit port number. A value outside 0..65535 reads as 0
// (refused by every gateway operation) rather than wrapping to another port.
inline uint16_t PortValue(const std::string& text) {
    int32_t value = LeadingInteger(text);
    if (value < 0 || value > 65535) return 0;
    return static_cast<uint16_t>(value);
}

}  // namespace kest::login
