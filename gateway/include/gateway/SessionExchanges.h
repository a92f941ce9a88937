// SPDX-License-Identifier: Apache-2.0
// The short exchanges around a login: the gateway's login parameters before
// it, the operation parameters and the device security check right after it,
// and the logout. Each opens its own connection and tears it down again.
#pragma once

#include <cstdint>

#include "gateway/GatewaySession.h"
#include "gateway/ProxyInfo.h"

// Which login methods the gateway offers, its graphic-code mode and its
// generation. 0, -1 when the gateway answers with "X-sv-ret:" (the line is in
// szLastResult), or the set-up's, write's or read's code.
int32_t GetLoginParam(const char* host, uint16_t port, GatewaySession* pSSL, const _PROXY_INFO* proxy);

// The session's operation parameters; needs szSid. Writes one line per decision
// to standard error. 0 or the set-up's, write's or read's code.
int32_t GetOperationParam(const char* host, uint16_t port, GatewaySession* pSSL, const _PROXY_INFO* proxy);

// Device security check; needs szSid. deviceCode is the URL-safe device code.
// 0 when the gateway needs no device code or accepts it; -1 when it refuses
// (the line is in szLastResult and the session has been logged out).
int32_t SetSecCheck(const char* host, uint16_t port, const char* deviceCode, GatewaySession* pSSL,
                    const _PROXY_INFO* proxy);

// Ends the session sessionId at the gateway on a record of its own; the
// caller's records are left alone. 0 for any readable answer, else a code.
int32_t PostLogout(const char* host, uint16_t port, const char* sessionId, const _PROXY_INFO* proxy);
