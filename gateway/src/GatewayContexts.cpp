// SPDX-License-Identifier: Apache-2.0
#include "GatewayContexts.h"

#include <mutex>
#include <vector>

namespace kest::gateway {

namespace {

// One per client certificate (none included) of the current gateway.
struct KeptContext {
    SSL_CTX* ctx = nullptr;          // our reference
    X509* clientCert = nullptr;      // our reference; null for none
    SSL_SESSION* session = nullptr;  // latest resumable session, ours
};

struct KeptGateway {
    std::string host;
    uint16_t port = 0;
    std::string trustAnchors;
    std::vector<KeptContext> contexts;
};

std::mutex g_keptMutex;
// Never destroyed: a connected client may exit without logging out, and the
// contexts must stay reachable (and usable by a late thread) until the end.
KeptGateway& g_kept = *new KeptGateway;

void Free(KeptContext& k) {
    SSL_SESSION_free(k.session);
    X509_free(k.clientCert);
    SSL_CTX_free(k.ctx);
    k = KeptContext();
}

void ForgetLocked() {
    for (KeptContext& k : g_kept.contexts) Free(k);
    g_kept = KeptGateway();
}

KeptContext* FindLocked(const SSL_CTX* ctx) {
    for (KeptContext& k : g_kept.contexts)
        if (k.ctx == ctx) return &k;
    return nullptr;
}

// The library calls this when a connection of a kept context has a new
// session: after a TLS 1.2-or-earlier handshake, or when a TLS 1.3 ticket
// arrives after the handshake. 1: we keep the session.
int OnNewSession(SSL* ssl, SSL_SESSION* session) {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    KeptContext* kept = FindLocked(SSL_get_SSL_CTX(ssl));
    if (kept == nullptr || !SSL_SESSION_is_resumable(session)) return 0;
    // Only for the name the connection was made to (the context is per host;
    // an address literal sends no name).
    const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    if (sni != nullptr && g_kept.host != sni) return 0;
    SSL_SESSION_free(kept->session);
    kept->session = session;
    return 1;
}

}  // namespace

SSL_CTX* KeptGatewayContext(const char* host, uint16_t port, X509* clientCert, EVP_PKEY* key,
                            const std::string& trustAnchors, SSL_CTX* (*makeContext)()) {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    if (g_kept.host != host || g_kept.port != port || g_kept.trustAnchors != trustAnchors) ForgetLocked();
    for (KeptContext& k : g_kept.contexts) {
        if (clientCert == nullptr ? k.clientCert == nullptr
                                  : k.clientCert != nullptr && X509_cmp(k.clientCert, clientCert) == 0) {
            SSL_CTX_up_ref(k.ctx);
            return k.ctx;
        }
    }
    // Another client certificate: the former one's session must not be offered.
    if (clientCert != nullptr) {
        for (KeptContext& k : g_kept.contexts)
            if (k.clientCert != nullptr) Free(k);
        std::erase_if(g_kept.contexts, [](const KeptContext& k) { return k.ctx == nullptr; });
    }
    SSL_CTX* ctx = makeContext();
    if (ctx == nullptr) return nullptr;
    if (clientCert != nullptr &&
        (SSL_CTX_use_certificate(ctx, clientCert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    // Sessions are kept by us (one per context), not in the library's cache.
    // No session tickets below TLS 1.3: the session id is what the gateways
    // of this family resume.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, OnNewSession);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    g_kept.host = host;
    g_kept.port = port;
    g_kept.trustAnchors = trustAnchors;
    KeptContext k;
    k.ctx = ctx;
    if (clientCert != nullptr) {
        X509_up_ref(clientCert);
        k.clientCert = clientCert;
    }
    g_kept.contexts.push_back(k);
    SSL_CTX_up_ref(ctx);
    return ctx;
}

void OfferKeptSession(SSL* ssl) {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    KeptContext* kept = FindLocked(SSL_get_SSL_CTX(ssl));
    if (kept != nullptr && kept->session != nullptr) SSL_set_session(ssl, kept->session);
}

void ForgetGatewaySessions() {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    ForgetLocked();
}

}  // namespace kest::gateway
