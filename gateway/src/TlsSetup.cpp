// TLS session set-up with the gateway and its teardown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "ProxyTarget.h"
#include "IoWait.h"
#include "ProxyConnect.h"
#include "SslIo.h"
#include "TlsPolicy.h"
#include "common/OpenSslPtr.h"
#include "common/UniqueFd.h"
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
std::string g_trustAnchorFile;
// One store for all connections: reading the system bundle costs tens of
// milliseconds, and every exchange builds a new context. Rebuilt when the
// extra trust-anchor file changes.
X509_STORE* g_trustStore = nullptr;
std::string g_trustStoreAnchors;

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

void UseSharedTrustStore(SSL_CTX* ctx) {
    std::lock_guard<std::mutex> lock(g_trustMutex);
    if (g_trustStore == nullptr || g_trustStoreAnchors != g_trustAnchorFile) {
        X509_STORE* fresh = BuildTrustStore(g_trustAnchorFile);
        if (fresh == nullptr) return;
        X509_STORE_free(g_trustStore);  // contexts still using it hold their own reference
        g_trustStore = fresh;
        g_trustStoreAnchors = g_trustAnchorFile;
    }
    SSL_CTX_set1_cert_store(ctx, g_trustStore);
}

void ConfigureContext(SSL_CTX* ctx) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, 0);  // the highest both sides have
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
    if (!kest::gateway::ApplyTlsPolicy(ctx)) kest::platform::Log("TLS signature algorithm list refused");
    UseSharedTrustStore(ctx);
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

// 0, -1, or 50000 when the PKCS#12 file does not open with the password.
int32_t LoadClientCertificate(const char* certPath, const char* certPassword, Connection* c) {
    unsigned char content[kCertContentMax];
    int32_t len = getcertcontent(certPath, content);
    if (len == 0) {
        kest::platform::Log("get cert file content error");
        return -1;
    }
    const unsigned char* p = content;
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, len));
    if (p12 == nullptr) {
        kest::platform::Log("client certificate file is not PKCS#12");
        return -1;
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
    if (SSL_CTX_use_certificate(c->ctx.get(), c->cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(c->ctx.get(), c->key.get()) != 1) {
        kest::platform::Log("client certificate cannot be installed");
        return -1;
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
}

int32_t CreateSSLConnectEx(const char* host, uint16_t port, int32_t useClientCert, const char* certPath,
                           const char* certPassword, GatewaySession* pSSL, const _PROXY_INFO* proxy) {
    if (pSSL == nullptr || host == nullptr || host[0] == '\0') return -1;
    kest::gateway::IgnoreSigpipeOnce();
    const bool withCert = useClientCert == 1 && certPath != nullptr && certPath[0] != '\0';
    kest::gateway::NoteConnectFailure(kest::gateway::ConnectFailure::None);

    for (int attempt = 0; attempt < 3; ++attempt) {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        Connection c;
        const SSL_METHOD* method = TLS_client_method();
        c.ctx.reset(SSL_CTX_new(method));
        if (c.ctx == nullptr) continue;
        ConfigureContext(c.ctx.get());

        if (withCert) {
            int32_t r = LoadClientCertificate(certPath, certPassword, &c);
            if (r != 0) return r;
        }

        c.ssl.reset(SSL_new(c.ctx.get()));
        if (c.ssl == nullptr) return -1;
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

        c.fd = OpenTransport(host, port, proxy);
        if (!c.fd) return -1;
        fcntl(c.fd.get(), F_SETFL, fcntl(c.fd.get(), F_GETFL, 0) | O_NONBLOCK);

        ExpectPeer(c.ssl.get(), host);
        int ret = -1;
        if (suitesUsable && SSL_set_fd(c.ssl.get(), c.fd.get()) == 1) {
            ret = kest::gateway::SslHandshake(c.ssl.get(), c.fd.get(), kest::gateway::IoDeadline());
        }
        kest::platform::Log("ssl_connect ret is %d", ret);
        if (ret == 1 && SSL_get_verify_result(c.ssl.get()) == X509_V_OK &&
            SSL_get0_peer_certificate(c.ssl.get()) != nullptr) {
            // The record owns the live connection from here until ReleaseKestSSL.
            kest::gateway::NoteConnectFailure(kest::gateway::ConnectFailure::None);
            pSSL->pSslMethod = method;
            pSSL->pSslCtx = c.ctx.release();
            pSSL->pPrivateKey = c.key.release();
            pSSL->pClientCert = c.cert.release();
            pSSL->pSsl = c.ssl.release();
            pSSL->nSocket = c.fd.release();
            return 0;
        }
        if (suitesUsable) kest::gateway::NoteConnectFailure(kest::gateway::HandshakeFailureCause(c.ssl.get()));
        long verify = SSL_get_verify_result(c.ssl.get());
        if (ret != 1 && verify != X509_V_OK) {
            kest::platform::Log("gateway certificate not trusted: %s", X509_verify_cert_error_string(verify));
        }
        SendCloseNotify(c.ssl.get());
    }
    return -1;
}

int32_t ReleaseKestSSL(GatewaySession* pSSL) {
    if (pSSL == nullptr) return 0;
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
