// SPDX-License-Identifier: Apache-2.0
// A look at one TLS set-up with a gateway, for a diagnostics report: while a
// probe lives on a thread, CreateSSLConnectEx on that thread makes a
// connection of its own (no parked connection, no kept context or session,
// nothing kept for later exchanges) and notes what the handshake showed:
// version, suite, the certificates the gateway sent and the trust decision.
// Everything else (suites, policy, trust store, name check, proxy path) is
// what a login's set-up does, so the outcome is the one a login would meet.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>


namespace kest::gateway {

struct PeerCertificate {
    std::string subject;   // one line, RFC 2253
    std::string issuer;
    std::string sha256;    // fingerprint, "AB:CD:..."
    bool selfIssued = false;
};

struct HandshakeFacts {
    bool tried = false;                 // a handshake was started on a connected transport
    std::string version;                // "TLSv1.3"; empty when none was negotiated
    std::string suite;                  // empty when none was chosen
    std::vector<PeerCertificate> chain; // as the gateway sent it, its own first
    long verifyResult = 0;              // X509_V_OK (0) or the verification error
    std::string verifyText;             // the library's text for verifyResult
};

class HandshakeProbe {
public:
    HandshakeProbe();
    ~HandshakeProbe();
    HandshakeProbe(const HandshakeProbe&) = delete;
    HandshakeProbe& operator=(const HandshakeProbe&) = delete;

    // The last handshake of CreateSSLConnectEx on this thread since the probe began.
    const HandshakeFacts& facts() const { return facts_; }

private:
    friend struct HandshakeProbeAccess;
    HandshakeFacts facts_;
    HandshakeProbe* outer_;
};

// The gateway's address as every connection resolves it: a dotted IPv4
// literal as it is, else the first IPv4 address of the name; -1 when none.
int ResolveGatewayHost(const char* host, in_addr* out);

}  // namespace kest::gateway
