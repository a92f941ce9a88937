// SPDX-License-Identifier: Apache-2.0
#include "gateway/AccountOps.h"

#include <cstring>

#include "LoginExchange.h"
#include "common/BoundedCopy.h"
#include "common/LeadingInteger.h"
#include "gateway/HttpExchange.h"
#include "gateway/ResultCodes.h"
#include "gateway/Transport.h"
#include "common/WipeSecret.h"

using namespace kest::gateway;

namespace {

// Formats "<request line>Accept: */*\r\nReferer: ...\r\n<user agent>\r\nHost: ...\r\n" and
// the form part: content type, length, the one cookie and the body.
bool FormatAccountRequest(GatewaySession* pSSL, const char* requestLine, const char* host, const char* cookiePrefix,
                          const char* cookieValue, const char* body) {
    return Format(pSSL->RequestBuf, sizeof(pSSL->RequestBuf),
                  "%sAccept: */*\r\nReferer: https://%s/\r\n%s\r\nHost: %s\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n%s%s;\r\n\r\n%s",
                  requestLine, host, "User-Agent: qx-ios", host, static_cast<int>(strlen(body)), cookiePrefix,
                  cookieValue, body);
}

// The signed gateway code after "X-sv-ret: " (exact case) up to its line end.
// -1 when there is none; a result text without a number is a refusal too and
// must not read as success, so it also gives -1.
int32_t SignedGatewayCode(const char* text) {
    const char* mark = strstr(text, "X-sv-ret: ");
    if (mark == nullptr) return kKestFailed;
    char value[32];
    const char* start = mark + strlen("X-sv-ret: ");
    const char* end = strstr(start, "\r\n");
    kest::common::BoundedCopyN(value, sizeof(value), start, end ? static_cast<size_t>(end - start) : strlen(start));
    int32_t code = kest::common::LeadingInteger(value);
    return code != 0 ? code : kKestFailed;
}

// E-mail and phone changes share everything but the path, the field name and
// the cookie line's spacing.
int32_t ChangeContact(const char* host, uint16_t port, const char* requestLine, const char* field,
                      const char* cookiePrefix, const char* value, const char* sessionId, GatewaySession* pSSL,
                      const _PROXY_INFO* proxy) {
    int32_t ret = CreateSSLConnectEx(host, port, 0, nullptr, nullptr, pSSL, proxy);
    if (ret != 0) return ret;
    char encoded[kEncodedSize];
    Encode(value, encoded);
    char body[512];
    Format(body, sizeof(body), "%s=%s", field, encoded);
    if (!FormatAccountRequest(pSSL, requestLine, host, cookiePrefix, OrEmpty(sessionId), body) ||
        SendAndRead(pSSL) != 0) {
        ReleaseKestSSL(pSSL);
        return kKestFailed;
    }
    ret = EvaluateContactChangeAnswer(pSSL);
    ReleaseKestSSL(pSSL);
    return ret;
}

// The quoted value after marker (exact case), up to the next double quote or
// the end of its line. False when the marker is absent.
bool QuotedValue(const char* text, const char* marker, const char** start, size_t* length) {
    const char* mark = strstr(text, marker);
    if (mark == nullptr) return false;
    *start = mark + strlen(marker);
    size_t n = strcspn(*start, "\"\r\n");
    *length = n;
    return true;
}

}  // namespace

int32_t EvaluateGidAnswer(GatewaySession* pSSL) {
    CopyMarkerValue(pSSL->ResponseBuf, "cgid=", ";", pSSL->szCgid, sizeof(pSSL->szCgid));
    // The image is binary: take exactly the announced length after the header
    // block, and refuse one that does not fit the image field.
    int32_t length = GetContentLength(pSSL);
    const char* headerEnd = strstr(pSSL->ResponseBuf, "\r\n\r\n");
    pSSL->nGidImageLen = 0;
    if (headerEnd == nullptr || length <= 0 || static_cast<size_t>(length) > sizeof(pSSL->GidImage)) return kKestFailed;
    size_t offset = static_cast<size_t>(headerEnd - pSSL->ResponseBuf) + 4;
    if (offset + static_cast<size_t>(length) > sizeof(pSSL->ResponseBuf)) return kKestFailed;
    memcpy(pSSL->GidImage, pSSL->ResponseBuf + offset, static_cast<size_t>(length));
    pSSL->nGidImageLen = length;
    return 0;
}

int32_t EvaluatePasswordChangeAnswer(GatewaySession* pSSL) {
    const char* text = pSSL->ResponseBuf;
    if (strstri(text, "X-sv-ret: 0")) return 0;
    const char* mark = strstri(text, "X-sv-ret:");
    if (mark == nullptr) return kKestFailed;
    // The text after "X-sv-ret: ", also when the line ends right after the colon.
    const char* start = mark + strlen("X-sv-ret:");
    if (*start != '\0' && *start != '\r') ++start;
    const char* end = strstr(start, "\r\n");
    kest::common::BoundedCopyN(pSSL->szLastResult, sizeof(pSSL->szLastResult), start,
                       end ? static_cast<size_t>(end - start) : strlen(start));
    int32_t code = kest::common::LeadingInteger(pSSL->szLastResult);
    // The magnitude; the lowest int32 has none and is read as the highest.
    if (code < 0) code = code == INT32_MIN ? INT32_MAX : -code;
    // A refusal without a readable code must not come back as success.
    return code > 0 ? code : kKestFailed;
}

int32_t EvaluateForgetPasswdAnswer(const GatewaySession* pSSL, char* receiver) {
    const char* text = pSSL->ResponseBuf;
    if (!strstr(text, "X-sv-ret: 0")) return SignedGatewayCode(text);
    const char* start = nullptr;
    size_t length = 0;
    if (!QuotedValue(text, "Mail:\"", &start, &length)) return kKestFailed;
    // No usable e-mail address: the new password went to the phone. An answer
    // naming neither an address nor a number tells the user nothing, so it
    // fails like one without the markers.
    if (length < 2 && (!QuotedValue(text, "Phone:\"", &start, &length) || length == 0)) return kKestFailed;
    kest::common::BoundedCopyN(receiver, kPwdReceiverSize, start, length);
    return 0;
}

int32_t EvaluateContactChangeAnswer(const GatewaySession* pSSL) {
    return strstr(pSSL->ResponseBuf, "X-sv-ret: 0") ? 0 : SignedGatewayCode(pSSL->ResponseBuf);
}

int32_t GetServerGid(const char* host, uint16_t port, GatewaySession* pSSL, const _PROXY_INFO* proxy) {
    int32_t ret = CreateSSLConnectEx(host, port, 0, nullptr, nullptr, pSSL, proxy);
    if (ret != 0) return ret;
    if (!Format(pSSL->RequestBuf, sizeof(pSSL->RequestBuf), "GET /zent/login/gid HTTP/1.1\r\nAccept: */*\r\n%s\r\nHost: %s\r\n\r\n",
                "User-Agent: qx-ios", host)) {
        ReleaseKestSSL(pSSL);
        return kKestFailed;
    }
    ret = SendAndRead(pSSL);
    if (ret != 0) return ret;

    ret = EvaluateGidAnswer(pSSL);
    ReleaseKestSSL(pSSL);
    return ret;
}

int32_t ModifyPasswordFromZentServer(const char* host, uint16_t port, const char* userName, const char* oldPwd,
                                     const char* newPwd, const char* sessionId, GatewaySession* pSSL,
                                     const _PROXY_INFO* proxy) {
    int32_t ret = CreateSSLConnectEx(host, port, 0, nullptr, nullptr, pSSL, proxy);
    if (ret != 0) return ret;

    // A password the request cannot carry whole would be changed to a cut
    // text the user never typed; refuse such a change.
    bool whole = EncodesWhole(oldPwd) && EncodesWhole(newPwd) && (userName == nullptr || EncodesWhole(userName));
    char oldEnc[kEncodedSize];
    char newEnc[kEncodedSize];
    kest::common::WipeOnExit wipeOld(oldEnc, sizeof oldEnc);
    kest::common::WipeOnExit wipeNew(newEnc, sizeof newEnc);
    Encode(oldPwd, oldEnc);
    Encode(newPwd, newEnc);
    char body[512];
    kest::common::WipeOnExit wipeBody(body, sizeof body);
    if (userName != nullptr) {
        char user[kEncodedSize];
        Encode(userName, user);
        whole = Format(body, sizeof(body), "U=%s&P1=%s&P2=%s", user, oldEnc, newEnc) && whole;
    } else {
        whole = Format(body, sizeof(body), "P1=%s&P2=%s", oldEnc, newEnc) && whole;
    }
    if (!whole ||
        !FormatAccountRequest(pSSL, "POST /zent/chg_pwd HTTP/1.1\r\n", host,
                              "Cookie: kestafasfasfassession_id=",
                              OrEmpty(sessionId), body)) {
        ReleaseKestSSL(pSSL);
        return kKestFailed;
    }
    ret = SendAndRead(pSSL);
    if (ret != 0) return ret;

    ret = EvaluatePasswordChangeAnswer(pSSL);
    ReleaseKestSSL(pSSL);
    return ret;
}

int32_t ForgetPasswd(const char* host, uint16_t port, const char* userName, const char* cgid, const char* gid,
                     GatewaySession* pSSL, const _PROXY_INFO* proxy, char* receiver) {
    int32_t ret = CreateSSLConnectEx(host, port, 0, nullptr, nullptr, pSSL, proxy);
    if (ret != 0) return ret;
    char user[kEncodedSize];
    Encode(userName, user);
    char body[512];
    Format(body, sizeof(body), "U=%s&Gid=%s", user, OrEmpty(gid));
    if (!FormatAccountRequest(pSSL, "POST /zent/find_pswd HTTP/1.1\r\n", host,
                              "Cookie: cgid=",
                              OrEmpty(cgid), body) ||
        SendAndRead(pSSL) != 0) {
        ReleaseKestSSL(pSSL);
        return kKestFailed;
    }

    ret = EvaluateForgetPasswdAnswer(pSSL, receiver);
    ReleaseKestSSL(pSSL);
    return ret;
}

int32_t ModifyMail(const char* host, uint16_t port, const char* mail, const char* sessionId, GatewaySession* pSSL,
                   const _PROXY_INFO* proxy) {
    return ChangeContact(host, port, "POST /zent/chg_mail HTTP/1.1\r\n", "M",
                         "Cookie: kestafasfasfassession_id=",
                         mail, sessionId, pSSL, proxy);
}

int32_t ModifyPhone(const char* host, uint16_t port, const char* phone, const char* sessionId, GatewaySession* pSSL,
                    const _PROXY_INFO* proxy) {
    return ChangeContact(host, port, "POST /zent/chg_tel HTTP/1.1\r\n", "T",
                         "Cookie:kestafasfasfassession_id=",
                         phone, sessionId, pSSL, proxy);
}
