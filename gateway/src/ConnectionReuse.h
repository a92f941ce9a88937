// SPDX-License-Identifier: Apache-2.0
// Connection reuse between the exchanges of one login: a connection whose
// last answer was read whole and did not say "Connection: close" is parked
// at teardown instead of closed, and the next exchange with the same gateway
// (same address, port and client certificate) takes it instead of dialling,
// once a look without waiting shows the gateway has not closed it meanwhile.
// A request is never sent twice: once any byte of it went out, a connection
// that ends without its answer fails the exchange as a connection of its own
// would, since the gateway may have acted on it. Only while
// GatewayConnectionOptions::reuse is on.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "gateway/GatewaySession.h"
#include "gateway/ProxyInfo.h"

namespace kest::gateway {

// What a new request needs to go out again on a fresh connection, and what
// is known about the connection's answers. Kept with the TLS object and
// freed with it (the certificate password is wiped then).
struct ConnectionFacts {
    std::string host;
    uint16_t port = 0;
    bool withCert = false;
    std::string certPath;
    std::string certPassword;
    bool hasProxy = false;
    _PROXY_INFO proxy{};
    int requests = 0;       // requests written on this connection
    int answers = 0;        // answers read whole on this connection
    bool closing = false;   // the gateway said "Connection: close", or an answer failed
};

// Attaches facts to ssl (taking ownership); the facts of ssl, or null.
void AttachFacts(SSL* ssl, ConnectionFacts* facts);
ConnectionFacts* FactsOf(SSL* ssl);

// Teardown: parks the record's connection when reuse is on and it may be
// reused (every request on it has its answer read whole, none said it
// closes); the record's TLS objects and socket are then taken. false: the
// caller closes.
bool ParkConnection(GatewaySession* pSSL);
// Set-up: moves a parked connection to host:port into the record when there
// is one, it goes through the same proxy (null: none), presents the same
// client certificate (null: none) and is still open: nothing waits to be read
// on it (a close notification, end of stream or a reset all make it
// readable). Frees a parked connection that does not fit.
bool TakeParkedConnection(GatewaySession* pSSL, const char* host, uint16_t port, const _PROXY_INFO* proxy,
                          X509* clientCert);
// Closes a parked connection (logout, a change of gateway, tests).
void DropParkedConnection();

// Records a request written on pSSL's connection.
void NoteRequest(GatewaySession* pSSL);
// Records an answer read on pSSL's connection: whole or not, and whether it
// said "Connection: close".
void NoteAnswer(GatewaySession* pSSL, bool whole);
// Whether the next request on pSSL's connection, not yet sent, should go
// out on a new connection instead (reuse on, and the gateway has said it
// closes this one).
bool ConnectionIsClosing(const GatewaySession* pSSL);
// Replaces pSSL's connection by a new one to the same gateway; 0 or the
// set-up's code. Only before a request is written.
int32_t Redial(GatewaySession* pSSL);

}  // namespace kest::gateway
