#include "LegacySecret.h"

namespace config {

namespace {
int SextetOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::optional<std::string> DecodeLegacyBase64(const std::string& text) {
    std::string out;
    unsigned group = 0;
    int filled = 0;
    int padding = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == ' ') continue;
        int sextet;
        if (c == '=') {
            sextet = 0;
            ++padding;
        } else {
            sextet = SextetOf(c);
            if (sextet < 0) return std::nullopt;
        }
        group = (group << 6) | static_cast<unsigned>(sextet);
        if (++filled < 4) continue;
        int bytes = padding == 0 ? 3 : padding == 1 ? 2 : 1;
        out.push_back(static_cast<char>((group >> 16) & 0xFF));
        if (bytes > 1) out.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (bytes > 2) out.push_back(static_cast<char>(group & 0xFF));
        group = 0;
        filled = 0;
        padding = 0;
    }
    return out;
}

std::string DecodeLegacyPassword(const std::string& stored) {
    return DecodeLegacyBase64(stored).value_or(std::string());
}

}  // namespace config
