// SPDX-License-Identifier: Apache-2.0
// Form encoding and Base64 of the library.
#include <cstdio>
#include <cstring>

#include "common/Base64.h"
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
    return static_cast<int32_t>(kest::common::Base64EncodeTo(output, input, static_cast<size_t>(len)));
}

int32_t To64Frombits(char* output, const unsigned char* input, int32_t len) {
    return Base64Encode(input, len, output);
}
