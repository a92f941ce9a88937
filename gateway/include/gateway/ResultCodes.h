// SPDX-License-Identifier: Apache-2.0
// Result codes of the gateway library. 0 is success everywhere.
#pragma once

#include <cstdint>

constexpr int32_t kKestOk = 0;
constexpr int32_t kKestFailed = -1;  // no more precise code

// The TLS library's classification of a failed read or write (1 to 8).
constexpr int32_t kKestSslProtocolError = 1;
constexpr int32_t kKestSslWantRead = 2;
constexpr int32_t kKestSslWantWrite = 3;
constexpr int32_t kKestSslWantX509Lookup = 4;
constexpr int32_t kKestSslSyscall = 5;      // I/O error, unexpected end of stream, time-out
constexpr int32_t kKestSslZeroReturn = 6;   // closed by a TLS close notification
constexpr int32_t kKestSslWantConnect = 7;
constexpr int32_t kKestSslWantAccept = 8;

constexpr int32_t kKestSessionExists = 10;        // "X-sv-ret: -40077", take-over possible
constexpr int32_t kKestBadArguments = 100;        // facade refused its arguments
constexpr int32_t kKestChallengeNeeded = 249;     // "X-sv-ret: -40039"
constexpr int32_t kKestDynamicCodeNeeded = 251;   // "X-sv-ret: -40180" or "-40181"
constexpr int32_t kKestParamQueryFailed = 255;    // login parameters failed / no method

// Direct connect, only inside the transport (the TLS set-up turns them into -1).
constexpr int32_t kKestHostNotResolvable = 411;
constexpr int32_t kKestPortZero = 420;
constexpr int32_t kKestConnectFailed = 435;

constexpr int32_t kKestWrongCertPassword = 50000;  // PKCS#12 file not opened with the password

// Gateway codes: the "X-sv-ret" header carries -N, the facade passes on N.
constexpr int32_t kGwPasswordChangeFirst = 40022;  // 40022 to 40024: a new password before the login
constexpr int32_t kGwPasswordChangeLast = 40024;
constexpr int32_t kGwChallenge = 40039;             // RADIUS or SMS code wanted
constexpr int32_t kGwSessionExists = 40077;         // the account already has a session
constexpr int32_t kGwDynamicCode = 40180;           // the messenger's dynamic code wanted
constexpr int32_t kGwDynamicCodeToo = 40181;        // the same, in the gateway's second form
