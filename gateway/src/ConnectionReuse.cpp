// SPDX-License-Identifier: Apache-2.0
#include "ConnectionReuse.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "gateway/ConnectionOptions.h"
#include "gateway/HttpExchange.h"
#include "gateway/ResultCodes.h"
#include "gateway/Transport.h"

namespace kest::gateway {

namespace {

void FreeFacts(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    auto* facts = static_cast<ConnectionFacts*>(ptr);
    if (facts == nullptr) return;
    OPENSSL_cleanse(facts->certPassword.data(), facts->certPassword.size());
    OPENSSL_cleanse(&facts->proxy, sizeof(facts->proxy));
    delete facts;
}

int FactsIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeFacts);
    return index;
}

struct Parked {
    SSL* ssl = nullptr;
    SSL_CTX* ctx = nullptr;
    int fd = 0;
};

std::mutex g_parkMutex;
Parked g_parked;

void Close(Parked& p) {
    if (p.ssl != nullptr) {
        ERR_set_mark();
        SSL_shutdown(p.ssl);
        ERR_pop_to_mark();
        SSL_free(p.ssl);
    }
    if (p.fd > 0) close(p.fd);
    SSL_CTX_free(p.ctx);
    p = Parked();
}

bool ReuseOn() { return GetGatewayConnectionOptions().reuse; }

// Nothing to read on an idle kept connection, without waiting: the gateway
// has neither sent a close notification nor ended or reset the stream (each
// makes the socket readable or flags an error). Every answer on it was read
// whole, so any byte here can only be the gateway's goodbye.
bool StillOpen(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

bool SameCertificate(X509* a, X509* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return X509_cmp(a, b) == 0;
}

// "Connection: close" in the header block of the answer in ResponseBuf.
bool AnswerClosesConnection(const GatewaySession* pSSL) {
    const char* buf = pSSL->ResponseBuf;
    const char* end = strstr(buf, "\r\n\r\n");
    const char* mark = strstri(buf, "\r\nConnection: close");
    return mark != nullptr && (end == nullptr || mark < end);
}

bool SameProxy(const ConnectionFacts& facts, const _PROXY_INFO* proxy) {
    const bool hasProxy = proxy != nullptr && proxy->nProxyType != 0;
    if (hasProxy != facts.hasProxy) return false;
    return !hasProxy || memcmp(&facts.proxy, proxy, sizeof(facts.proxy)) == 0;
}

}  // namespace


void AttachFacts(SSL* ssl, ConnectionFacts* facts) {
    if (SSL_set_ex_data(ssl, FactsIndex(), facts) != 1) FreeFacts(nullptr, facts, nullptr, 0, 0, nullptr);
}

ConnectionFacts* FactsOf(SSL* ssl) {
    return ssl != nullptr ? static_cast<ConnectionFacts*>(SSL_get_ex_data(ssl, FactsIndex())) : nullptr;
}

bool ParkConnection(GatewaySession* pSSL) {
    if (!ReuseOn() || pSSL == nullptr || pSSL->pSsl == nullptr || pSSL->nSocket <= 0) return false;
    ConnectionFacts* facts = FactsOf(pSSL->pSsl);
    if (facts == nullptr || facts->closing || facts->answers == 0 || facts->answers != facts->requests ||
        SSL_pending(pSSL->pSsl) > 0) {
        return false;
    }
    Parked old;
    {
        std::lock_guard<std::mutex> lock(g_parkMutex);
        old = g_parked;
        g_parked = Parked{pSSL->pSsl, pSSL->pSslCtx, pSSL->nSocket};
    }
    Close(old);
    pSSL->pSsl = nullptr;
    pSSL->pSslCtx = nullptr;
    pSSL->nSocket = 0;
    return true;
}

bool TakeParkedConnection(GatewaySession* pSSL, const char* host, uint16_t port, const _PROXY_INFO* proxy,
                          X509* clientCert) {
    Parked p;
    {
        std::lock_guard<std::mutex> lock(g_parkMutex);
        std::swap(p, g_parked);
    }
    if (p.ssl == nullptr) return false;
    ConnectionFacts* facts = FactsOf(p.ssl);
    bool fits = ReuseOn() && facts != nullptr && facts->host == host && facts->port == port &&
                SameProxy(*facts, proxy) && SameCertificate(SSL_get_certificate(p.ssl), clientCert) && StillOpen(p.fd);
    if (!fits) {
        Close(p);
        return false;
    }
    pSSL->pSsl = p.ssl;
    pSSL->pSslCtx = p.ctx;
    pSSL->nSocket = p.fd;
    pSSL->pSslMethod = TLS_client_method();
    return true;
}

void DropParkedConnection() {
    Parked p;
    {
        std::lock_guard<std::mutex> lock(g_parkMutex);
        std::swap(p, g_parked);
    }
    Close(p);
}

void NoteRequest(GatewaySession* pSSL) {
    ConnectionFacts* facts = pSSL != nullptr ? FactsOf(pSSL->pSsl) : nullptr;
    if (facts != nullptr) ++facts->requests;
}

void NoteAnswer(GatewaySession* pSSL, bool whole) {
    ConnectionFacts* facts = pSSL != nullptr ? FactsOf(pSSL->pSsl) : nullptr;
    if (facts == nullptr) return;
    if (!whole) {
        facts->closing = true;
        return;
    }
    ++facts->answers;
    facts->closing = AnswerClosesConnection(pSSL);
}

bool ConnectionIsClosing(const GatewaySession* pSSL) {
    const ConnectionFacts* facts = pSSL != nullptr ? FactsOf(pSSL->pSsl) : nullptr;
    return ReuseOn() && facts != nullptr && facts->answers > 0 && facts->closing;
}

int32_t Redial(GatewaySession* pSSL) {
    ConnectionFacts* facts = FactsOf(pSSL->pSsl);
    if (facts == nullptr) return kKestFailed;
    ConnectionFacts again = *facts;
    facts->closing = true;   // never parked: it is done
    ReleaseKestSSL(pSSL);
    int32_t result = CreateSSLConnectEx(again.host.c_str(), again.port, again.withCert ? 1 : 0,
                                        again.withCert ? again.certPath.c_str() : nullptr,
                                        again.withCert ? again.certPassword.c_str() : nullptr, pSSL,
                                        again.hasProxy ? &again.proxy : nullptr);
    OPENSSL_cleanse(again.certPassword.data(), again.certPassword.size());
    OPENSSL_cleanse(&again.proxy, sizeof(again.proxy));
    return result;
}

}  // namespace kest::gateway
