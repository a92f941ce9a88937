// SPDX-License-Identifier: Apache-2.0
// The one Base64 of the code base (RFC 4648 alphabet, "=" padding): the proxy
// credentials, the device code, plist data and the older stored form of
// passwords all go through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kest::common {

inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters the encoding of len bytes takes, without the terminating zero.
constexpr size_t Base64EncodedLength(size_t len) { return 4 * ((len + 2) / 3); }

// Writes the encoding of len bytes and a terminating zero into out, which must
// hold Base64EncodedLength(len) + 1 characters. Returns the characters written.
inline size_t Base64EncodeTo(char* out, const uint8_t* data, size_t len) {
    char* o = out;
    size_t i = 0;
    for (; len - i >= 3; i += 3) {
        const uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        *o++ = kBase64Alphabet[(n >> 18) & 63];
        *o++ = kBase64Alphabet[(n >> 12) & 63];
        *o++ = kBase64Alphabet[(n >> 6) & 63];
        *o++ = kBase64Alphabet[n & 63];
    }
    if (len - i == 1) {
        const uint32_t n = uint32_t{data[i]} << 16;
        *o++ = kBase64Alphabet[(n >> 18) & 63];
        *o++ = kBase64Alphabet[(n >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (len - i == 2) {
        const uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        *o++ = kBase64Alphabet[(n >> 18) & 63];
        *o++ = kBase64Alphabet[(n >> 12) & 63];
        *o++ = kBase64Alphabet[(n >> 6) & 63];
        *o++ = '=';
    }
    *o = '\0';
    return static_cast<size_t>(o - out);
}

inline std::string Base64Encode(const uint8_t* data, size_t len) {
    if (data == nullptr || len == 0) return {};
    std::string out(Base64EncodedLength(len) + 1, '\0');
    out.resize(Base64EncodeTo(out.data(), data, len));
    return out;
}

inline std::string Base64Encode(std::string_view bytes) {
    return Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

namespace detail {
inline int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace detail

// Decodes text into out (at most outSize bytes; not terminated). CR, LF and
// blank are skipped; "=" counts as a zero value and marks padding; every
// complete group of four gives 3 bytes, 2 after one "=", 1 after two; the
// characters of an incomplete last group are ignored. Returns the bytes
// written, or -1 for a character outside the alphabet or output that would
// not fit (out may then hold a part).
inline ptrdiff_t Base64Decode(std::string_view text, uint8_t* out, size_t outSize) {
    if (out == nullptr && outSize != 0) return -1;
    size_t written = 0;
    uint32_t group = 0;
    int count = 0;
    int pads = 0;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == ' ') continue;
        int v = 0;
        if (c == '=') {
            ++pads;
        } else {
            v = detail::Base64Value(c);
            if (v < 0) return -1;
        }
        group = (group << 6) | static_cast<uint32_t>(v);
        if (++count < 4) continue;
        const size_t bytes = pads == 0 ? 3 : pads == 1 ? 2 : 1;
        if (bytes > outSize - written) return -1;
        const uint8_t decoded[3] = {static_cast<uint8_t>(group >> 16), static_cast<uint8_t>(group >> 8),
                                    static_cast<uint8_t>(group)};
        memcpy(out + written, decoded, bytes);
        written += bytes;
        group = 0;
        count = 0;
        pads = 0;
    }
    return static_cast<ptrdiff_t>(written);
}

}  // namespace kest::common
