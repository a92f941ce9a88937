// SPDX-License-Identifier: Apache-2.0
// Password login at the gateway, with its continuations: graphic code,
// take-over of an existing session and the answers to RADIUS, SMS and
// dynamic-code challenges. On success it chains the operation-parameter
// exchange and the device security check, so 0 means the session is set up.
#pragma once

#include <cstdint>

#include "gateway/GatewaySession.h"
#include "gateway/ProxyInfo.h"

// bKickUser non-zero takes an existing session over. cgid/gid: the graphic-code
// cookie value and the code the user typed, only when the gateway wants one.
// challenge: the user's answer to a challenge posed by the previous call.
// Null or empty texts count as absent.
// Results: 0; 10 when the account already has a session and no answer was
// sent (szSvUn filled); -1 for a gateway refusal (its "X-sv-ret" line in
// szLastResult, or szLastResult empty when an SMS challenge lacks its
// cookies); else the code of the failed set-up, write, read or follow-up.
int32_t HandshakeWithZentServer_ByPasswd(const char* host, uint16_t port, const char* userName,
                                         const char* password, uint8_t bKickUser, const char* cgid,
                                         const char* gid, const char* deviceCode, const char* challenge,
                                         GatewaySession* pSSL, const _PROXY_INFO* proxy);
