#include "config/LeadingInteger.h"

#include <limits>

namespace config {

namespace {
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Magnitude capped just above the 32-bit range, so long digit runs cannot overflow.
int64_t ParseLeading(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr int64_t kCap = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > kCap) value = kCap;
    }
    return negative ? -value : value;
}
}  // namespace

int32_t LeadingInteger(std::string_view text) {
    int64_t value = ParseLeading(text);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

uint16_t PortValue(std::string_view text) {
    int64_t value = ParseLeading(text);
    if (value < 0 || value > 65535) return 0;
    return static_cast<uint16_t>(value);
}

}  // namespace config
