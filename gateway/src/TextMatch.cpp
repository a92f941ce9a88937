// SPDX-License-Identifier: Apache-2.0
// Finding markers and values in a gateway response.
#include <cctype>
#include <cstring>

#include "common/BoundedCopy.h"
#include "gateway/HttpExchange.h"
#include "gateway/ResultCodes.h"

const char* strstri(const char* text, const char* marker) {
    if (text == nullptr || marker == nullptr || marker[0] == '\0') return nullptr;
    const unsigned char first = static_cast<unsigned char>(tolower(static_cast<unsigned char>(marker[0])));
    for (const char* p = text; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(tolower(static_cast<unsigned char>(*p))) != first) continue;
        size_t i = 1;
        while (marker[i] != '\0' && p[i] != '\0' &&
               tolower(static_cast<unsigned char>(p[i])) == tolower(static_cast<unsigned char>(marker[i]))) {
            ++i;
        }
        if (marker[i] == '\0') return p;
        if (p[i] == '\0') return nullptr;  // the rest of the text is shorter than the marker
    }
    return nullptr;
}

char* strstri(char* text, const char* marker) {
    return const_cast<char*>(strstri(static_cast<const char*>(text), marker));
}

int32_t CopyMarkerValue(const char* text, const char* marker, const char* terminator, char* out,
                        size_t outSize) {
    const char* p = strstri(text, marker);
    if (p == nullptr) return kKestFailed;
    p += strlen(marker);
    // The value ends at its terminator; one whose terminator is missing on its
    // line runs to the end of the line.
    const char* lineEnd = strstr(p, "\r\n");
    if (lineEnd == nullptr) lineEnd = p + strlen(p);
    const char* end = (terminator != nullptr && terminator[0] != '\0') ? strstr(p, terminator) : nullptr;
    if (end == nullptr || end > lineEnd) end = lineEnd;
    kest::common::BoundedCopyN(out, outSize, p, static_cast<size_t>(end - p));
    return 0;
}

int32_t CopyResultLine(GatewaySession* pSSL) {
    if (pSSL == nullptr) return kKestFailed;
    const char* p = strstri(pSSL->ResponseBuf, "X-sv-ret");
    if (p == nullptr) return kKestFailed;
    const char* end = strstr(p, "\r\n");
    if (end == nullptr) end = p + strlen(p);
    kest::common::BoundedCopyN(pSSL->szLastResult, sizeof(pSSL->szLastResult), p, static_cast<size_t>(end - p));
    return 0;
}
