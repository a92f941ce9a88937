// SPDX-License-Identifier: Apache-2.0
// TLS session set-up with the gateway and its teardown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "ConnectionReuse.h"
#include "GatewayContexts.h"
#include "HandshakeNote.h"
#include "ProxyTarget.h"
#include "IoWait.h"
#include "ProxyConnect.h"
#include "SslIo.h"
#include "TlsPolicy.h"
#include "common/OpenSslPtr.h"
#include "common/UniqueFd.h"
#include "gateway/ConnectionOptions.h"
#include "gateway/ResultCodes.h"
#include "gateway/Transport.h"
#include "platform/Log.h"

namespace {

using kest::common::EvpPkeyPtr;
using kest::common::Pkcs12Ptr;
using kest::common::SslCtxPtr;
using kest::common::SslPtr;
using kest::common::UniqueFd;
using kest::common::X509Ptr;
using kest::gateway::TakeParkedConnection;

// Attempt 0: modern suites for gateways that have them, then the gateway
// family's own (TLS 1.0 era) suites. Of the family's AES128-SHA, AES256-SHA,
// DES-CBC3-SHA and RC4-SHA, OpenSSL 3.0 as built here has only the first two,
// so only they are listed. Security level 0 because OpenSSL refuses TLS 1.0
// and these suites at any higher level; the stricter rules for TLS 1.2 and
// later are in TlsPolicy. Anonymous and NULL suites are never offered.
const char kCommonSuites[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "AES128-SHA:AES256-SHA:!aNULL:!eNULL:@SECLEVEL=0";
// Attempts 1 and 2: the SM1/SM3 suites of gateways with a crypto card.
const char kSmSuites[] = "RSA-SM1-SM3,ECDHE-SM1-SM3";

std::mutex g_trustMutex;
std::condition_variable g_trustBuilt;
std::string g_trustAnchorFile;
// One store for all connections, built once per process on a background
// thread when the trust anchor is set at start: reading the system bundle
// costs tens of milliseconds, which the first exchange would otherwise pay.
// Rebuilt when the extra trust-anchor file changes.
X509_STORE* g_trustStore = nullptr;
std::string g_trustStoreAnchors;
bool g_trustBuilding = false;
std::thread* g_trustBuilder = nullptr;  // joined at exit, before the library's own clean-up

X509_STORE* BuildTrustStore(const std::string& anchors) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    X509_STORE_set_default_paths(store);
    if (!anchors.empty() && X509_STORE_load_file(store, anchors.c_str()) != 1) {
        kest::platform::Log("trust anchor file %s cannot be loaded", anchors.c_str());
    }
    ERR_clear_error();
    return store;
}

// Holding g_trustMutex.
void InstallTrustStoreLocked(X509_STORE* fresh, const std::string& anchors) {
    X509_STORE_free(g_trustStore);  // contexts still using it hold their own reference
    g_trustStore = fresh;
    g_trustStoreAnchors = anchors;
}

// Builds the store for the current anchor file, again if it changed meanwhile.
void BuildTrustStoreInBackground() {
    std::unique_lock<std::mutex> lock(g_trustMutex);
    for (;;) {
        const std::string anchors = g_trustAnchorFile;
        lock.unlock();
        X509_STORE* fresh = BuildTrustStore(anchors);
        lock.lock();
        if (anchors != g_trustAnchorFile) {
            X509_STORE_free(fresh);
            continue;
        }
        if (fresh != nullptr) InstallTrustStoreLocked(fresh, anchors);
        break;
    }
    g_trustBuilding = false;
    g_trustBuilt.notify_all();
}

void JoinTrustBuilder() {
    std::thread* builder = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_trustMutex);
        builder = std::exchange(g_trustBuilder, nullptr);
    }
    if (builder == nullptr) return;
    if (builder->joinable()) builder->join();
    delete builder;
}

// Holding g_trustMutex: starts the background build unless one runs.
void StartTrustStoreBuildLocked() {
    if (g_trustBuilding) return;
    static std::once_flag atExit;
    std::call_once(atExit, [] {
        // The library's clean-up is registered at its initialisation; ours
        // after it runs first, so the builder never outlives the library.
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        std::atexit(JoinTrustBuilder);
    });
    if (g_trustBuilder != nullptr) {
        // The former build has ended (the flag is down); only its thread remains.
        g_trustBuilder->join();
        delete std::exchange(g_trustBuilder, nullptr);
    }
    g_trustBuilding = true;
    g_trustBuilder = new std::thread(BuildTrustStoreInBackground);
}

void UseSharedTrustStore(SSL_CTX* ctx) {
    std::unique_lock<std::mutex> lock(g_trustMutex);
    g_trustBuilt.wait(lock, [] { return !g_trustBuilding; });
    if (g_trustStore == nullptr || g_trustStoreAnchors != g_trustAnchorFile) {
        X509_STORE* fresh = BuildTrustStore(g_trustAnchorFile);
        if (fresh == nullptr) return;
        InstallTrustStoreLocked(fresh, g_trustAnchorFile);
    }
    SSL_CTX_set1_cert_store(ctx, g_trustStore);
}

std::string CurrentTrustAnchors() {
    std::lock_guard<std::mutex> lock(g_trustMutex);
    return g_trustAnchorFile;
}

void ConfigureContext(SSL_CTX* ctx) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, 0);  // the highest both sides have
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
    if (!kest::gateway::ApplyTlsPolicy(ctx)) kest::platform::Log("TLS signature algorithm list refused");
    UseSharedTrustStore(ctx);
}

SSL_CTX* NewConfiguredContext() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx != nullptr) ConfigureContext(ctx);
    return ctx;
}

// The context of a connection to host:port with the client certificate (or
// none): the gateway's kept one when resumption is on, else a new one.
SSL_CTX* ContextFor(const char* host, uint16_t port, X509* cert, EVP_PKEY* key, bool resumption) {
    if (resumption) return kest::gateway::KeptGatewayContext(host, port, cert, key, CurrentTrustAnchors(), NewConfiguredContext);
    SslCtxPtr ctx(NewConfiguredContext());
    if (ctx == nullptr) return nullptr;
    if (cert != nullptr &&
        (SSL_CTX_use_certificate(ctx.get(), cert) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key) != 1)) {
        return nullptr;
    }
    return ctx.release();
}

// What a request needs to go out again on a new connection to the gateway.
void RememberConnectionFacts(SSL* ssl, const char* host, uint16_t port, bool withCert, const char* certPath,
                             const char* certPassword, const _PROXY_INFO* proxy) {
    auto* facts = new kest::gateway::ConnectionFacts();
    facts->host = host;
    facts->port = port;
    facts->withCert = withCert;
    if (withCert) {
        facts->certPath = certPath;
        facts->certPassword = certPassword ? certPassword : "";
    }
    facts->hasProxy = proxy != nullptr && proxy->nProxyType != 0;
    if (facts->hasProxy) facts->proxy = *proxy;
    kest::gateway::AttachFacts(ssl, facts);
}

// A request goes out as soon as it is written instead of waiting for the
// acknowledgement of the client's last handshake flight (Nagle).
void SetNoDelay(int fd) {
    int on = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
        kest::platform::Log("TCP_NODELAY cannot be set: %s", strerror(errno));
    }
}

// The gateway's certificate must name the host that was dialled: an address
// literal is checked as IP address, a name as DNS name (and sent as SNI).
void ExpectPeer(SSL* ssl, const char* host) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    unsigned char probe[sizeof(in6_addr)];
    if (inet_pton(AF_INET, host, probe) == 1 || inet_pton(AF_INET6, host, probe) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host);
    } else {
        SSL_set1_host(ssl, host);
        SSL_set_tlsext_host_name(ssl, host);
    }
}

// The objects of one set-up attempt. They stay owned here until the handshake
// succeeds and they are handed to the session record; a failed attempt frees
// them all (the socket is closed first) by leaving the scope.
struct Connection {
    SslCtxPtr ctx;
    EvpPkeyPtr key;
    X509Ptr cert;
    SslPtr ssl;
    UniqueFd fd;
};

// The TLS close notification, keeping the error queue as the failed exchange
// left it: its text is the message of code 5.
void SendCloseNotify(SSL* ssl) {
    ERR_set_mark();
    SSL_shutdown(ssl);
    ERR_pop_to_mark();
}

// Reads the client key and certificate into c: 0, -1, or 50000 when the
// PKCS#12 file does not open with the password.
int32_t LoadClientCertificate(const char* certPath, const char* certPassword, Connection* c) {
    unsigned char content[kCertContentMax];
    int32_t len = getcertcontent(certPath, content);
    if (len == 0) {
        kest::platform::Log("get cert file content error");
        return kKestFailed;
    }
    const unsigned char* p = content;
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, len));
    if (p12 == nullptr) {
        kest::platform::Log("client certificate file is not PKCS#12");
        return kKestFailed;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    int ok = PKCS12_parse(p12.get(), certPassword ? certPassword : "", &key, &cert, nullptr);
    c->key.reset(key);
    c->cert.reset(cert);
    p12.reset();
    OPENSSL_cleanse(content, sizeof(content));
    if (ok != 1 || c->key == nullptr || c->cert == nullptr) {
        kest::platform::Log("client certificate cannot be opened with the given password");
        return kKestWrongCertPassword;
    }
    return 0;
}

// A socket that is never descriptor 0, because nSocket 0 means none.
UniqueFd NewSocket(int family, int type, int protocol) {
    UniqueFd fd(socket(family, type | SOCK_CLOEXEC, protocol));
    if (fd.get() == 0) fd = UniqueFd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 1));
    return fd;
}

// Opens the transport to host:port; the connected socket, or none. An IPv6
// literal is dialled directly, proxies do not apply to it.
UniqueFd OpenTransport(const char* host, uint16_t port, const _PROXY_INFO* proxy) {
    if (kest::gateway::IsIPv6Literal(host)) {
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST;
        char portText[8];
        snprintf(portText, sizeof(portText), "%u", static_cast<unsigned>(port));
        addrinfo* res = nullptr;
        if (getaddrinfo(host, portText, &hints, &res) != 0 || res == nullptr) {
            kest::platform::Log("gateway address %s is not an IPv6 address", host);
            return UniqueFd();
        }
        UniqueFd fd = NewSocket(res->ai_family, res->ai_socktype, res->ai_protocol);
        if (fd && ConnectWithTimeout(fd.get(), res->ai_addr, res->ai_addrlen) != 0) {
            kest::gateway::NoteConnectErrno(errno);
            kest::platform::Log("connect to gateway %s port %u failed: %s", host, static_cast<unsigned>(port),
                          strerror(errno));
            fd.reset();
        }
        freeaddrinfo(res);
        return fd;
    }
    UniqueFd fd = NewSocket(AF_INET, SOCK_STREAM, 0);
    if (fd && kest::gateway::ConnectWithProxyOptionKeepOpen(fd.get(), host, port, proxy) != kKestOk) fd.reset();
    return fd;
}

}  // namespace

void SetTrustAnchorFile(const char* path) {
    std::lock_guard<std::mutex> lock(g_trustMutex);
    g_trustAnchorFile = path ? path : "";
    if (g_trustStore == nullptr || g_trustStoreAnchors != g_trustAnchorFile) StartTrustStoreBuildLocked();
}

int32_t CreateSSLConnectEx(const char* host, uint16_t port, int32_t useClientCert, const char* certPath,
                           const char* certPassword, GatewaySession* pSSL, const _PROXY_INFO* proxy) {
    if (pSSL == nullptr || host == nullptr || host[0] == '\0') return kKestFailed;
    kest::gateway::IgnoreSigpipeOnce();
    const bool withCert = useClientCert == 1 && certPath != nullptr && certPath[0] != '\0';
    kest::gateway::NoteConnectFailure(kest::gateway::ConnectFailure::None);

    GatewayConnectionOptions options = GetGatewayConnectionOptions();
    if (kest::gateway::ProbeActive()) {
        // A diagnostic look: neither takes nor leaves anything a login keeps.
        options.reuse = false;
        options.resumption = false;
    }

    for (int attempt = 0; attempt < 3; ++attempt) {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        Connection c;
        const SSL_METHOD* method = TLS_client_method();
        if (withCert) {
            int32_t r = LoadClientCertificate(certPath, certPassword, &c);
            if (r != 0) return r;
        }
        if (options.reuse && attempt == 0 && TakeParkedConnection(pSSL, host, port, proxy, c.cert.get())) {
            pSSL->pPrivateKey = c.key.release();
            pSSL->pClientCert = c.cert.release();
            return 0;
        }
        c.ctx.reset(ContextFor(host, port, c.cert.get(), c.key.get(), options.resumption));
        if (c.ctx == nullptr) {
            if (withCert) kest::platform::Log("client certificate cannot be installed");
            continue;
        }

        c.ssl.reset(SSL_new(c.ctx.get()));
        if (c.ssl == nullptr) return kKestFailed;
        // Our TLS library has no SM1 suites: then the list is refused and
        // the attempt fails like a refused handshake instead of silently
        // going on with the default suites.
        bool suitesUsable;
        if (attempt == 0) {
            suitesUsable = SSL_set_cipher_list(c.ssl.get(), kCommonSuites) == 1;
        } else {
            suitesUsable = SSL_set_cipher_list(c.ssl.get(), kSmSuites) == 1 &&
                           SSL_set_ciphersuites(c.ssl.get(), "") == 1;
        }
        ERR_clear_error();
        if (!suitesUsable) {
            // Never dial for a handshake that cannot be offered.
            kest::platform::Log("cipher suites of attempt %d are not available", attempt + 1);
            continue;
        }
        if (options.resumption) kest::gateway::OfferKeptSession(c.ssl.get());

        c.fd = OpenTransport(host, port, proxy);
        if (!c.fd) return kKestFailed;
        if (options.noDelay) SetNoDelay(c.fd.get());
        fcntl(c.fd.get(), F_SETFL, fcntl(c.fd.get(), F_GETFL, 0) | O_NONBLOCK);

        ExpectPeer(c.ssl.get(), host);
        int ret = kKestFailed;
        if (SSL_set_fd(c.ssl.get(), c.fd.get()) == 1) {
            ret = kest::gateway::SslHandshake(c.ssl.get(), c.fd.get(), kest::gateway::IoDeadline());
        }
        kest::platform::Log("ssl_connect ret is %d", ret);
        kest::gateway::NoteHandshake(c.ssl.get());
        if (ret == 1 && SSL_get_verify_result(c.ssl.get()) == X509_V_OK &&
            SSL_get0_peer_certificate(c.ssl.get()) != nullptr) {
            // The record owns the live connection from here until ReleaseKestSSL.
            kest::gateway::NoteConnectFailure(kest::gateway::ConnectFailure::None);
            pSSL->pSslMethod = method;
            pSSL->pSslCtx = c.ctx.release();
            pSSL->pPrivateKey = c.key.release();
            pSSL->pClientCert = c.cert.release();
            if (options.reuse) RememberConnectionFacts(c.ssl.get(), host, port, withCert, certPath, certPassword, proxy);
            pSSL->pSsl = c.ssl.release();
            pSSL->nSocket = c.fd.release();
            return 0;
        }
        if (suitesUsable) {
            const kest::gateway::ConnectFailure cause = kest::gateway::HandshakeFailureCause(c.ssl.get());
            kest::gateway::NoteConnectFailure(cause);
            if (cause == kest::gateway::ConnectFailure::Untrusted) {
                kest::gateway::NoteRefusedCertificate(kest::gateway::DescribeRefusedCertificate(c.ssl.get()));
            }
        }
        long verify = SSL_get_verify_result(c.ssl.get());
        if (ret != 1 && verify != X509_V_OK) {
            kest::platform::Log("gateway certificate not trusted: %s", X509_verify_cert_error_string(verify));
        }
        SendCloseNotify(c.ssl.get());
    }
    return kKestFailed;
}

int32_t ReleaseKestSSL(GatewaySession* pSSL) {
    if (pSSL == nullptr) return 0;
    kest::gateway::ParkConnection(pSSL);  // takes the connection when a later exchange may reuse it
    // Adopted by owners that free whatever is present when they go.
    SslCtxPtr ctx(std::exchange(pSSL->pSslCtx, nullptr));
    EvpPkeyPtr key(std::exchange(pSSL->pPrivateKey, nullptr));
    X509Ptr cert(std::exchange(pSSL->pClientCert, nullptr));
    SslPtr ssl(std::exchange(pSSL->pSsl, nullptr));
    pSSL->pSslMethod = nullptr;
    if (ssl != nullptr) SendCloseNotify(ssl.get());
    if (pSSL->nSocket > 0) close(std::exchange(pSSL->nSocket, 0));
    return 0;
}
