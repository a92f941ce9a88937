// SPDX-License-Identifier: Apache-2.0
// The proxy dialogues on an already connected socket, so that they can be
// driven without a proxy listener (fuzzing, replay). The Connect*Proxy*
// functions of Transport.h connect to the proxy and then call these.
// All reads are bounded by the I/O time-out. 0 (tunnel open) or -1.
#pragma once

#include <cstddef>
#include <cstdint>

// HTTPS CONNECT: sends the request (with Basic credentials when userName is
// given) and reads the reply header up to its blank line (at most 1024 bytes).
// A reply whose first 12 characters are "HTTP/1.0 200" or "HTTP/1.1 200" (any
// letter case) opens the tunnel.
int32_t HttpsConnectDialogue(int sock, const char* host, uint16_t port,
                             const char* userName, const char* password);

// SOCKS5 (RFC 1928, with RFC 1929 credentials when userName is given): the
// greeting, the optional authentication and the connect request. A target that
// resolves to IPv4 is sent as an address, any other name in the domain-name
// form (at most 255 bytes).
int32_t Socks5Dialogue(int sock, const char* host, uint16_t port,
                       const char* userName, const char* password);

// The judgement of a CONNECT reply's start (at least 12 characters needed).
bool HttpsProxyReplyAccepted(const char* reply, size_t len);
