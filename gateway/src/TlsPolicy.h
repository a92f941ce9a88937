// SPDX-License-Identifier: Apache-2.0
// What the client accepts from a gateway. TLS-1.0-only gateways of the family
// need security level 0 (1024-bit keys, SHA-1 chains, AES128-SHA), so the
// level stays 0 and the rules are applied once the negotiated version is
// known: from TLS 1.2 on, keys and non-root signatures of the chain must
// have at least 112 bits of strength, the suite must not be static RSA, and
// handshake signatures must not use SHA-1; on TLS 1.0 and 1.1 keys must have
// at least 1024 bits (RSA) and signatures be SHA-1 or stronger (no MD5).
#pragma once

#include <openssl/ssl.h>

#include "gateway/ConnectFailure.h"

namespace kest::gateway {

// Installs the verify callback and the signature-algorithm list on a client
// context. False when the library refuses the list.
bool ApplyTlsPolicy(SSL_CTX* ctx);

// The cause of a failed handshake (ret from SSL_connect), from the
// verification result and the error queue; None when nothing specific.
ConnectFailure HandshakeFailureCause(SSL* ssl);
// The certificate the gateway presented in a handshake that failed its
// verification: the first of the chain it sent.
RefusedCertificate DescribeRefusedCertificate(SSL* ssl);

}  // namespace kest::gateway
