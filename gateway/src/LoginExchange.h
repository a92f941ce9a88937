// SPDX-License-Identifier: Apache-2.0
// Pieces shared by the login handshakes and the account exchanges: bounded
// formatting, the send-and-read step, and the evaluation of the gateway's
// challenge, success and refusal answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gateway/GatewaySession.h"
#include "gateway/ProxyInfo.h"

namespace kest::gateway {

// Room for one URL-encoded text: the encoder cuts at 255 characters.
constexpr size_t kEncodedSize = 256;

// vsnprintf into buf; false when the text had to be cut.
bool Format(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// True for a non-null, non-empty text.
inline bool Given(const char* text) { return text != nullptr && text[0] != '\0'; }
inline const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// URL-encodes text (null = empty) into out (kEncodedSize bytes).
void Encode(const char* text, char* out);
// Whether text encodes whole into kEncodedSize bytes.
bool EncodesWhole(const char* text);

// Writes RequestBuf and reads the answer into ResponseBuf. On failure the
// connection is torn down and the write's or read's code returned.
int32_t SendAndRead(GatewaySession* pSSL);

// "X-sv-ret: -40039": records a RADIUS challenge (state) or an SMS challenge
// (the four cookies). -1 when an SMS challenge lacks one of its cookies, with
// the values before it kept.
int32_t RecordChallenge(GatewaySession* pSSL);

// "X-sv-ret: -40180"/"-40181": records those dynamic-code cookies that are present.
void RecordDynamicCodeCookies(GatewaySession* pSSL);

// What the gateway's answer to a login says, by the "X-sv-ret: <value>" lines
// it carries (searched anywhere in the answer, in any letter case, so more
// than one can hold).
struct LoginAnswer {
    bool sessionExists = false;  // -kGwSessionExists, with the holder's "sv_un=" cookie
    bool challenge = false;      // -kGwChallenge
    bool dynamicCode = false;    // -kGwDynamicCode or -kGwDynamicCodeToo
    bool accepted = false;       // 0
};
LoginAnswer ClassifyLoginAnswer(const char* response);

// Records what the refusals of a login answer carry for the next attempt:
// whose session exists (the take-over form needs it), a challenge, the
// dynamic-code cookies. An existing session tears the connection down and,
// with offerTakeOver, ends the login with kKestSessionExists; an unreadable
// challenge ends it with -1. kKestOk when the caller goes on to its success
// or refusal path.
int32_t RecordLoginRefusal(GatewaySession* pSSL, const LoginAnswer& answer, bool offerTakeOver);

// After "X-sv-ret: 0" and the values of the login have been taken: tears the
// connection down and runs the operation parameters and the security check.
int32_t FinishLogin(const char* host, uint16_t port, const char* deviceCode, GatewaySession* pSSL,
                    const _PROXY_INFO* proxy);

// A refused login: keeps the result line, logs a session the refusal issued
// out again, tears down. Always -1.
int32_t FailLogin(const char* host, uint16_t port, GatewaySession* pSSL, const _PROXY_INFO* proxy);

// The decimal value of a cookie (cut to 31 characters first); false when the
// marker is absent.
bool CookieNumber(const char* text, const char* marker, int32_t* value);

}  // namespace kest::gateway
