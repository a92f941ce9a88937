// SPDX-License-Identifier: Apache-2.0
// TLS context of the test gateway and what a handshake tells about the peer.
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "GatewayState.h"
#include "common/OpenSslPtr.h"

namespace kest::testbed {

// Context for the scenario's TLS mode, certificate, key and client CA.
// None with *error on failure.
kest::common::SslCtxPtr MakeServerContext(const Scenario& sc, std::string* error);

// CN and fingerprint of a verified client certificate; empty without one.
PeerInfo PeerOf(SSL* ssl);

// Description of the TLS library's last errors, for lastError().
std::string TlsErrors();

}  // namespace kest::testbed
