// Base64 of the proxy credentials.
#include "gateway/Transport.h"

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

int32_t To64Frombits(char* output, const unsigned char* input, int32_t len) {
    char* out = output;
    int32_t i = 0;
    for (; len - i >= 3; i += 3) {
        *out++ = kAlphabet[input[i] >> 2];
        *out++ = kAlphabet[((input[i] & 0x03) << 4) | (input[i + 1] >> 4)];
        *out++ = kAlphabet[((input[i + 1] & 0x0f) << 2) | (input[i + 2] >> 6)];
        *out++ = kAlphabet[input[i + 2] & 0x3f];
    }
    if (len - i == 1) {
        *out++ = kAlphabet[input[i] >> 2];
        *out++ = kAlphabet[(input[i] & 0x03) << 4];
        *out++ = '=';
        *out++ = '=';
    } else if (len - i == 2) {
        *out++ = kAlphabet[input[i] >> 2];
        *out++ = kAlphabet[((input[i] & 0x03) << 4) | (input[i + 1] >> 4)];
        *out++ = kAlphabet[(input[i + 1] & 0x0f) << 2];
        *out++ = '=';
    }
    *out = '\0';
    return static_cast<int32_t>(out - output);
}
