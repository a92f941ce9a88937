// SPDX-License-Identifier: Apache-2.0
// The transport's side of HandshakeProbe.
#pragma once

#include <openssl/ssl.h>

namespace kest::gateway {

// A probe lives on this thread: the connection must be a fresh one of its own.
bool ProbeActive();
// Notes what the handshake on ssl showed, for the probe on this thread (if any).
void NoteHandshake(SSL* ssl);

}  // namespace kest::gateway
