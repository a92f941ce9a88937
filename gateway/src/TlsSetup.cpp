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

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "ProxyTarget.h"
#include "IoWait.h"
#include "ProxyConnect.h"
#include "SslIo.h"
#include "gateway/ResultCodes.h"
#include "gateway/Transport.h"
#include "platform/Log.h"

namespace {

// Attempt 0: modern suites for gateways that have them, then the gateway
// family's own (TLS 1.0 era) suites. Security level 0 because OpenSSL refuses
// TLS 1.0 and these suites at any higher level.
const char kCommonSuites[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "AES128-SHA,AES256-SHA,DES-CBC3-SHA,RC4-SHA:@SECLEVEL=0";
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
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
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

// 0, -1, or 50000 when the PKCS#12 file does not open with the password.
int32_t LoadClientCertificate(const char* certPath, const char* certPassword, GatewaySession* pSSL) {
    unsigned char content[kCertContentMax];
    int32_t len = getcertcontent(certPath, content);
    if (len == 0) {
        kest::platform::Log("get cert file content error");
        return -1;
    }
    const unsigned char* p = content;
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, len);
    if (p12 == nullptr) {
        kest::platform::Log("client certificate file is not PKCS#12");
        return -1;
    }
    int ok = PKCS12_parse(p12, certPassword ? certPassword : "", &pSSL->pPrivateKey, &pSSL->pClientCert, nullptr);
    PKCS12_free(p12);
    OPENSSL_cleanse(content, sizeof(content));
    if (ok != 1 || pSSL->pPrivateKey == nullptr || pSSL->pClientCert == nullptr) {
        kest::platform::Log("client certificate cannot be opened with the given password");
        return kKestWrongCertPassword;
    }
    if (SSL_CTX_use_certificate(pSSL->pSslCtx, pSSL->pClientCert) != 1 ||
        SSL_CTX_use_PrivateKey(pSSL->pSslCtx, pSSL->pPrivateKey) != 1) {
        kest::platform::Log("client certificate cannot be installed");
        return -1;
    }
    return 0;
}

// A socket that is never descriptor 0, because nSocket 0 means none.
int NewSocket(int family, int type, int protocol) {
    int fd = socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd == 0) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        fd = moved;
    }
    return fd;
}

// Opens the transport to host:port; the connected socket or -1. An IPv6
// literal is dialled directly, proxies do not apply to it.
int OpenTransport(const char* host, uint16_t port, const _PROXY_INFO* proxy) {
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
            return -1;
        }
        int fd = NewSocket(res->ai_family, res->ai_socktype, res->ai_protocol);
        if (fd >= 0 && ConnectWithTimeout(fd, res->ai_addr, res->ai_addrlen) != 0) {
            kest::platform::Log("connect to gateway %s port %u failed: %s", host, static_cast<unsigned>(port),
                          strerror(errno));
            close(fd);
            fd = -1;
        }
        freeaddrinfo(res);
        return fd;
    }
    int fd = NewSocket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (kest::gateway::ConnectWithProxyOptionKeepOpen(fd, host, port, proxy) != kKestOk) {
        close(fd);
        return -1;
    }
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

    for (int attempt = 0; attempt < 3; ++attempt) {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        pSSL->pSslMethod = TLS_client_method();
        pSSL->pSslCtx = SSL_CTX_new(pSSL->pSslMethod);
        if (pSSL->pSslCtx == nullptr) {
            ReleaseKestSSL(pSSL);
            continue;
        }
        ConfigureContext(pSSL->pSslCtx);

        if (withCert) {
            int32_t r = LoadClientCertificate(certPath, certPassword, pSSL);
            if (r != 0) {
                ReleaseKestSSL(pSSL);
                return r;
            }
        }

        pSSL->pSsl = SSL_new(pSSL->pSslCtx);
        if (pSSL->pSsl == nullptr) {
            ReleaseKestSSL(pSSL);
            return -1;
        }
        // Our TLS library has no SM1 suites: then the list is refused and
        // the attempt fails like a refused handshake instead of silently
        // going on with the default suites.
        bool suitesUsable;
        if (attempt == 0) {
            suitesUsable = SSL_set_cipher_list(pSSL->pSsl, kCommonSuites) == 1;
        } else {
            suitesUsable = SSL_set_cipher_list(pSSL->pSsl, kSmSuites) == 1 &&
                           SSL_set_ciphersuites(pSSL->pSsl, "") == 1;
        }
        ERR_clear_error();

        int fd = OpenTransport(host, port, proxy);
        if (fd < 0) {
            ReleaseKestSSL(pSSL);
            return -1;
        }
        pSSL->nSocket = fd;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);

        ExpectPeer(pSSL->pSsl, host);
        int ret = -1;
        if (suitesUsable && SSL_set_fd(pSSL->pSsl, fd) == 1) {
            ret = kest::gateway::SslHandshake(pSSL->pSsl, fd, kest::gateway::IoDeadline());
        }
        kest::platform::Log("ssl_connect ret is %d", ret);
        if (ret == 1 && SSL_get_verify_result(pSSL->pSsl) == X509_V_OK &&
            SSL_get0_peer_certificate(pSSL->pSsl) != nullptr) {
            return 0;
        }
        long verify = SSL_get_verify_result(pSSL->pSsl);
        if (ret != 1 && verify != X509_V_OK) {
            kest::platform::Log("gateway certificate not trusted: %s", X509_verify_cert_error_string(verify));
        }
        ReleaseKestSSL(pSSL);
    }
    return -1;
}

int32_t ReleaseKestSSL(GatewaySession* pSSL) {
    if (pSSL == nullptr) return 0;
    if (pSSL->pSsl != nullptr) {
        // Keep the error queue as the failed exchange left it: its text is the
        // message of code 5.
        ERR_set_mark();
        SSL_shutdown(pSSL->pSsl);
        ERR_pop_to_mark();
    }
    if (pSSL->nSocket > 0) {
        close(pSSL->nSocket);
        pSSL->nSocket = 0;
    }
    if (pSSL->pSsl != nullptr) {
        SSL_free(pSSL->pSsl);
        pSSL->pSsl = nullptr;
    }
    if (pSSL->pSslCtx != nullptr) {
        SSL_CTX_free(pSSL->pSslCtx);
        pSSL->pSslCtx = nullptr;
    }
    if (pSSL->pClientCert != nullptr) {
        X509_free(pSSL->pClientCert);
        pSSL->pClientCert = nullptr;
    }
    if (pSSL->pPrivateKey != nullptr) {
        EVP_PKEY_free(pSSL->pPrivateKey);
        pSSL->pPrivateKey = nullptr;
    }
    pSSL->pSslMethod = nullptr;
    return 0;
}
