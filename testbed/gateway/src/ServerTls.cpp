// SPDX-License-Identifier: Apache-2.0
#include "ServerTls.h"

#include <openssl/err.h>
#include <openssl/x509.h>

namespace kest::testbed {

std::string TlsErrors() {
    std::string out;
    char buf[256];
    while (unsigned long e = ERR_get_error()) {
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out;
}

kest::common::SslCtxPtr MakeServerContext(const Scenario& sc, std::string* error) {
    kest::common::SslCtxPtr owner(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* ctx = owner.get();
    if (!ctx) {
        *error = "cannot create TLS context: " + TlsErrors();
        return nullptr;
    }
    bool ok = true;
    switch (sc.tlsMode) {
    case TlsMode::Compatible:
        // The client speaks TLS 1.0; OpenSSL 3 allows that only at level 0.
        SSL_CTX_set_security_level(ctx, 0);
        ok = SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) == 1 &&
             SSL_CTX_set_cipher_list(ctx, "ALL:@SECLEVEL=0") == 1;
        break;
    case TlsMode::Tls10Only:
        SSL_CTX_set_security_level(ctx, 0);
        ok = SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) == 1 &&
             SSL_CTX_set_max_proto_version(ctx, TLS1_VERSION) == 1 &&
             SSL_CTX_set_cipher_list(ctx, "AES128-SHA:@SECLEVEL=0") == 1;
        break;
    case TlsMode::Modern:
        ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1;
        break;
    }
    if (ok && !sc.cipherList.empty()) ok = SSL_CTX_set_cipher_list(ctx, sc.cipherList.c_str()) == 1;
    if (ok && !sc.signatureAlgorithms.empty()) ok = SSL_CTX_set1_sigalgs_list(ctx, sc.signatureAlgorithms.c_str()) == 1;
    if (ok && sc.maxVersion != 0) ok = SSL_CTX_set_max_proto_version(ctx, sc.maxVersion) == 1;
    if (sc.sessionResumption) {
        // A session made with a client certificate may only be resumed in the
        // context it was made in.
        static const unsigned char kContext[] = "kest-testgw";
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
        SSL_CTX_set_session_id_context(ctx, kContext, sizeof kContext - 1);
    } else {
        // Every connection makes a full handshake.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_num_tickets(ctx, 0);
    }
    if (!ok) {
        *error = "cannot set the TLS protocol range or suites: " + TlsErrors();
    } else if (SSL_CTX_use_certificate_chain_file(ctx, sc.certFile.c_str()) != 1) {
        *error = "cannot load certificate " + sc.certFile + ": " + TlsErrors();
        ok = false;
    } else if (SSL_CTX_use_PrivateKey_file(ctx, sc.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
               SSL_CTX_check_private_key(ctx) != 1) {
        *error = "cannot load key " + sc.keyFile + ": " + TlsErrors();
        ok = false;
    } else if (!sc.clientCaFile.empty()) {
        STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(sc.clientCaFile.c_str());
        if (!names || SSL_CTX_load_verify_locations(ctx, sc.clientCaFile.c_str(), nullptr) != 1) {
            if (names) sk_X509_NAME_pop_free(names, X509_NAME_free);
            *error = "cannot load client CA " + sc.clientCaFile + ": " + TlsErrors();
            ok = false;
        } else {
            SSL_CTX_set_client_CA_list(ctx, names);
            // A certificate is asked for but not demanded: the certificate
            // login refuses a missing one itself. A presented certificate
            // that does not chain to the CA fails the handshake.
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        }
    }
    if (!ok) return nullptr;
    return owner;
}

PeerInfo PeerOf(SSL* ssl) {
    PeerInfo info;
    const kest::common::X509Ptr owner(SSL_get1_peer_certificate(ssl));
    X509* cert = owner.get();
    if (!cert) return info;
    if (SSL_get_verify_result(ssl) == X509_V_OK) {
        char cn[256] = {0};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0)
            info.clientCertCN = cn;
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (X509_digest(cert, EVP_sha1(), md, &len) == 1) {
            static const char* hex = "0123456789ABCDEF";
            for (unsigned int i = 0; i < len; ++i) {
                info.clientCertFingerprint.push_back(hex[md[i] >> 4]);
                info.clientCertFingerprint.push_back(hex[md[i] & 15]);
            }
        }
    }
    return info;
}

}  // namespace kest::testbed
