// SPDX-License-Identifier: Apache-2.0
#include "gateway/CertLogin.h"

#include <cstring>

#include "LoginExchange.h"
#include "gateway/HttpExchange.h"
#include "gateway/ResultCodes.h"
#include "gateway/Transport.h"
#include "common/WipeSecret.h"

using namespace kest::gateway;

namespace {

// "X-sv-ret: 0" of a certificate login: the session id and the fingerprint,
// then the follow-up exchanges.
int32_t AcceptCertLogin(const char* host, uint16_t port, const char* deviceCode, GatewaySession* pSSL,
                        const _PROXY_INFO* proxy) {
    const char* text = pSSL->ResponseBuf;
    CopyMarkerValue(text, "kestafasfasfassession_id=", ";", pSSL->szSid, sizeof(pSSL->szSid));
    CopyMarkerValue(text, "fingerprint=", ";", pSSL->szFingerprint, sizeof(pSSL->szFingerprint));
    return FinishLogin(host, port, deviceCode, pSSL, proxy);
}

bool FormatCertRequest(GatewaySession* pSSL, const char* host, uint8_t bKickUser, const char* challenge) {
    const char* requestLine =
        bKickUser ? "POST /zent/login/cert_r HTTP/1.1\r\n" : "POST /zent/login/cert HTTP/1.1\r\n";
    char takeOverCookie[512] = "";
    if (bKickUser) Format(takeOverCookie, sizeof(takeOverCookie), "sv_un=%s;", pSSL->szSvUn);

    if (!Given(challenge)) {
        return Format(pSSL->RequestBuf, sizeof(pSSL->RequestBuf),
                      "%sContent-Type: application/x-www-form-urlencoded\r\nReferer: https://%s/\r\n%s\r\nHost: "
                      "%s\r\nCookie: varnelsvuilanguage=chinese; login_err_num=0;varnelsvportalstyle=style1; %s "
                      "varnelsvportalname=default;\r\n\r\n",
                      requestLine, host, "User-Agent: qx-ios", host, takeOverCookie);
    }

    // A certificate login knows no RADIUS form: the answer goes in the SMS
    // form after an SMS challenge, else in the dynamic-code form.
    char body[512] = "";
    char cookies[2048] = "";
    if (pSSL->bSmsChallenge) {
        Format(body, sizeof(body), "SMS=%s&SMS_TIME=30", challenge);
        Format(cookies, sizeof(cookies), "varnelsvaaa=%s; varnelsvbbb=%s; varnelsvccc=%s; varnelsvddd=%s; ",
               pSSL->szCookieAaa, pSSL->szCookieBbb, pSSL->szCookieCcc, pSSL->szCookieDdd);
    } else {
        Format(body, sizeof(body), "QYWXDP=%s&QYWXTIME=25", challenge);
        Format(cookies, sizeof(cookies),
               "varnelsvaaa=%s; varnelsvbbb=%s; varnelsvccc=%s; varnelsvkkk=%s; varnelsvddd=%s; "
               "varnelsveee=%d; varnelsvfff=%d; sv_un=%s;",
               pSSL->szCookieAaa, pSSL->szCookieBbb, pSSL->szCookieCcc, pSSL->szCookieKkk, pSSL->szCookieDdd,
               pSSL->nCookieEee, pSSL->nCookieFff, bKickUser ? pSSL->szSvUn : "");
    }
    return Format(pSSL->RequestBuf, sizeof(pSSL->RequestBuf),
                  "%sContent-Type: application/x-www-form-urlencoded\r\nReferer: https://%s/\r\n%s\r\nHost: "
                  "%s\r\nContent-Length: %d\r\nConnection: Keep-Alive\r\nCookie: "
                  "varnelsvportallogodir=default;varnelsvuilanguage=chinese; "
                  "varnelsvportalstyle=style1;varnelsvportalname=default; %s login_err_num=0;\r\n\r\n%s\r\n\r\n",
                  requestLine, host, "User-Agent: qx-ios", host, static_cast<int>(strlen(body)), cookies, body);
}

bool FormatTwoFactorRequest(GatewaySession* pSSL, const char* host, const char* userName, const char* password,
                            uint8_t bKickUser, const char* challenge) {
    char pwd[kEncodedSize];
    kest::common::WipeOnExit wipePwd(pwd, sizeof pwd);
    char user[kEncodedSize] = "";
    Encode(password, pwd);
    const bool named = Given(userName);
    if (named) Encode(userName, user);

    const char* path = bKickUser ? "/zent/login/twofactor_r" : "/zent/login/twofactor";
    char requestLine[256];
    kest::common::WipeOnExit wipeLine(requestLine, sizeof requestLine);
    bool fits = named ? Format(requestLine, sizeof(requestLine), "GET %s?U=%s&P=%s HTTP/1.1\r\nAccept: */*\r\n",
                               path, user, pwd)
                      : Format(requestLine, sizeof(requestLine), "GET %s?P=%s HTTP/1.1\r\nAccept: */*\r\n", path, pwd);
    // A cut request line would lose its protocol and line end; refuse instead.
    if (!fits) return false;
    char takeOverCookie[512] = "";
    if (bKickUser) Format(takeOverCookie, sizeof(takeOverCookie), "sv_un=%s;", pSSL->szSvUn);

    if (Given(challenge)) {
        char body[512];
        Format(body, sizeof(body), "Challenge=%s", challenge);
        return Format(pSSL->RequestBuf, sizeof(pSSL->RequestBuf),
                      "%sContent-Type: application/x-www-form-urlencoded\r\nReferer: https://%s/\r\n%s\r\nHost: "
                      "%s\r\nContent-Length: %d\r\nConnection: Keep-Alive\r\nCookie: varnelsvuilanguage=chinese; "
                      "login_err_num=0;varnelsvportalstyle=style1; %s varnelsvportalname=default;\r\n\r\n%s\r\n\r\n",
                      requestLine, host, "User-Agent: qx-ios", host, static_cast<int>(strlen(body)), takeOverCookie,
                      body);
    }
    return Format(pSSL->RequestBuf, sizeof(pSSL->RequestBuf),
                  "%sContent-Type: application/x-www-form-urlencoded\r\nReferer: https://%s/\r\n%s\r\nHost: "
                  "%s\r\nCookie: varnelsvuilanguage=chinese; login_err_num=0;varnelsvportalstyle=style1; %s "
                  "varnelsvportalname=default;\r\n\r\n",
                  requestLine, host, "User-Agent: qx-ios", host, takeOverCookie);
}

const char* PathOrNone(const char* certPath) { return Given(certPath) ? certPath : nullptr; }

}  // namespace

int32_t HandshakeWithZentServer_ByCert(const char* host, uint16_t port, const char* certPath,
                                       const char* certPassword, const char* deviceCode, uint8_t bKickUser,
                                       const char* challenge, GatewaySession* pSSL, const _PROXY_INFO* proxy) {
    int32_t ret = CreateSSLConnectEx(host, port, 1, PathOrNone(certPath), certPassword, pSSL, proxy);
    if (ret != 0) return ret;
    if (!FormatCertRequest(pSSL, host, bKickUser, challenge)) {
        ReleaseKestSSL(pSSL);
        return kKestFailed;
    }
    ret = SendAndRead(pSSL);
    if (ret != 0) return ret;

    const LoginAnswer answer = ClassifyLoginAnswer(pSSL->ResponseBuf);
    ret = RecordLoginRefusal(pSSL, answer, true);
    if (ret != kKestOk) return ret;
    if (answer.accepted) return AcceptCertLogin(host, port, deviceCode, pSSL, proxy);
    return FailLogin(host, port, pSSL, proxy);
}

int32_t HandshakeWithZentServer_ByPasswdAndCert(const char* host, uint16_t port, const char* userName,
                                                const char* password, const char* certPath,
                                                const char* certPassword, const char* deviceCode,
                                                uint8_t bKickUser, const char* challenge, GatewaySession* pSSL,
                                                const _PROXY_INFO* proxy) {
    int32_t ret = CreateSSLConnectEx(host, port, 1, PathOrNone(certPath), certPassword, pSSL, proxy);
    if (ret != 0) return ret;
    if (!FormatTwoFactorRequest(pSSL, host, userName, password, bKickUser, challenge)) {
        ReleaseKestSSL(pSSL);
        return kKestFailed;
    }
    ret = SendAndRead(pSSL);
    if (ret != 0) return ret;

    // The two-factor login knows no take-over and no dynamic code: only a
    // challenge is recorded.
    LoginAnswer answer = ClassifyLoginAnswer(pSSL->ResponseBuf);
    answer.sessionExists = answer.dynamicCode = false;
    ret = RecordLoginRefusal(pSSL, answer, true);
    if (ret != kKestOk) return ret;
    if (answer.accepted) return AcceptCertLogin(host, port, deviceCode, pSSL, proxy);
    return FailLogin(host, port, pSSL, proxy);
}
