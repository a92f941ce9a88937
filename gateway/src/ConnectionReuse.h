// Connection reuse between the exchanges of one login: a connection whose
// last answer was read whole and did not say "Connection: close" is parked
// at teardown instead of closed, and the next exchange with the same gateway
// (same address, port and client certificate) takes it instead of dialling.
// A request sent on a connection that already carried an answer goes out
// again on a new connection when the gateway closed the old one and nothing
// of the answer arrived. Only while GatewayConnectionOptions::reuse is on.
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
// is one, the gateway has not closed it, it goes through the same proxy (null:
// none) and presents the same client certificate (null: none). Frees a parked
// connection that does not fit.
bool TakeParkedConnection(GatewaySession* pSSL, const char* host, uint16_t port, const _PROXY_INFO* proxy,
                          X509* clientCert);
// Closes a parked connection (logout, a change of gateway, tests).
void DropParkedConnection();

// Records a request written on pSSL's connection.
void NoteRequest(GatewaySession* pSSL);
// Records an answer read on pSSL's connection: whole or not, and whether it
// said "Connection: close".
void NoteAnswer(GatewaySession* pSSL, bool whole);
// Whether a request on pSSL's connection should go out on a new connection
// instead (reuse on, and the gateway has said it closes it).
bool ConnectionIsClosing(const GatewaySession* pSSL);
// Whether a read that got nothing of the answer (readResult) may be repeated
// on a new connection: reuse on, this connection already carried an answer,
// and the gateway has closed it. A gateway that keeps the connection open
// and stays silent has the request: it is not sent twice.
bool MayResendOnNewConnection(const GatewaySession* pSSL, int32_t readResult);
// Replaces pSSL's connection by a new one to the same gateway; 0 or the
// set-up's code.
int32_t Redial(GatewaySession* pSSL);

}  // namespace kest::gateway
