// SPDX-License-Identifier: Apache-2.0
// Why the last connection attempt to a gateway failed, beside the int32 code
// the transport returns, so the user can be told what to fix.
#pragma once

#include <string>

namespace kest::gateway {

enum class ConnectFailure {
    None,           // no failure, or none the transport could name
    Unresolvable,   // the gateway's name does not resolve
    Refused,        // nothing listens on the gateway's port
    TimedOut,       // the connect or the handshake ran out of time
    ProxyFailed,    // the proxy refused or could not open the tunnel
    Untrusted,      // the gateway's certificate does not verify
    NameMismatch,   // the certificate does not name the dialled host
    WeakCrypto,     // refused: weaker keys, signatures or suites than the negotiated version allows
};

// The cause noted by this thread's last CreateSSLConnectEx (or direct
// connect); None after a success. Per thread, because line checks connect
// in parallel.
ConnectFailure LastConnectFailure();
void NoteConnectFailure(ConnectFailure cause);
// The gateway certificate a handshake refused as Untrusted, as the user sees
// it to compare with what the administrator says: its issuer (one line, most
// specific part first) and its own SHA-256 fingerprint. Empty otherwise.
struct RefusedCertificate {
    std::string issuer;
    std::string sha256Fingerprint;
    bool empty() const { return issuer.empty() && sha256Fingerprint.empty(); }
};
// This thread's last refused certificate; every NoteConnectFailure clears it.
RefusedCertificate LastRefusedCertificate();
void NoteRefusedCertificate(RefusedCertificate certificate);
// Notes the cause of a failed TCP connect from its errno (refused, timed out;
// anything else is None).
void NoteConnectErrno(int err);

}  // namespace kest::gateway
