// SPDX-License-Identifier: Apache-2.0
// The gateway session record: the TLS objects and I/O buffers of the current
// exchange and everything the handshakes learn about the session. One
// process-wide instance, m_KestSSL; exchanges on it must never overlap.
// Learned values survive the teardown of a connection; only a zero-fill
// (facade creation, logout) clears them.
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/ssl.h>

constexpr size_t kSessionBufSize = 102400;
constexpr size_t kGidImageSize = 20480;

struct GatewaySession {
    uint8_t bPortForward;        // gateway reports port forwarding on
    uint8_t bNetAccess;          // gateway reports network access on
    uint8_t UseSCBII;            // the SCB2 (SM1) cipher of a crypto card is in use
    uint8_t bCompress;           // gateway reports compression on
    uint8_t bSM4Version;         // gateway announced an SM priority
    uint8_t bEnableSM;           // SM algorithms enabled
    uint8_t bOpSwitch;           // gateway reports op_switch on
    uint8_t bStandardProtocol;   // 1 when the gateway does not report the SM protocol
    uint8_t bPswdAuth;           // gateway offers password login
    uint8_t bCertAuth;           // gateway offers certificate login
    uint8_t bTwoFactorAuth;      // gateway offers password plus certificate login
    uint8_t bTwoFactorHideOff;   // gateway reports twofactor_hide off
    int32_t nServerVersion;      // gateway generation 1, 2 or 3
    int32_t nGidMode;            // graphic code: 0 off, 1 on, 2 auto
    char szSid[128];             // session id issued at login; never log it
    int32_t nGidImageLen;
    char szCgid[256];            // graphic-code cookie value
    uint8_t GidImage[kGidImageSize];
    char szLastResult[64];       // last "X-sv-ret" line of a failed exchange
    char szFingerprint[64];
    char szPwdRemind[16];
    char szAccountEnd[16];
    uint8_t bSmsChallenge;
    uint8_t bRadiusChallenge;
    char szChallengeState[256];
    char szCookieAaa[256];       // varnelsvaaa
    char szCookieCcc[256];       // varnelsvccc
    char szCookieDdd[256];       // varnelsvddd
    char szCookieBbb[256];       // varnelsvbbb
    char szCookieKkk[256];       // varnelsvkkk
    int32_t nCookieEee;          // varnelsveee
    int32_t nCookieFff;          // varnelsvfff
    char szSvUn[260];            // user of the existing session to take over
    SSL* pSsl;
    SSL_CTX* pSslCtx;
    const SSL_METHOD* pSslMethod;
    EVP_PKEY* pPrivateKey;       // client key from the PKCS#12 file
    X509* pClientCert;           // client certificate from the PKCS#12 file
    int32_t nSocket;             // 0 = none
    char ScratchBuf[kSessionBufSize];   // request pieces while they are formatted
    char RequestBuf[kSessionBufSize];   // the request being written, NUL-terminated
    char ResponseBuf[kSessionBufSize];  // header block, body, then zero bytes
};

static_assert(sizeof(GatewaySession::ScratchBuf) == 102400);
static_assert(sizeof(GatewaySession::RequestBuf) == 102400);
static_assert(sizeof(GatewaySession::ResponseBuf) == 102400);

// The one process-wide session record.
extern GatewaySession m_KestSSL;
