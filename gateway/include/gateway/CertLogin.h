// SPDX-License-Identifier: Apache-2.0
// Logins that present a client certificate (PKCS#12 file) in the TLS
// handshake: by certificate alone, and by certificate plus user name and
// password. Like the password login they continue a challenged login, can take
// an existing session over and on success chain the operation parameters and
// the device security check.
#pragma once

#include <cstdint>

#include "gateway/GatewaySession.h"
#include "gateway/ProxyInfo.h"

// certPath null or empty: the TLS set-up presents no certificate and the
// gateway decides. Results: 0; 50000 for a wrong certificate password; 10 when
// the account already has a session (szSvUn filled); -1 for a gateway refusal
// (line in szLastResult) or an unusable certificate file; else the code of the
// failed set-up, write, read or follow-up.
int32_t HandshakeWithZentServer_ByCert(const char* host, uint16_t port, const char* certPath,
                                       const char* certPassword, const char* deviceCode, uint8_t bKickUser,
                                       const char* challenge, GatewaySession* pSSL, const _PROXY_INFO* proxy);

// The same with user name and password in the request line. An existing
// session is not answered with 10 here: the refusal line stays in
// szLastResult and the caller maps it.
int32_t HandshakeWithZentServer_ByPasswdAndCert(const char* host, uint16_t port, const char* userName,
                                                const char* password, const char* certPath,
                                                const char* certPassword, const char* deviceCode,
                                                uint8_t bKickUser, const char* challenge, GatewaySession* pSSL,
                                                const _PROXY_INFO* proxy);
