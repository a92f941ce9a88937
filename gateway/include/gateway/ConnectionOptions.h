// SPDX-License-Identifier: Apache-2.0
// How the transport makes its gateway connections. Process-wide; the defaults
// are what the client does. The delay-line benchmark turns them off one by
// one to show what each is worth.
#pragma once

struct GatewayConnectionOptions {
    // TCP_NODELAY on every gateway socket: a request never waits for the
    // acknowledgement of the client's last handshake flight.
    bool noDelay = true;
    // One TLS context per gateway address and port, and the session of the
    // previous connection offered on the next one (kept in memory only).
    bool resumption = true;
    // Later exchanges of a login go out on the connection the previous one
    // left open, when the gateway kept it open and has not closed it since;
    // a request that went out is never sent again.
    bool reuse = true;
};

void SetGatewayConnectionOptions(const GatewayConnectionOptions& options);
GatewayConnectionOptions GetGatewayConnectionOptions();

// Forgets the kept TLS sessions and contexts and closes a kept connection:
// at logout, and wherever what was learnt about a gateway must not carry over.
void ForgetGatewayConnections();
