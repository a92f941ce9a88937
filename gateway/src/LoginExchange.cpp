// SPDX-License-Identifier: Apache-2.0
#include "LoginExchange.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/LeadingInteger.h"
#include "gateway/HttpExchange.h"
#include "gateway/ResultCodes.h"
#include "gateway/SessionExchanges.h"
#include "gateway/Transport.h"

namespace kest::gateway {

bool Format(char* buf, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf, size, format, args);
    va_end(args);
    return n >= 0 && static_cast<size_t>(n) < size;
}

void Encode(const char* text, char* out) {
    const char* in = OrEmpty(text);
    URLEncode(in, static_cast<int32_t>(strnlen(in, INT32_MAX)), out, static_cast<int32_t>(kEncodedSize));
}

bool EncodesWhole(const char* text) {
    size_t need = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(OrEmpty(text)); *p; ++p) {
        bool plain = (*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || *p == ' ';
        need += plain ? 1 : 3;
        if (need >= kEncodedSize) return false;
    }
    return true;
}

int32_t SendAndRead(GatewaySession* pSSL) {
    int32_t ret = SSLWriteRequest(pSSL);
    if (ret == 0) ret = ReadServerReturn(pSSL);
    if (ret != 0) ReleaseKestSSL(pSSL);
    return ret;
}

int32_t RecordChallenge(GatewaySession* pSSL) {
    const char* text = pSSL->ResponseBuf;
    if (CopyMarkerValue(text, "Challenge_state=", ";", pSSL->szChallengeState, sizeof(pSSL->szChallengeState)) == 0) {
        pSSL->bRadiusChallenge = 1;
        return 0;
    }
    pSSL->bSmsChallenge = 1;
    struct {
        const char* marker;
        char* field;
        size_t size;
    } cookies[] = {
        {"varnelsvaaa=", pSSL->szCookieAaa, sizeof(pSSL->szCookieAaa)},
        {"varnelsvbbb=", pSSL->szCookieBbb, sizeof(pSSL->szCookieBbb)},
        {"varnelsvccc=", pSSL->szCookieCcc, sizeof(pSSL->szCookieCcc)},
        {"varnelsvddd=", pSSL->szCookieDdd, sizeof(pSSL->szCookieDdd)},
    };
    for (const auto& c : cookies) {
        if (CopyMarkerValue(text, c.marker, ";", c.field, c.size) != 0) return kKestFailed;
    }
    return 0;
}

void RecordDynamicCodeCookies(GatewaySession* pSSL) {
    const char* text = pSSL->ResponseBuf;
    CopyMarkerValue(text, "varnelsvaaa=", ";", pSSL->szCookieAaa, sizeof(pSSL->szCookieAaa));
    CopyMarkerValue(text, "varnelsvbbb=", ";", pSSL->szCookieBbb, sizeof(pSSL->szCookieBbb));
    CopyMarkerValue(text, "varnelsvccc=", ";", pSSL->szCookieCcc, sizeof(pSSL->szCookieCcc));
    CopyMarkerValue(text, "varnelsvddd=", ";", pSSL->szCookieDdd, sizeof(pSSL->szCookieDdd));
    CopyMarkerValue(text, "varnelsvkkk=", ";", pSSL->szCookieKkk, sizeof(pSSL->szCookieKkk));
    CookieNumber(text, "varnelsveee=", &pSSL->nCookieEee);
    CookieNumber(text, "varnelsvfff=", &pSSL->nCookieFff);
}

int32_t FinishLogin(const char* host, uint16_t port, const char* deviceCode, GatewaySession* pSSL,
                    const _PROXY_INFO* proxy) {
    ReleaseKestSSL(pSSL);
    int32_t ret = GetOperationParam(host, port, pSSL, proxy);
    if (ret != 0) return ret;
    return SetSecCheck(host, port, deviceCode, pSSL, proxy);
}

int32_t FailLogin(const char* host, uint16_t port, GatewaySession* pSSL, const _PROXY_INFO* proxy) {
    CopyResultLine(pSSL);
    // A refusal that still issued a session must not leave it open at the gateway.
    if (CopyMarkerValue(pSSL->ResponseBuf, "kestafasfasfassession_id=", ";", pSSL->szSid, sizeof(pSSL->szSid)) == 0) {
        PostLogout(host, port, pSSL->szSid, proxy);
    }
    ReleaseKestSSL(pSSL);
    return kKestFailed;
}

namespace {
// Whether the answer carries "X-sv-ret: <value>"; refusals carry the code negated.
bool CarriesValue(const char* response, int32_t value) {
    char marker[32];
    snprintf(marker, sizeof(marker), "X-sv-ret: %d", static_cast<int>(value));
    return strstri(response, marker) != nullptr;
}
}  // namespace

LoginAnswer ClassifyLoginAnswer(const char* response) {
    LoginAnswer answer;
    answer.sessionExists = CarriesValue(response, -kGwSessionExists) && strstri(response, "sv_un=") != nullptr;
    answer.challenge = CarriesValue(response, -kGwChallenge);
    answer.dynamicCode = CarriesValue(response, -kGwDynamicCode) || CarriesValue(response, -kGwDynamicCodeToo);
    answer.accepted = CarriesValue(response, 0);
    return answer;
}

int32_t RecordLoginRefusal(GatewaySession* pSSL, const LoginAnswer& answer, bool offerTakeOver) {
    if (answer.sessionExists) {
        CopyMarkerValue(pSSL->ResponseBuf, "sv_un=", ";", pSSL->szSvUn, sizeof(pSSL->szSvUn));
        ReleaseKestSSL(pSSL);
        if (offerTakeOver) return kKestSessionExists;
    }
    if (answer.challenge && RecordChallenge(pSSL) != 0) {
        ReleaseKestSSL(pSSL);
        return kKestFailed;
    }
    if (answer.dynamicCode) RecordDynamicCodeCookies(pSSL);
    return kKestOk;
}

bool CookieNumber(const char* text, const char* marker, int32_t* value) {
    char digits[32];
    if (CopyMarkerValue(text, marker, ";", digits, sizeof(digits)) != 0) return false;
    *value = kest::common::LeadingInteger(digits);
    return true;
}

}  // namespace kest::gateway
