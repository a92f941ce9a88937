// Form encoding and Base64 of the library.
#include <cstdio>
#include <cstring>

#include "gateway/HttpExchange.h"
#include "gateway/Transport.h"

int32_t URLEncode(const char* input, int32_t inputLen, char* output, int32_t outputSize) {
    if (output == nullptr || outputSize <= 0) return 0;
    static const char kHex[] = "0123456789ABCDEF";
    int32_t o = 0;
    for (int32_t i = 0; input != nullptr && i < inputLen; ++i) {
        const unsigned char c = static_cast<unsigned char>(input[i]);
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ';
        if (plain) {
            if (o + 1 >= outputSize) break;
            output[o++] = c == ' ' ? '+' : static_cast<char>(c);
        } else {
            if (o + 3 >= outputSize) {
                output[o] = '\0';
                return 0;
            }
            output[o++] = '%';
            output[o++] = kHex[c >> 4];
            output[o++] = kHex[c & 0x0f];
        }
    }
    output[o] = '\0';
    return o;
}

int32_t Base64Encode(const unsigned char* input, int32_t len, char* output) {
    if (output == nullptr) return 0;
    if (input == nullptr || len <= 0) {
        output[0] = '\0';
        return 0;
    }
    return To64Frombits(output, input, len);
}

namespace {

int DecodeValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int32_t Decode(const char* text, unsigned char* output, size_t outputSize) {
    if (text == nullptr || output == nullptr) return -1;
    int32_t written = 0;
    unsigned int group = 0;
    int count = 0;
    int pads = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (c == '\r' || c == '\n' || c == ' ') continue;
        int v;
        if (c == '=') {
            v = 0;
            ++pads;
        } else {
            v = DecodeValue(c);
            if (v < 0) return -1;
        }
        group = (group << 6) | static_cast<unsigned int>(v);
        if (++count < 4) continue;
        const int bytes = pads == 0 ? 3 : pads == 1 ? 2 : 1;
        if (static_cast<size_t>(written) + static_cast<size_t>(bytes) > outputSize) return -1;
        const unsigned char decoded[3] = {static_cast<unsigned char>(group >> 16),
                                          static_cast<unsigned char>(group >> 8),
                                          static_cast<unsigned char>(group)};
        memcpy(output + written, decoded, static_cast<size_t>(bytes));
        written += bytes;
        group = 0;
        count = 0;
        pads = 0;
    }
    return written;
}

}  // namespace

int32_t Base64Decode(const char* text, unsigned char* output) {
    return Decode(text, output, static_cast<size_t>(-1));
}

int32_t Base64DecodeN(const char* text, unsigned char* output, size_t outputSize) {
    return Decode(text, output, outputSize);
}
