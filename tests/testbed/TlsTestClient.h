// SPDX-License-Identifier: Apache-2.0
// A minimal TLS client for checking the stand-ins from the outside:
// connect on loopback, pick the protocol range and suites, optionally
// present a PKCS#12 client certificate, write bytes, read the answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/OpenSslPtr.h"
#include "common/UniqueFd.h"
#include "testbed/gateway/TestCerts.h"

namespace testbed_test {

inline int ConnectLoopback(uint16_t port, const char* address = "127.0.0.1") {
    bool v6 = std::string(address).find(':') != std::string::npos;
    kest::common::UniqueFd owner(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = owner.get();
    if (fd < 0) return -1;
    int rc;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        inet_pton(AF_INET6, address, &a.sin6_addr);
        rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) return -1;
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return owner.release();
}

struct ClientOptions {
    int minVersion = TLS1_VERSION;
    int maxVersion = TLS1_VERSION;
    std::string ciphers = "AES128-SHA:@SECLEVEL=0";
    std::string p12;            // client certificate file, "" = none
    std::string p12Password;
    std::string host = "localhost";   // name checked against the gateway certificate
    int receiveTimeoutMs = 5000;
    SSL_SESSION* resume = nullptr;    // session offered for resumption (not owned)
};

class TlsTestClient {
public:
    ~TlsTestClient() { Close(); }

    // Handshake over an already connected socket (direct or through a
    // proxy); the client owns the socket from here on.
    bool Handshake(int fd, const ClientOptions& o = ClientOptions()) {
        signal(SIGPIPE, SIG_IGN);   // a gateway that cuts the line must not end the test
        fd_.reset(fd);
        timeval tv{o.receiveTimeoutMs / 1000, (o.receiveTimeoutMs % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ctx_.reset(SSL_CTX_new(TLS_client_method()));
        SSL_CTX* ctx = ctx_.get();
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_min_proto_version(ctx, o.minVersion);
        SSL_CTX_set_max_proto_version(ctx, o.maxVersion);
        SSL_CTX_set_cipher_list(ctx, o.ciphers.c_str());
        SSL_CTX_load_verify_locations(ctx, kest::testbed::certs::CaCert().c_str(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        if (!o.p12.empty() && !UseP12(o.p12, o.p12Password)) return false;
        ssl_.reset(SSL_new(ctx));
        SSL_set_fd(ssl_.get(), fd);
        SSL_set1_host(ssl_.get(), o.host.c_str());
        if (o.resume) SSL_set_session(ssl_.get(), o.resume);
        bool ok = SSL_connect(ssl_.get()) == 1;
        if (ok) {
            version_ = SSL_get_version(ssl_.get());
            cipher_ = SSL_get_cipher_name(ssl_.get());
        }
        ERR_clear_error();
        return ok;
    }

    bool Connect(uint16_t port, const ClientOptions& o = ClientOptions()) {
        int fd = ConnectLoopback(port);
        return fd >= 0 && Handshake(fd, o);
    }

    bool Write(const std::string& bytes) {
        return SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }

    // Reads one answer: header block, then Content-Length bytes, or up to
    // the close when there is no length. closed tells whether the peer ended
    // the connection.
    std::string ReadAnswer(bool* closed = nullptr) {
        std::string in;
        char buf[16384];
        size_t want = std::string::npos;
        bool end = false;
        while (want == std::string::npos || in.size() < want) {
            int n = SSL_read(ssl_.get(), buf, sizeof buf);
            if (n <= 0) {
                end = true;
                break;
            }
            in.append(buf, static_cast<size_t>(n));
            size_t hdr = in.find("\r\n\r\n");
            if (want == std::string::npos && hdr != std::string::npos) {
                size_t cl = FindNoCase(in.substr(0, hdr), "content-length: ");
                if (cl != std::string::npos) want = hdr + 4 + std::stoul(in.substr(cl + 16));
            }
        }
        ERR_clear_error();
        if (closed) *closed = end;
        return in;
    }

    std::string Exchange(const std::string& request) {
        return Write(request) ? ReadAnswer() : std::string();
    }

    // The session to offer on a later connection (owned by the caller); with
    // TLS 1.3 it exists once an answer has been read.
    SSL_SESSION* Session() const { return ssl_ ? SSL_get1_session(ssl_.get()) : nullptr; }
    bool Resumed() const { return ssl_ && SSL_session_reused(ssl_.get()) == 1; }

    const std::string& version() const { return version_; }
    const std::string& cipher() const { return cipher_; }

    void Close() {
        if (ssl_) SSL_shutdown(ssl_.get());
        ssl_.reset();
        ctx_.reset();
        fd_.reset();
        ERR_clear_error();
    }

    static size_t FindNoCase(const std::string& hay, const std::string& needle) {
        for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
            if (strncasecmp(hay.c_str() + i, needle.c_str(), needle.size()) == 0) return i;
        return std::string::npos;
    }

private:
    bool UseP12(const std::string& path, const std::string& password) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        const kest::common::Pkcs12Ptr p12(d2i_PKCS12_fp(f, nullptr));
        std::fclose(f);
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        bool parsed = p12 && PKCS12_parse(p12.get(), password.c_str(), &key, &cert, nullptr) == 1;
        const kest::common::EvpPkeyPtr keyOwner(key);
        const kest::common::X509Ptr certOwner(cert);
        return parsed && SSL_CTX_use_certificate(ctx_.get(), cert) == 1 &&
               SSL_CTX_use_PrivateKey(ctx_.get(), key) == 1;
    }

    kest::common::UniqueFd fd_;
    kest::common::SslCtxPtr ctx_;
    kest::common::SslPtr ssl_;
    std::string version_, cipher_;
};

// Value of the cookie the answer sets, "" when absent.
inline std::string SetCookie(const std::string& answer, const std::string& name) {
    size_t p = answer.find("Set-Cookie: " + name + "=");
    if (p == std::string::npos) return std::string();
    p += 13 + name.size();
    return answer.substr(p, answer.find(';', p) - p);
}

inline std::string Body(const std::string& answer) {
    size_t p = answer.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : answer.substr(p + 4);
}

// "X-sv-ret" value of an answer; "none" when the header is absent.
inline std::string Result(const std::string& answer) {
    size_t p = answer.find("X-sv-ret: ");
    if (p == std::string::npos) return "none";
    p += 10;
    return answer.substr(p, answer.find("\r\n", p) - p);
}

}  // namespace testbed_test
