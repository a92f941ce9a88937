// SPDX-License-Identifier: Apache-2.0
// TLS session resumption across the exchanges with one gateway: one client
// context per gateway address and port (with its trust store and, for
// certificate logins, a second one with the client certificate), and the
// session of the latest connection offered on the next one. Sessions live in
// memory only; they are dropped when another gateway, trust anchor file or
// client certificate is used, and at logout.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

namespace kest::gateway {

// The context for host:port presenting clientCert/key (both null for none):
// the kept one when nothing changed, else a new one from makeContext (which
// applies the TLS settings and trust store) with the client certificate
// installed; contexts and sessions of another gateway or trust anchor file,
// or of another client certificate, are forgotten first. trustAnchors names
// the extra trust-anchor file the contexts are built with. Answers a
// reference the caller frees, or null when no context can be made.
SSL_CTX* KeptGatewayContext(const char* host, uint16_t port, X509* clientCert, EVP_PKEY* key,
                            const std::string& trustAnchors, SSL_CTX* (*makeContext)());

// Offers on ssl (made from a kept context) the session kept for it, if any.
void OfferKeptSession(SSL* ssl);

// Forgets every kept context and session (logout, tests).
void ForgetGatewaySessions();

}  // namespace kest::gateway
